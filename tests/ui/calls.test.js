import './support/globals.js';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createBackgroundEffect, maskToAlpha } from '../../ui/shared/call/background.js';
import {
  PcmRing,
  createResampler,
  floorReduce,
  rxPacket,
  startAudio,
  txPacket,
} from '../../ui/shared/call/intercom.js';
import { challengeAnswer, ctlRoute, passcodeHash, takeAnswer } from '../../ui/shared/call/passcode.js';
import { createAppendChain, pickContainer, recordingName } from '../../ui/shared/call/recording.js';
import { createRelays } from '../../ui/shared/call/relays.js';
import { removalEffects } from '../../ui/shared/call/removal.js';
import { sdpLeaksAddress, stripCandidates, tunnelSdp } from '../../ui/shared/call/sdp.js';

const OFFER = [
  'v=0',
  'o=- 46117 2 IN IP4 127.0.0.1',
  's=-',
  't=0 0',
  'm=audio 50412 UDP/TLS/RTP/SAVPF 111',
  'c=IN IP4 192.168.1.20',
  'a=candidate:1 1 udp 2122260223 192.168.1.20 50412 typ host',
  'a=candidate:2 1 udp 2122260223 fe80::1 50413 typ host',
  'a=end-of-candidates',
  'a=mid:0',
  'm=video 50414 UDP/TLS/RTP/SAVPF 96',
  'c=IN IP6 fe80::1',
  'a=mid:1',
  '',
].join('\r\n');

test('no description that leaves this machine names its address', () => {
  assert.equal(sdpLeaksAddress(OFFER), true);
  const stripped = stripCandidates(OFFER);
  assert.equal(sdpLeaksAddress(stripped), false);
  assert.doesNotMatch(stripped, /192\.168|fe80|a=candidate|end-of-candidates/);
  assert.equal(stripped.match(/^c=IN IP4 127\.0\.0\.1$/gm)?.length, 2);
  assert.match(stripped, /a=mid:1\r\n$/);

  const tunnelled = tunnelSdp(OFFER.replace(/\r\n/g, '\n'), 40001);
  const candidates = tunnelled.split('\r\n').filter((line) => line.startsWith('a=candidate'));
  assert.deepEqual(candidates, Array(2).fill('a=candidate:1 1 udp 2130706431 127.0.0.1 40001 typ host'));
  assert.equal(sdpLeaksAddress(tunnelled), false);
  assert.match(tunnelled, /m=video [^\r]*\r\na=candidate:1 1 udp 2130706431 127\.0\.0\.1 40001 typ host\r\na=end/);
});

test('a relay carries one user: a second is refused without asking the engine, and requests go in order', async () => {
  /** @type {string[]} */
  const sent = [];
  const relays = createRelays(async (method, params) => {
    sent.push(`${method} ${params.peer}`);
    await new Promise((resolve) => setTimeout(resolve, method === 'media.close' ? 5 : 0));
    if (method === 'media.open') return { port: 4000 };
    throw new Error('engine gone');
  });
  assert.equal(await relays.open('bob', 'meet'), 4000);
  assert.equal(await relays.open('bob', 'meet'), 4000);
  await assert.rejects(relays.open('bob', 'call'), /RELAY_IN_USE/);
  await relays.close('bob', 'call');
  assert.deepEqual(sent, ['media.open bob', 'media.open bob']);
  assert.equal(relays.held('bob'), true);

  // Replacing the meeting's link closes the relay before it opens again, although the close is slower.
  await relays.renew('bob', 'meet');
  assert.deepEqual(sent.slice(2), ['media.close bob', 'media.open bob']);
  await relays.close('bob', 'meet');
  await relays.close('bob', 'meet');
  assert.deepEqual(sent.slice(4), ['media.close bob']);
  assert.equal(relays.held('bob'), false);
  assert.equal(await relays.open('bob', 'call'), 4000, 'free again, for anyone');
});

test('passcode material travels only to its one recipient, and each answer counts once', async () => {
  const table = [
    [{ k: 'pch', h: 'ab' }, 'carol', true, 'direct'],
    [{ k: 'pch', h: 'ab' }, 'carol', false, null],
    [{ k: 'challenge', nonce: '0'.repeat(32) }, undefined, true, null],
    [{ k: 'knock', pc: 'ff' }, 'host', false, null],
    [{ k: 'knock', name: 'Dan' }, 'host', false, 'group'],
    [{ k: 'admit', roles: {} }, 'dan', false, 'group'],
  ];
  for (const [body, to, hasDirect, route] of table) {
    assert.equal(
      ctlRoute(body, /** @type {string | undefined} */ (to), Boolean(hasDirect)),
      route,
      JSON.stringify(body),
    );
  }

  const hash = await passcodeHash('m1', '  2468 ');
  assert.equal(hash, await passcodeHash('m1', '2468'));
  const nonce = '1'.repeat(32);
  const answer = await challengeAnswer(hash, nonce, 'dan');
  assert.notEqual(answer, await challengeAnswer(hash, nonce, 'eve'));
  const challenges = { dan: answer };
  assert.equal(takeAnswer(challenges, 'dan', hash), false);
  assert.equal(takeAnswer(challenges, 'dan', answer), false);
  challenges.dan = answer;
  assert.equal(takeAnswer(challenges, 'dan', answer), true);
  assert.equal(takeAnswer(challenges, 'dan', answer), false);
});

test('everyone drops a removed person, and only an accepted removal is remembered as a ban', () => {
  const room = { host: 'hana', roles: { hana: 'host', cole: 'cohost', pia: 'panelist', max: 'panelist' } };
  const remove = { k: 'host-cmd', cmd: 'remove', target: 'max' };
  for (const me of ['hana', 'cole', 'pia']) {
    assert.deepEqual(removalEffects(room, me, 'cole', remove), { ban: 'max', dropLink: 'max', removedMe: false });
  }
  assert.deepEqual(removalEffects(room, 'max', 'hana', remove), { ban: 'max', dropLink: null, removedMe: true });
  assert.equal(removalEffects(room, 'hana', 'pia', remove), null);
  assert.equal(removalEffects(room, 'hana', 'hana', { ...remove, cmd: 'mute' }), null);
});

test('a recording stops at the first chunk that fails to reach the file', async () => {
  assert.equal(recordingName(new Date('2026-12-22T09:05:41Z'), 'video/mp4'), 'Tavrin meeting 2026-12-22 09.05.mp4');
  assert.equal(recordingName(new Date('2026-12-22T09:05:41Z'), ''), 'Tavrin meeting 2026-12-22 09.05.webm');
  assert.equal(
    pickContainer((type) => type.startsWith('video/webm')),
    'video/webm;codecs=vp8,opus',
  );
  assert.equal(
    pickContainer(() => false),
    '',
  );

  /** @type {string[]} */
  const file = [];
  /** @type {unknown[]} */
  const failures = [];
  const chain = createAppendChain(
    async (chunk) => {
      const text = new TextDecoder().decode(chunk);
      if (text === 'two') throw new Error('No space left on device');
      file.push(text);
    },
    (error) => failures.push(error),
  );
  const chunk =
    (/** @type {string} */ text, delay = 0) =>
    () =>
      new Promise((resolve) => setTimeout(() => resolve(new TextEncoder().encode(text)), delay));
  void chain.push(chunk('one', 10));
  void chain.push(chunk(''));
  void chain.push(chunk('two'));
  void chain.push(chunk('three'));
  await chain.drain();
  assert.deepEqual(file, ['one']);
  assert.equal(failures.length, 1);
  assert.equal(chain.status.failed, true);
});

test('intercom packets and floor', () => {
  assert.deepEqual([...txPacket(-5, Uint8Array.of(9))], [0, 0, 0, 0, 0, 0, 0, 0, 9]);
  assert.equal(rxPacket(new Uint8Array(20)), null);
  const packet = new Uint8Array(21);
  packet.set([0xab, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 2], 0);
  packet[20] = 7;
  assert.deepEqual(rxPacket(packet), { talker: 'ab00000000000001', seq: 258, ts: 0, opus: Uint8Array.of(7) });
  const talking = { holder: 'me', talking: true };
  assert.deepEqual(
    floorReduce(talking, { type: 'ptt.floor', state: 'preempted', holder: 'adm', reason: 'turn_limit' }, 'me'),
    {
      holder: 'adm',
      talking: false,
      note: 'ic.turnLimit',
    },
  );
  assert.deepEqual(floorReduce(talking, { type: 'ptt.floor', state: 'taken', holder: 'me' }, 'me'), talking);
});

test('listening works without a microphone, and a tone keeps its pitch whatever rate the decoder gives', async () => {
  /** @type {string[]} */
  const order = [];
  const steps = (/** @type {{mic?: boolean, encoder?: boolean}} */ { mic = true, encoder = true }) => ({
    hasDecoder: () => true,
    hasEncoder: () => encoder,
    startPlayback: async () => void order.push('playback'),
    startCapture: async () => {
      order.push('capture');
      if (!mic) throw new DOMException('Requested device not found', 'NotFoundError');
    },
  });
  assert.deepEqual(await startAudio(steps({ mic: false })), { listen: true, talk: false, note: 'ic.mic' });
  assert.deepEqual(order, ['playback', 'capture']);
  assert.deepEqual(await startAudio(steps({ encoder: false })), { listen: true, talk: false, note: 'ic.noCodec' });
  assert.deepEqual(await startAudio(steps({})), { listen: true, talk: true, note: null });

  // 440 Hz decoded at 48 kHz in 60 ms packets, played by a 16 kHz output: one second holds 880 sign changes.
  const resampler = createResampler(48000, 16000);
  /** @type {number[]} */
  const played = [];
  const blocks = 18;
  for (let block = 0; block < blocks; block += 1) {
    const samples = Float32Array.from({ length: 2880 }, (_, i) =>
      Math.sin((2 * Math.PI * 440 * (block * 2880 + i)) / 48000 + 0.1),
    );
    played.push(...resampler.push(samples));
  }
  const second = played.slice(0, 16000);
  const crossings = second.filter((value, i) => i > 0 && Math.sign(value) !== Math.sign(second[i - 1])).length;
  assert.ok(Math.abs(crossings - 880) <= 2, `${crossings} sign changes`);
  assert.ok(Math.abs(played.length - (blocks * 2880) / 3) <= 1);
});

test('the playout ring drops its oldest audio and then plays silence', () => {
  const ring = new PcmRing(4);
  ring.write(Float32Array.of(1, 2, 3, 4, 5, 6));
  const out = new Float32Array(6);
  ring.fill(out);
  assert.deepEqual([...out], [3, 4, 5, 6, 0, 0]);
});

/** A canvas that notes what is drawn on it. */
function fakeCanvas(/** @type {string[]} */ log, /** @type {string} */ name, width = 1, height = 1) {
  const ctx = {
    globalCompositeOperation: 'source-over',
    imageSmoothingEnabled: false,
    imageSmoothingQuality: 'low',
    drawImage: (/** @type {any} */ source) => log.push(`${name}<-${source.name ?? source}`),
    createImageData: (/** @type {number} */ w, /** @type {number} */ h) => ({ data: new Uint8ClampedArray(w * h * 4) }),
    putImageData: () => log.push(`${name}<-mask`),
  };
  return { name, width, height, getContext: () => ctx };
}

test('with an effect chosen no frame goes out before a mask exists, and a missing model is reported', () => {
  const rgba = new Uint8ClampedArray(12);
  maskToAlpha({ width: 3, height: 1, data: [0.25, 0.5, 0.8] }, rgba);
  assert.deepEqual([rgba[3], rgba[7], rgba[11]], [0, 128, 255]);

  /** @type {string[]} */
  const log = [];
  let made = 0;
  /** @type {any[]} */
  const masks = [null, { width: 2, height: 1, data: [0, 1] }];
  let t = 0;
  const effect = createBackgroundEffect({
    make: (w, h) => fakeCanvas(log, `c${made++}`, w, h),
    now: () => t,
    segment: () => masks.shift(),
  });
  const out = /** @type {any} */ (fakeCanvas(log, 'out').getContext());
  const camera = /** @type {any} */ ('camera');
  effect.setMode({ kind: 'blur', strength: 12 });
  assert.equal(effect.process(camera, 64, 36, out), 'waiting');
  assert.deepEqual(log, []);
  t = 100;
  assert.equal(effect.process(camera, 64, 36, out), 'drawn');
  assert.deepEqual(
    log.filter((entry) => entry.startsWith('out')),
    ['out<-c1', 'out<-c0'],
  );

  const broken = createBackgroundEffect({
    make: (w, h) => fakeCanvas(log, 'x', w, h),
    now: () => 0,
    segment: () => {
      throw new Error('model failed to load');
    },
  });
  broken.setMode({ kind: 'blur', strength: 12 });
  log.length = 0;
  assert.equal(broken.process(camera, 64, 36, out), 'unavailable');
  assert.equal(broken.unavailable(), true);
  assert.deepEqual(log, []);
  broken.setMode({ kind: 'none' });
  assert.equal(broken.process(camera, 64, 36, out), 'drawn');
});
