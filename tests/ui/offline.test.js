import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  AUTO,
  bannerOf,
  initialAuto,
  modeFromPrefs,
  nextDeadline,
  pendingForMesh,
  stepAuto,
  waitsForInternet,
} from '../../ui/shared/autoOffline.js';
import { probeInternet } from '../../ui/shared/netProbe.js';
import { useClock } from './support/clock.js';

/** Feeds the inputs in turn, each at its own time. */
const run = (mode, steps) => steps.reduce((s, step) => stepAuto(s, step), initialAuto(mode, 0));

test('peers that do not answer while the internet works are a calm state, never the mesh', () => {
  const s = run('auto', [
    { now: 0, engine: 'dht_unreachable' },
    { now: 100, probe: 'ok' },
    { now: AUTO.ENGINE_BAD_MS - 1 },
  ]);
  assert.equal(s.noInternet, false);
  assert.equal(bannerOf(s), null);
  const later = stepAuto(s, { now: AUTO.ENGINE_BAD_MS });
  assert.deepEqual([later.noInternet, later.meshOn, bannerOf(later)], [false, false, 'nodes']);
});

test('no internet: at once when the system and the engine agree, after the debounce otherwise', () => {
  const both = run('auto', [{ now: 10, os: 'none', engine: 'offline' }]);
  assert.deepEqual([both.noInternet, both.meshOn, bannerOf(both)], [true, true, 'mesh']);

  const probes = run('auto', [
    { now: 0, probe: 'fail' },
    { now: 1000, probe: 'fail' },
  ]);
  assert.equal(probes.noInternet, false);
  assert.equal(nextDeadline(probes, 1000), AUTO.OS_DEBOUNCE_MS);
  assert.equal(stepAuto(probes, { now: 1000 + AUTO.OS_DEBOUNCE_MS }).noInternet, true);

  // The engine's own report of a public address is proof enough, whatever the probes say.
  const publicEngine = run('auto', [
    { now: 0, engine: 'public' },
    { now: 1, probe: 'fail' },
    { now: 2, probe: 'fail' },
    { now: 60_000 },
  ]);
  assert.equal(publicEngine.noInternet, false);
});

test('the internet back: "no internet" ends after 2 s of proof, the mesh in automatic mode after 90 s more', () => {
  const down = run('auto', [{ now: 0, os: 'none', engine: 'offline' }]);
  const back = stepAuto(stepAuto(down, { now: 1000, os: 'unknown', engine: 'public' }), { now: 2999 });
  assert.equal(back.noInternet, true);
  const clear = stepAuto(back, { now: 1000 + AUTO.RECOVER_MS });
  assert.deepEqual([clear.noInternet, clear.meshOn, bannerOf(clear)], [false, true, null]);
  assert.equal(nextDeadline(clear, 3000), 1000 + AUTO.GRACE_MS - 3000);
  assert.equal(stepAuto(clear, { now: 1000 + AUTO.GRACE_MS }).meshOn, false);
});

test('a state that lasts wakes nobody once its deadlines have passed', () => {
  const cases = [
    ['internet down', run('auto', [{ now: 0, os: 'none', engine: 'offline' }]), 60_000],
    ['engine offline', run('auto', [{ now: 0, engine: 'offline' }, { now: AUTO.ENGINE_BAD_MS }]), 30_000],
    [
      'peers unreachable',
      run('auto', [{ now: 0, engine: 'dht_unreachable' }, { now: 100, probe: 'ok' }, { now: AUTO.ENGINE_BAD_MS }]),
      25_000,
    ],
  ];
  for (const [name, s, now] of cases) {
    assert.equal(stepAuto(s, { now }).noInternet || stepAuto(s, { now }).nodesDown, true, name);
    assert.equal(nextDeadline(stepAuto(s, { now }), now), null, name);
  }
});

test('the modes: "off" waits without the mesh, "always" runs it with the internet there', () => {
  const off = run('off', [{ now: 0, os: 'none', engine: 'offline' }]);
  assert.deepEqual([off.meshOn, bannerOf(off)], [false, 'waiting']);
  assert.equal(run('always', [{ now: 0, engine: 'public' }]).meshOn, true);
  assert.deepEqual(
    ['auto', 'always', 'off', 'bogus', undefined].map((mode) => modeFromPrefs(mode)),
    ['auto', 'always', 'off', 'auto', 'auto'],
  );
  assert.equal(modeFromPrefs(null, '1'), 'always');
});

test('while the mesh stands in for the internet, only chats whose messages it cannot carry and still wait say so', () => {
  const cases = [
    // banner, chat kind, a message of mine queued there, says it waits
    ['mesh', 'group', true, true],
    ['mesh', 'channel', true, true],
    // Members on this network get the group's messages without the internet.
    ['mesh', 'group', false, false],
    ['mesh', 'channel', false, false],
    ['mesh', 'direct', true, false],
    ['mesh', 'saved', true, false],
    ['waiting', 'group', true, false],
    ['nodes', 'group', true, false],
    [null, 'group', true, false],
  ];
  for (const [shown, kind, queued, waits] of cases)
    assert.equal(waitsForInternet(shown, kind, queued), waits, `${shown} ${kind} ${queued}`);
});

test('the mesh carries only my recent undelivered texts that it does not carry yet', () => {
  const now = 10 * 86_400_000;
  const text = (id, more) => ({ id, mine: true, ts: now - 1000, state: 'sent', text: 'hi', ...more });
  const rows = [
    text('a'),
    text('old', { ts: now - 4 * 86_400_000 }),
    text('delivered', { state: 'delivered' }),
    text('read', { state: 'read' }),
    text('gone', { deleted: true }),
    text('empty', { text: '' }),
    text('theirs', { mine: false }),
    text('handed'),
  ];
  assert.deepEqual(
    pendingForMesh(rows, (id) => id === 'handed', now).map((row) => row.id),
    ['a'],
  );
});

test('the probe: the first answer settles it, every failure or silence means no internet', async () => {
  const answer = (status, type = 'basic') => Promise.resolve({ status, type });
  const seen = [];
  const fetcher = (url, { signal }) => {
    seen.push(url);
    if (url.startsWith('https://slow')) return new Promise((_, reject) => signal.addEventListener('abort', reject));
    if (url.startsWith('https://opaque')) return answer(0, 'opaque');
    return url.startsWith('https://bad') ? answer(500) : Promise.reject(new TypeError('offline'));
  };
  assert.equal(await probeInternet(fetcher, { hosts: ['https://slow/a', 'https://opaque/b'] }), 'ok');
  assert.match(seen[0], /^https:\/\/slow\/a\?t=\d+$/);
  assert.equal(await probeInternet(fetcher, { hosts: ['https://bad/', 'https://down/'] }), 'fail');
  assert.equal(await probeInternet(fetcher, { hosts: ['https://slow/'], timeoutMs: 10 }), 'fail');
  assert.equal(await probeInternet(fetcher, { hosts: [] }), 'fail');
});

test('the driver starts the mesh once without internet, hands it each waiting text once, and stops it later', async (t) => {
  const clock = useClock(t, 10 * 86_400_000);
  globalThis.addEventListener ??= () => {};
  const { createAutoOffline } = await import('../../ui/core/offlineMode.js');
  const calls = [];
  const stored = new Map();
  let online = false;
  const now = Date.now();
  const rows = [
    { id: 'a'.repeat(32), mine: true, ts: now - 1000, state: 'sent', text: 'are you there?' },
    { id: 'b'.repeat(32), mine: true, ts: now - 1000, state: 'delivered', text: 'old news' },
  ];
  const auto = createAutoOffline({
    req: async (method, params) => {
      calls.push([method, params]);
      if (method === 'net') return { diag: online ? 'public' : 'offline' };
      if (method === 'offline.send') return { id: 'c'.repeat(32) };
      return {};
    },
    meta: { get: async (key) => stored.get(key) ?? null, put: async (key, value) => void stored.set(key, value) },
    isMac: false,
    onChange: () => {},
    queue: async () => [{ conv: 'd'.repeat(32), peer: 'e'.repeat(64), rows }],
    myName: () => 'Ann',
    online: () => online,
  });
  const settle = async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  };
  await auto.init();
  await settle();
  assert.equal(auto.banner(), 'mesh');
  assert.equal(auto.meshOn(), true);
  const sends = () => calls.filter(([method]) => method === 'offline.send');
  assert.deepEqual(
    sends().map(([, params]) => JSON.parse(params.body)),
    [{ t: 'text', mid: 'a'.repeat(32), text: 'are you there?', n: 'Ann' }],
  );
  assert.equal(stored.get(`meshsent.${'a'.repeat(32)}`), 'c'.repeat(32));

  // A text written while the contact's dead connection was not yet given up goes once it is; a text that the sending
  // and a hand-over both find waiting goes once.
  const late = 'f'.repeat(32);
  rows.push({ id: late, mine: true, ts: now - 500, state: 'sent', text: 'still there?' });
  await Promise.all([auto.handOver(), auto.sendCopy('d'.repeat(32), 'e'.repeat(64), late, 'still there?')]);
  await auto.handOver();
  assert.deepEqual(
    sends().map(([, params]) => JSON.parse(params.body).mid),
    ['a'.repeat(32), late],
  );

  // The internet back: the banner goes after 2 s, the mesh after 90 s more, and nothing is sent twice.
  online = true;
  await auto.sense();
  await clock.advance(2100);
  await settle();
  assert.equal(auto.banner(), null);
  assert.equal(auto.meshOn(), true);
  await clock.advance(90_000);
  await settle();
  assert.equal(auto.meshOn(), false);
  assert.equal(calls.filter(([method]) => method === 'offline.start').length, 1);
  assert.equal(calls.filter(([method]) => method === 'offline.stop').length, 1);
  assert.equal(sends().length, 2);
});
