import './support/globals.js';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ENDED_MS, createCalls } from '../../ui/calls/calls.js';
import { createRelays } from '../../ui/shared/call/relays.js';
import { relayAddresses, securityCode } from '../../ui/shared/call/sdp.js';
import { deviceNotice, openDevices } from '../../ui/shared/call/devices.js';
import { settle, useClock } from './support/clock.js';
import { initI18n } from '../../ui/core/i18n.js';
import { loadLocale } from './support/page.js';
import { FakePeerConnection } from './support/rtc.js';

await initI18n('en', { load: loadLocale, preferred: [] });

/** A controller whose sends and engine requests are written down. */
function setup() {
  /** @type {{chat: string, body: any}[]} */
  const sent = [];
  /** @type {string[]} */
  const requests = [];
  const relays = createRelays(async (method, { peer }) => {
    requests.push(`${method} ${peer}`);
    return { port: 5000 };
  });
  /** @type {any[]} */
  const states = [];
  const deps = {
    sendBody: async (chat, body) => void sent.push({ chat, body }),
    nameOfPeer: () => 'Ben',
    peerOf: (chat) => ({ 'chat-ben': 'ben', 'chat-cara': 'cara' })[chat] ?? null,
    mayRing: (chat) => chat !== 'chat-blocked',
    onChange: (state) => states.push(state),
    relays,
    localIps: () => [],
    capture: async () => {
      throw new Error('no devices here');
    },
  };
  const calls = createCalls(deps);
  return { calls, sent, requests, relays, states, deps };
}

const offer = (c, at, extra = {}) => ({ t: 'call', at, k: 'offer', c, v: true, sdp: 'v=0\r\n', ...extra });

test('an offer rings once, for what is left of the ring time, and a second call meanwhile hears busy', async (t) => {
  const clock = useClock(t);
  const { calls, sent, requests } = setup();

  await calls.onSignal('chat-ben', offer('a1', Date.now() - 41_000));
  await calls.onSignal('chat-blocked', offer('a2', Date.now()));
  assert.equal(calls.state().phase, 'idle');

  await calls.onSignal('chat-ben', offer('a3', Date.now() - 30_000, { nm: 1 }));
  assert.deepEqual([calls.state().phase, calls.state().peerSilent, calls.state().video], ['incoming', true, true]);
  await calls.onSignal('chat-ben', offer('a3', Date.now()));
  await calls.onSignal('chat-ben', offer('b1', Date.now()));
  // Nobody who may not ring me learns that I am in a call, and one call id hears busy once.
  await calls.onSignal('chat-blocked', offer('x1', Date.now()));
  await calls.onSignal('chat-group', offer('x2', Date.now()));
  await calls.onSignal('chat-ben', offer('b1', Date.now()));
  assert.deepEqual(
    sent.map(({ body }) => [body.k, body.c]),
    [['busy', 'b1']],
  );
  await clock.advance(14_900);
  assert.equal(calls.state().phase, 'incoming');
  await clock.advance(200);
  assert.deepEqual([calls.state().phase, calls.state().reason], ['ended', 'missed']);
  assert.equal(sent.length, 1, 'a call missed here tells nobody');
  assert.deepEqual(requests, [], 'a call never answered opens no relay');
  await clock.advance(ENDED_MS);
  assert.equal(calls.state().phase, 'idle');

  await calls.onSignal('chat-ben', offer('a3', Date.now()));
  assert.equal(calls.state().phase, 'idle', 'a redelivered offer never rings again');

  await calls.onSignal('chat-ben', offer('c1', Date.now()));
  await calls.decline();
  assert.deepEqual(sent.at(-1)?.body.k, 'decline');
  assert.equal(calls.state().reason, 'declined');
  assert.deepEqual(requests, []);

  await clock.advance(ENDED_MS);
  await calls.onSignal('chat-ben', offer('d1', Date.now()));
  await calls.onSignal('chat-ben', { t: 'call', k: 'end', c: 'd1' });
  assert.deepEqual([calls.state().phase, calls.state().reason], ['ended', 'missed']);
  await settle();
});

test('a call with someone whose relay my meeting link holds is refused plainly, either way', async (t) => {
  const clock = useClock(t);
  const { calls, sent, requests, relays } = setup();
  await relays.open('ben', 'meet');
  await assert.rejects(calls.start('chat-ben', true), {
    message: 'You are in a meeting with Ben. Leave it to call them.',
  });
  await calls.onSignal('chat-ben', offer('m1', Date.now()));
  assert.equal(calls.state().phase, 'idle');
  assert.deepEqual(
    sent.map(({ body }) => [body.k, body.c]),
    [['busy', 'm1']],
  );
  // Someone my meeting has no link with still rings, and hears no busy.
  await calls.onSignal('chat-cara', offer('c1', Date.now()));
  assert.deepEqual([calls.state().phase, calls.state().peer], ['incoming', 'cara']);
  await calls.decline();
  assert.deepEqual(sent.at(-1)?.body.k, 'decline');
  await clock.advance(ENDED_MS);
  // The relay is the meeting's alone; once the meeting lets it go a call may have it, and then the meeting may not.
  await assert.rejects(relays.open('ben', 'call'), /RELAY_IN_USE/);
  await relays.close('ben', 'meet');
  await calls.onSignal('chat-ben', offer('m2', Date.now()));
  assert.equal(calls.state().phase, 'incoming');
  assert.equal(await relays.open('ben', 'call'), 5000);
  await assert.rejects(relays.open('ben', 'meet'), /RELAY_IN_USE/);
  assert.deepEqual(requests, ['media.open ben', 'media.close ben', 'media.open ben']);
  await calls.decline();
  await settle();
});

test('a weak connection is a low rate with packets lost or none arriving, not a quiet talker on a good link', async (t) => {
  const clock = useClock(t);
  // What the far end's sound brings in each 2 s: bytes, packets and packets lost.
  /** @type {[number, number, number][]} */
  let script = [];
  let total = { bytesReceived: 0, packetsReceived: 0, packetsLost: 0 };
  class Measured extends FakePeerConnection {
    iceGatheringState = 'complete';
    async addIceCandidate() {}
    async getStats() {
      const [bytes, packets, lost] = script.shift() ?? [0, 0, 0];
      total = {
        bytesReceived: total.bytesReceived + bytes,
        packetsReceived: total.packetsReceived + packets,
        packetsLost: total.packetsLost + lost,
      };
      return new Map([['in', { type: 'inbound-rtp', ...total }]]);
    }
  }
  const silence = [1000, 100, 0];
  for (const [what, samples, poor] of [
    ['a quiet talker on a good link', [silence, silence, silence, silence], false],
    ['a low rate with losses', [silence, [800, 80, 20], [800, 80, 20]], true],
    ['nothing arriving', [silence, [0, 0, 0], [0, 0, 0]], true],
    ['one bad sample only', [silence, [800, 80, 20], silence], false],
    ['plenty arriving, losses and all', [silence, [8000, 100, 5], [8000, 100, 5]], false],
  ]) {
    const calls = createCalls({ ...setup().deps, PeerConnection: Measured });
    script = [...samples];
    await calls.onSignal('chat-ben', offer(what.replace(/\W/g, ''), Date.now()));
    await calls.accept();
    await settle();
    assert.equal(calls.state().phase, 'active', what);
    await clock.advance(2000 * samples.length);
    assert.equal(calls.state().poor, poor, what);
    await calls.hangup();
    await clock.advance(ENDED_MS);
  }
});

test('an offer delivered twice at once rings once and never answers busy to its own call', async (t) => {
  useClock(t);
  const { calls, sent } = setup();
  await Promise.all([
    calls.onSignal('chat-ben', offer('e1', Date.now())),
    calls.onSignal('chat-ben', offer('e1', Date.now())),
  ]);
  assert.deepEqual([calls.state().phase, calls.state().callId, sent], ['incoming', 'e1', []]);
});

test('relay candidates, the security code and the device notices', async () => {
  const local = [
    'a=candidate:1 1 udp 2122260223 192.168.1.5 50000 typ host',
    'a=candidate:2 1 udp 2122260223 fe80::1 50001 typ host',
    'a=candidate:3 1 udp 2122260223 abc.local 50002 typ host',
    'a=candidate:4 2 udp 2122260223 192.168.1.9 50003 typ host',
    'a=candidate:5 1 udp 1686052607 203.0.113.9 50004 typ srflx raddr 0.0.0.0 rport 0',
    'a=candidate:6 1 udp 2122260223 fd00::7 50005 typ host',
    'a=candidate:7 1 udp 2122260223 192.168.1.5 50006 typ host',
  ].join('\r\n');
  assert.deepEqual(relayAddresses(local, ['10.0.0.7', '192.168.1.5']), [
    '192.168.1.5',
    'fd00::7',
    '10.0.0.7',
    '127.0.0.1',
  ]);

  const a = 'a=fingerprint:sha-256 ab:cd:ef:01:23:45:67:89\r\n';
  const b = 'a=fingerprint:sha-256 11:22:33:44:55:66:77:88\r\n';
  const code = await securityCode(a, b);
  assert.match(code ?? '', /^\d{5}$/);
  assert.equal(await securityCode(b, a), code);
  assert.notEqual(await securityCode(a, a), code);
  assert.equal(await securityCode('v=0\r\n', 'a=fingerprint:sha-256 1\r\n'), null);

  const track = (kind) => ({ kind, stop() {} });
  const cases = [
    ['everything', async () => streamOf([track('audio'), track('video')]), 'null'],
    ['a refused camera', failingFor('video', 'NotAllowedError'), 'call.camDenied'],
    ['no camera', failingFor('video', 'NotFoundError'), 'call.noCam'],
    ['a refused microphone', failingFor('audio', 'NotAllowedError'), 'call.micDenied'],
    [
      'no devices at all',
      async () => Promise.reject(Object.assign(new Error('none'), { name: 'NotFoundError' })),
      'call.noMic',
    ],
  ];
  for (const [what, capture, notice] of cases) {
    const opened = await openDevices(/** @type {any} */ (capture), {});
    assert.equal(String(deviceNotice(opened, true)), notice, what);
  }
});

/** @param {any[]} tracks */
function streamOf(tracks) {
  return {
    getTracks: () => tracks,
    getAudioTracks: () => tracks.filter((one) => one.kind === 'audio'),
    getVideoTracks: () => tracks.filter((one) => one.kind === 'video'),
  };
}

/** A capture that refuses both devices together, and then the one named. */
function failingFor(kind, name) {
  return async (/** @type {MediaStreamConstraints} */ wanted) => {
    if ((wanted.audio && wanted.video) || wanted[kind]) throw Object.assign(new Error(name), { name });
    return streamOf([{ kind: wanted.audio ? 'audio' : 'video', stop() {} }]);
  };
}
