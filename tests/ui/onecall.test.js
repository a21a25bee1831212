import './support/globals.js';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ENDED_MS, createCalls } from '../../ui/calls/calls.js';
import { createRelays } from '../../ui/shared/call/relays.js';
import { relayAddresses, securityCode } from '../../ui/shared/call/sdp.js';
import { deviceNotice, openDevices } from '../../ui/shared/call/devices.js';
import { settle, useClock } from './support/clock.js';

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
  const calls = createCalls({
    sendBody: async (chat, body) => void sent.push({ chat, body }),
    nameOfPeer: () => 'Ben',
    peerOf: (chat) => (chat === 'chat-ben' ? 'ben' : null),
    mayRing: (chat) => chat !== 'chat-blocked',
    onChange: (state) => states.push(state),
    relays,
    localIps: () => [],
    capture: async () => {
      throw new Error('no devices here');
    },
  });
  return { calls, sent, requests, relays, states };
}

const offer = (c, at, extra = {}) => ({ t: 'call', at, k: 'offer', c, v: true, sdp: 'v=0\r\n', ...extra });

test('an offer rings once, for what is left of the ring time, and a second call meanwhile hears busy', async (t) => {
  const clock = useClock(t);
  const { calls, sent, requests, relays } = setup();

  await calls.onSignal('chat-ben', offer('a1', Date.now() - 41_000));
  await calls.onSignal('chat-blocked', offer('a2', Date.now()));
  assert.equal(calls.state().phase, 'idle');

  await relays.open('ben', 'meet');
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
  // The meeting with the same contact keeps its relay.
  assert.deepEqual(requests, ['media.open ben']);
  await clock.advance(ENDED_MS);
  assert.equal(calls.state().phase, 'idle');

  await calls.onSignal('chat-ben', offer('a3', Date.now()));
  assert.equal(calls.state().phase, 'idle', 'a redelivered offer never rings again');

  await calls.onSignal('chat-ben', offer('c1', Date.now()));
  await calls.decline();
  assert.deepEqual(sent.at(-1)?.body.k, 'decline');
  assert.equal(calls.state().reason, 'declined');
  assert.deepEqual(requests, ['media.open ben']);

  await clock.advance(ENDED_MS);
  await calls.onSignal('chat-ben', offer('d1', Date.now()));
  await calls.onSignal('chat-ben', { t: 'call', k: 'end', c: 'd1' });
  assert.deepEqual([calls.state().phase, calls.state().reason], ['ended', 'missed']);
  await settle();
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
