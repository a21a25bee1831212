import '../support/globals.js';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { toB64 } from '../../../ui/shared/call/bytes.js';
import { createIdentity } from '../../../ui/shared/call/identity.js';
import { sealEnvelope } from '../../../ui/shared/call/wire.js';
import { callIdFromJoinFrame, createLiveGlue, liveLink, MEET_SEND_MAX, splitLiveLink } from '../../../ui/live/glue.js';
import { SimClock } from './network.js';

const joiner = createIdentity(new Uint8Array(32).fill(3));
const other = createIdentity(new Uint8Array(32).fill(4));

/** A join request of `from`, signed by `signer`, carrying `key` as its own. */
function joinFrame(from, signer, key) {
  const b = { k: 'join-req', name: 'j', sigPub: toB64(key.sigPub), dhPub: toB64(key.dhPub), metrics: metrics() };
  const { wire } = sealEnvelope(signer, { v: 1, t: 'm', from: from.id, seq: 1, ts: 0, b });
  return Uint8Array.of(1, ...wire);
}
const metrics = () => ({
  uploadKbps: 1,
  downloadKbps: 1,
  charging: true,
  battery: 1,
  cpuFree: 1,
  nat: 'open',
  rttMs: 1,
});

test('live links split at the first "~"', () => {
  assert.equal(liveLink('inv', 'g~x'), 'tavrin-live:inv~g~x');
  assert.deepEqual(splitLiveLink('tavrin-live:inv~g~x'), { invite: 'inv', guest: 'g~x' });
  assert.deepEqual(splitLiveLink('tavrin-live:inv'), { invite: 'inv', guest: null });
  assert.deepEqual(splitLiveLink('tavrin-live:inv~'), { invite: 'inv', guest: null });
});

test('only a self-certifying join request teaches a call id', () => {
  assert.equal(callIdFromJoinFrame(joinFrame(joiner, joiner, joiner)), joiner.id);
  assert.equal(callIdFromJoinFrame(joinFrame(joiner, joiner, other)), null, 'a key that is not the sender’s');
  assert.equal(callIdFromJoinFrame(joinFrame(joiner, other, joiner)), null, 'a signature by someone else');
  assert.equal(callIdFromJoinFrame(Uint8Array.of(2, 1, 2)), null);
});

test('frames go through the engine: media unreliable, control reliable; strangers are dropped', async () => {
  const calls = [];
  const request = async (method, params) => {
    calls.push({ method, params });
    if (method === 'meet.join') return { seed: '11'.repeat(32), role: 'leaf', metrics: {} };
    if (method === 'meet.media.open') throw new Error('NO_PLANE: off');
    return { ok: true };
  };
  const glue = createLiveGlue({ request, clock: new SimClock() });
  const hostKey = createIdentity(new Uint8Array(32).fill(9));
  const handle = await glue.joinMeeting({
    meetingId: 'm',
    hostSigPub: hostKey.sigPub,
    name: 'v',
    hostEngine: 'aa'.repeat(32),
  });
  assert.equal(glue.engineIdOf(hostKey.id), 'aa'.repeat(32));
  const sends = calls.filter((c) => c.method === 'meet.send');
  assert.ok(sends.length > 0 && sends.every((c) => c.params.reliable === true), 'the join request is control');

  const link = handle.session.links.get(hostKey.id);
  link.send(Uint8Array.of(2, 0, 0));
  assert.equal(calls.at(-1).params.reliable, false);
  const count = calls.length;
  assert.equal(link.send(new Uint8Array(MEET_SEND_MAX + 1)), false, 'too large for the engine');
  assert.equal(calls.length, count);

  const before = handle.session.stats.recvBytes;
  glue.onMeetFrame({ peer: 'bb'.repeat(32), data: toB64(Uint8Array.of(3, 0, 0, 0, 1, 0, 0, 0, 1)) });
  assert.equal(handle.session.stats.recvBytes, before, 'an identity never learned');
  glue.onMeetFrame({ peer: 'cc'.repeat(32), data: toB64(joinFrame(joiner, joiner, joiner)) });
  assert.equal(glue.engineIdOf(joiner.id), 'cc'.repeat(32));
  glue.leave();
});

test('the swarm seed seals under a key of its own, not the media key', async () => {
  const calls = [];
  const request = async (method, params) => {
    calls.push({ method, params });
    if (method === 'live.start')
      return { meetingId: 'm', callSigPub: toB64(joiner.sigPub), seed: '03'.repeat(32), invite: 'inv' };
    if (method === 'meet.join') return { seed: '03'.repeat(32), role: 'forwarder', metrics: {} };
    if (method === 'meet.media.open') return { port: 5000, maxPayload: 1063 };
    if (method === 'live.swarm.open') return { port: 5001 };
    if (method === 'invite.create') return { link: 'guest' };
    return { ok: true };
  };
  const glue = createLiveGlue({ request, clock: new SimClock() });
  const { invite } = await glue.startLivestream('t', { desktop: true, uploadKbps: 20000 }, 'h');
  await new Promise(setImmediate);
  assert.equal(invite, 'tavrin-live:inv~guest');
  const media = calls.find((c) => c.method === 'meet.media.key').params;
  const swarm = calls.find((c) => c.method === 'live.swarm.open').params;
  assert.equal(swarm.kid, media.kid);
  assert.equal(swarm.baseKey.length, media.baseKey.length);
  assert.notEqual(swarm.baseKey, media.baseKey);
  glue.leave();
  assert.ok(calls.some((c) => c.method === 'live.swarm.close'));
});

test('a viewer opens the media bridge when it joins, without publishing', async () => {
  const request = async (method) => {
    if (method === 'meet.join') return { seed: '12'.repeat(32), role: 'leaf', metrics: {} };
    if (method === 'meet.media.open') return { port: 5000, maxPayload: 1063 };
    return { ok: true };
  };
  const listened = [];
  const mediaTap = { listen: async (/** @type {number} */ port) => listened.push(port) > 0, stop() {} };
  const glue = createLiveGlue({ request, clock: new SimClock(), tap: /** @type {any} */ ({ mediaTap }) });
  const host = createIdentity(new Uint8Array(32).fill(4));
  await glue.joinMeeting({ meetingId: 'm', hostSigPub: host.sigPub, name: 'v', hostEngine: 'aa'.repeat(32) });
  assert.deepEqual(listened, [5000]);
  glue.leave();
});
