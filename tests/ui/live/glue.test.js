import '../support/globals.js';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { toB64, toHex } from '../../../ui/shared/call/bytes.js';
import { createIdentity } from '../../../ui/shared/call/identity.js';
import { sealEnvelope } from '../../../ui/shared/call/wire.js';
import {
  callIdFromJoinFrame,
  createLiveGlue,
  liveLink,
  MEET_SEND_MAX,
  openChat,
  sealChat,
  splitLiveLink,
} from '../../../ui/live/glue.js';
import { senderMask } from '../../../ui/shared/live/layers.js';
import { SimClock } from './network.js';

const joiner = createIdentity(new Uint8Array(32).fill(3));
const other = createIdentity(new Uint8Array(32).fill(4));

/** A join request of `from`, signed by `signer`, carrying `key` as its own, sent at `ts` to `route.to` (by `route.via`). */
function joinFrame(from, signer, key, ts = 0, route = { to: 'me' }) {
  const b = { k: 'join-req', name: 'j', sigPub: toB64(key.sigPub), dhPub: toB64(key.dhPub), metrics: metrics() };
  const { wire } = sealEnvelope(signer, { v: 1, t: 'm', from: from.id, seq: 1, ts, b, ...route });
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

test('only a self-certifying join request that its writer sent me teaches a call id', () => {
  const cases = [
    // the frame, what it teaches, why
    [joinFrame(joiner, joiner, joiner), joiner.id, 'addressed to me'],
    [joinFrame(joiner, joiner, joiner, 0, { to: 'host', via: 'me' }), joiner.id, 'for me to relay'],
    [joinFrame(joiner, joiner, joiner, 0, { to: 'host' }), null, 'addressed to someone else'],
    [joinFrame(joiner, joiner, joiner, 0, { to: 'host', via: 'relay' }), null, 'for someone else to relay'],
    [joinFrame(joiner, joiner, joiner, 0, { to: 'me', via: 'relay' }), null, 'relayed to me by someone else'],
    [joinFrame(joiner, joiner, other), null, 'a key that is not the sender’s'],
    [joinFrame(joiner, other, joiner), null, 'a signature by someone else'],
    [Uint8Array.of(2, 1, 2), null, 'no control frame'],
  ];
  for (const [frame, taught, why] of cases) assert.equal(callIdFromJoinFrame(frame, 'me'), taught, why);
});

test('a member that relays a join request does not take over the joiner’s link elsewhere', async () => {
  const request = async (method) => {
    if (method === 'meet.join') return { seed: '11'.repeat(32), role: 'leaf', metrics: {} };
    if (method === 'meet.media.open') throw new Error('NO_PLANE: off');
    return { ok: true };
  };
  const glue = createLiveGlue({ request, clock: new SimClock() });
  const { host, handle } = await joinAsViewer(glue);
  const me = handle.session.me.id;
  const [relayer, own] = ['dd'.repeat(32), 'cc'.repeat(32)];
  // The relayer got the request to pass on to the host, and sends it here instead.
  glue.onMeetFrame({ peer: relayer, data: toB64(joinFrame(joiner, joiner, joiner, 0, { to: host.id, via: 'r' })) });
  glue.onMeetFrame({ peer: relayer, data: toB64(joinFrame(joiner, joiner, joiner, 0, { to: host.id })) });
  assert.equal(glue.engineIdOf(joiner.id), undefined);
  glue.onMeetFrame({ peer: own, data: toB64(joinFrame(joiner, joiner, joiner, 0, { to: me })) });
  assert.equal(glue.engineIdOf(joiner.id), own, 'the joiner’s own engine');
  glue.leave();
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
  const { host: hostKey, handle } = await joinAsViewer(glue);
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
  const to = { to: handle.session.me.id };
  glue.onMeetFrame({ peer: 'cc'.repeat(32), data: toB64(joinFrame(joiner, joiner, joiner, 0, to)) });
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
    if (method === 'live.join' && params.link) {
      if (calls.refuseGuest) throw new Error('ALREADY_CONTACT: already a contact');
      return {};
    }
    if (method === 'live.join') return { meetingId: 'm', callSigPub: toHex(joiner.sigPub), host: 'aa'.repeat(32) };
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

/** An engine that starts a stream for `joiner`, and a tap and an edge node that note what they are asked. */
function liveRig(limits = {}) {
  const calls = [];
  const request = async (method, params) => {
    calls.push({ method, params });
    // The engine writes signing keys in hex.
    if (method === 'live.start')
      return { meetingId: 'm', callSigPub: toHex(joiner.sigPub), seed: '03'.repeat(32), invite: 'inv' };
    if (method === 'meet.join') return { seed: '03'.repeat(32), role: 'forwarder', metrics: {} };
    if (method === 'meet.media.open') return { port: 5000, maxPayload: 1063 };
    if (method === 'live.swarm.open') return { port: params.role === 'seed' ? 5001 : 5002 };
    if (method === 'invite.create') return { link: 'guest' };
    if (method === 'live.join' && params.link) {
      if (calls.refuseGuest) throw new Error('ALREADY_CONTACT: already a contact');
      return {};
    }
    if (method === 'live.join') return { meetingId: 'm', callSigPub: toHex(joiner.sigPub), host: 'aa'.repeat(32) };
    return { ok: true };
  };
  const tapCalls = [];
  const note =
    (name) =>
    (...args) => {
      tapCalls.push([name, ...args]);
      return true;
    };
  const tap = {
    mediaTap: {
      available: () => true,
      start: note('start'),
      stop: note('stop'),
      videoPaused: note('paused'),
      listen: async (port) => note('listen')(port),
    },
    swarm: { seed: note('seed'), view: note('view') },
  };
  const edges = [];
  class Edge {
    constructor(_request, options) {
      this.options = options;
      this.fed = [];
      this.joined = null;
      edges.push(this);
    }
    source(card, chain, keys, peers) {
      this.fed.push({ card, keys, peers });
      return Promise.resolve();
    }
    join(entries) {
      this.joined = entries;
      return Promise.resolve();
    }
    leave() {
      this.left = true;
      return Promise.resolve();
    }
  }
  const clock = new SimClock();
  const glue = createLiveGlue({ request, clock, tap, Edge, ...limits });
  return { glue, calls, tap, tapCalls, edges, clock };
}

test('a host publishes with the layers its uplink allows, feeds the edge tier and seeds the swarm', async () => {
  const { glue, calls, tapCalls, edges, clock } = liveRig();
  const { handle } = await glue.startLivestream('t', { desktop: true, uploadKbps: 4000 }, 'h');
  await new Promise(setImmediate);
  assert.equal(handle.session.o.inviteKey.join(), joiner.sigPub.join(), "the hex key is the host's own");
  assert.equal(handle.session.isHost(), true);
  assert.deepEqual(tapCalls.slice(0, 2), [
    ['listen', 5000],
    ['seed', 5001],
  ]);

  assert.equal(handle.publish(true, true), true);
  assert.deepEqual(tapCalls.at(-2), ['start', 5000, 1063, senderMask(4000), false]);
  assert.equal(handle.publish(false), true);
  assert.equal(handle.publish(true, false), true);
  assert.deepEqual(tapCalls.at(-2), ['start', 5000, 1063, 0, false], 'sound alone sends no layer');
  for (let i = 0; i < 5; i++) handle.publish(false) && handle.publish(true, true);
  clock.run(1000);
  const checks = tapCalls.length;
  clock.run(5000);
  assert.equal(tapCalls.slice(checks).filter(([name]) => name === 'paused').length, 5, 'one video check a second');

  // The core hub: one edge node, fed the stage and the viewer keys every two seconds.
  assert.equal(edges.length, 1);
  assert.equal(edges[0].options.core, true);
  assert.equal(edges[0].options.uploadShare, 0.3);
  const fed = edges[0].fed.length;
  assert.ok(fed >= 1);
  clock.run(4000);
  assert.equal(edges[0].fed.length, fed + 2);
  assert.equal(edges[0].fed.at(-1).card, handle.session.stage);

  glue.leave();
  assert.ok(tapCalls.some(([name]) => name === 'stop'));
  assert.deepEqual(tapCalls.filter(([name]) => name === 'seed').at(-1), ['seed', 0]);
  assert.equal(edges[0].left, true);
  assert.ok(calls.some((c) => c.method === 'live.swarm.close'));
  clock.run(10_000);
  assert.equal(edges[0].fed.length, fed + 2, 'nothing is fed after leaving');
});

/** A viewer of meeting "m", whose host's engine is aa…aa. */
async function joinAsViewer(glue, extra = {}) {
  const host = createIdentity(new Uint8Array(32).fill(9));
  const handle = await glue.joinMeeting({
    meetingId: 'm',
    hostSigPub: host.sigPub,
    name: 'v',
    hostEngine: 'aa'.repeat(32),
    ...extra,
  });
  return { host, handle };
}

test('overflow goes to the edge tree up to 2000 and the swarm above; a tap that cannot encode refuses', async () => {
  for (const [audience, tier, limits] of [
    [2000, 'edge', {}],
    [2001, 'swarm', {}],
    [10, 'edge', { swarmAbove: 10 }],
    [11, 'swarm', { swarmAbove: 10 }],
  ]) {
    const { glue, calls, tap, tapCalls, edges, clock } = liveRig(limits);
    const { handle } = await joinAsViewer(glue, { device: { downloadKbps: 2000 } });
    glue.learnPeer('relay', 'dd'.repeat(32));
    // An overflowing viewer hears of relays that the host knows; the second notice changes nothing.
    handle.session.o.onEvent({ type: 'overflow', entries: ['relay', 'stranger'], audience });
    handle.session.o.onEvent({ type: 'overflow', entries: ['relay'], audience });
    await new Promise(setImmediate);
    if (tier === 'edge') {
      assert.equal(edges.length, 1);
      assert.deepEqual(edges[0].joined, ['dd'.repeat(32)]);
      assert.equal(edges[0].options.low, true, 'a slow download asks for the low quality');
      assert.ok(!calls.some((c) => c.method === 'live.swarm.open'));
    } else {
      assert.equal(edges.length, 0);
      const open = calls.find((c) => c.method === 'live.swarm.open').params;
      assert.deepEqual([open.role, open.audience], ['peer', audience]);
      const peers = calls.find((c) => c.method === 'live.swarm.peers').params.add;
      assert.deepEqual(peers, [{ id: 'dd'.repeat(32), rttMs: 80, relays: true, seed: true }]);
      assert.deepEqual(tapCalls.at(-1), ['view', 5002]);
      clock.run(2500);
      assert.equal(calls.filter((c) => c.method === 'live.swarm.stats').length, 2);
      assert.equal(handle.swarm.open, true);
    }
    tap.mediaTap.available = () => false;
    assert.equal(handle.publish(true, true), false);
    assert.ok(!tapCalls.some(([name]) => name === 'start'));
    glue.leave();
  }
});

test('the host’s overflow deny says how many watch, and a viewer told of more than 2000 takes the swarm', async () => {
  for (const [audience, tier] of [
    [2000, 'edge'],
    [2001, 'swarm'],
  ]) {
    const { glue, calls, edges, clock } = liveRig();
    const { host, handle } = await joinAsViewer(glue);
    const b = { k: 'join-deny', reason: 'overflow', entries: [host.id], audience };
    const env = { v: 1, t: 'm', from: host.id, seq: 1, ts: clock.now(), b, to: handle.callId };
    glue.onMeetFrame({ peer: 'aa'.repeat(32), data: toB64(Uint8Array.of(1, ...sealEnvelope(host, env).wire)) });
    await new Promise(setImmediate);
    assert.equal(handle.session.phase, 'denied');
    if (tier === 'edge') {
      assert.deepEqual(edges[0].joined, ['aa'.repeat(32)]);
      assert.ok(!calls.some((c) => c.method === 'live.swarm.open'));
    } else {
      assert.equal(edges.length, 0);
      assert.equal(calls.find((c) => c.method === 'live.swarm.open').params.audience, 2001);
    }
    glue.leave();
  }
});

test("a lowered core size reaches the host's session", async () => {
  const { glue } = liveRig({ overflowAt: 9, swarmAbove: 5 });
  const { handle } = await glue.startLivestream('t', { desktop: true }, 'h');
  assert.equal(handle.session.o.host.overflowAt, 9);
  glue.leave();
  const { handle: plain } = await liveRig().glue.startLivestream('t', {}, 'h');
  assert.equal(plain.session.o.host.overflowAt, undefined, "without one the session's own holds");
  plain.leave();
});

test('the host hands the seed only the viewers it sends to the swarm, each once and no more than it wants', async () => {
  const { glue, calls } = liveRig({ swarmAbove: 1 });
  const { handle } = await glue.startLivestream('t', { desktop: true }, 'h');
  await new Promise(setImmediate);
  const engineId = (/** @type {number} */ at) => (at + 16).toString(16).repeat(32);
  for (let at = 0; at < 12; at++) glue.learnPeer(`v${at}`, engineId(at));
  const beyond = (/** @type {string} */ id) => handle.session.o.onEvent({ type: 'viewer', id });
  beyond('v0'); // an audience of 1 goes to the edge tier
  beyond('stranger'); // no engine identity to add
  beyond('v1');
  beyond('v1');
  for (let at = 2; at < 12; at++) beyond(`v${at}`);
  const added = calls.filter((c) => c.method === 'live.swarm.peers').flatMap((c) => c.params.add);
  assert.deepEqual(
    added.map((one) => one.id),
    [1, 2, 3, 4, 5, 6, 7, 8].map(engineId),
  );
  assert.ok(added.every((one) => one.seed === false && one.relays === true));
  glue.leave();
});

test('the audience the session told a viewer decides whether the host hands it to the seed', async () => {
  const { glue, calls } = liveRig({ swarmAbove: 5 });
  const { handle } = await glue.startLivestream('t', { desktop: true }, 'h');
  await new Promise(setImmediate);
  glue.learnPeer('edgeward', 'e1'.repeat(32));
  glue.learnPeer('swarmward', 'e2'.repeat(32));
  handle.session.o.onEvent({ type: 'viewer', id: 'edgeward', audience: 5 });
  handle.session.o.onEvent({ type: 'viewer', id: 'swarmward', audience: 6 });
  const added = calls.filter((c) => c.method === 'live.swarm.peers').flatMap((c) => c.params.add);
  assert.deepEqual(
    added.map((one) => one.id),
    ['e2'.repeat(32)],
  );
  glue.leave();
});

test('a banned viewer leaves the seed and the swarm key moves on at once, before the next look', async () => {
  for (const [name, fed] of [
    ['a neighbour of the seed', true],
    ['one the seed never took', false],
  ]) {
    const { glue, calls, clock } = liveRig({ swarmAbove: 1 });
    const { handle } = await glue.startLivestream('t', { desktop: true }, 'h');
    await new Promise(setImmediate);
    const session = handle.session;
    // The banned one took a seat in the core, so it held the epoch's secret.
    const banned = createIdentity(new Uint8Array(32).fill(7));
    glue.onMeetFrame({
      peer: 'b7'.repeat(32),
      data: toB64(joinFrame(banned, banned, banned, clock.now(), { to: session.me.id })),
    });
    clock.run(300);
    assert.ok(session.members.has(banned.id), name);
    // The seed takes eight viewers; the one banned is among them or not.
    const engineId = (/** @type {number} */ at) => (at + 16).toString(16).repeat(32);
    for (let at = 0; at < 9; at++) glue.learnPeer(`v${at}`, engineId(at));
    if (fed) session.o.onEvent({ type: 'viewer', id: banned.id });
    for (let at = 0; at < 8; at++) session.o.onEvent({ type: 'viewer', id: `v${at}` });
    const seedCalls = () => calls.filter((c) => c.method === 'live.swarm.peers' || c.method === 'live.swarm.key');
    const before = seedCalls().length;

    const epoch = session.epoch;
    session.hostCmd(banned.id, 'remove');
    clock.run(500); // the removal's commit, well before the key is next looked at
    await new Promise(setImmediate);
    assert.ok(session.epoch > epoch, name);
    const after = seedCalls().slice(before);
    const drops = after.filter((c) => c.params.drop).map((c) => c.params.drop);
    assert.deepEqual(drops, fed ? [['b7'.repeat(32)]] : [], name);
    const keys = after.filter((c) => c.method === 'live.swarm.key');
    assert.deepEqual(
      keys.map((c) => c.params.epoch),
      [session.epoch],
      name,
    );
    assert.equal(after.at(-1).method, 'live.swarm.key', `${name}: the key goes out after the drop`);

    // The seat it held among the seed's neighbours is free again.
    session.o.onEvent({ type: 'viewer', id: 'v8' });
    const added = seedCalls()
      .filter((c) => c.params.add)
      .map((c) => c.params.add[0].id);
    assert.equal(added.includes(engineId(8)), fed, name);
    glue.leave();
  }
});

test('chat lines are sealed to the epoch and open only for their sender', async () => {
  const { glue } = liveRig();
  const { handle } = await glue.startLivestream('t', { desktop: true }, 'h');
  const session = handle.session;
  const body = sealChat(session, 'héllo');
  assert.deepEqual([body.k, body.epoch], ['chat', session.epoch]);
  assert.equal(openChat(session, session.me.id, body), 'héllo');
  assert.equal(openChat(session, other.id, body), null, 'another sender');
  assert.equal(openChat(session, session.me.id, { ...body, epoch: session.epoch + 1 }), null, 'an epoch not kept');
  assert.equal(openChat(session, session.me.id, { ...body, box: 'AAAA' }), null, 'a box too short');
  glue.leave();
});

test('a viewer with a guest link waits for the guest session only while one can come', async () => {
  const cases = [
    { name: 'the guest link is refused', refuse: true, event: false, waited: 0 },
    { name: 'the guest session opens', refuse: false, event: true, waited: 300 },
    { name: 'no guest session comes', refuse: false, event: false, waited: 10_000 },
  ];
  for (const { name, refuse, event, waited } of cases) {
    const { glue, calls, clock } = liveRig();
    calls.refuseGuest = refuse;
    const start = clock.now();
    let done = false;
    const joining = glue
      .joinLivestream('tavrin-live:inv~g~x', { desktop: true, uploadKbps: 4000 }, 'v')
      .then(() => (done = true));
    const turns = async () => {
      for (let i = 0; i < 10; i++) await new Promise(setImmediate);
    };
    await turns();
    if (event) {
      clock.run(300);
      glue.emit('guestSession', { identity: 'aa'.repeat(32) });
    }
    while (!done && clock.now() - start < 12_000) {
      await turns();
      if (!done) clock.run(100);
    }
    await joining;
    assert.ok(clock.now() - start <= waited, `${name}: joined after ${clock.now() - start} ms`);
    assert.ok(
      calls.some((c) => c.method === 'live.join' && c.params.invite === 'inv'),
      name,
    );
    glue.leave();
  }
});

test('a host names its running stream: a new share link for the same stream, with the same guest part', async () => {
  const { glue, calls } = liveRig();
  await assert.rejects(glue.retitle('Early'), /not hosting/);
  const { invite } = await glue.startLivestream('Livestream', { desktop: true, uploadKbps: 4000 }, 'h');
  assert.equal(invite, 'tavrin-live:inv~guest');
  assert.equal(await glue.retitle('Morning walk'), 'tavrin-live:inv~guest');
  assert.deepEqual(calls.filter((c) => c.method === 'live.start').at(-1).params, {
    title: 'Morning walk',
    meetingId: 'm',
  });
  glue.leave();
  await assert.rejects(glue.retitle('Late'), /not hosting/);
});

test('a viewer tells its forwarders the picture it wants, capped by its downlink', async () => {
  const request = async (method) => {
    if (method === 'meet.join') return { seed: '11'.repeat(32), role: 'leaf', metrics: {} };
    if (method === 'meet.media.open') throw new Error('NO_PLANE: off');
    return { ok: true };
  };
  for (const [downKbps, main] of [
    [50_000, 4],
    [300, 1],
  ]) {
    const glue = createLiveGlue({ request, clock: new SimClock() });
    const { handle } = await joinAsViewer(glue, { device: { desktop: true, downloadKbps: downKbps } });
    const own = handle.subscribe({ main: 2, tileLayer: -1, tiles: 0 });
    assert.deepEqual(own, { main, thumb: 0, thumbs: 0 }, `${downKbps} kbit/s`);
    assert.equal(handle.session.demand.own, own);
    glue.leave();
  }
});
