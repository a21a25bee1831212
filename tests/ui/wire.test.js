import './support/globals.js';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createIdentity } from '../../ui/shared/call/identity.js';
import {
  emptyState,
  parseDemand,
  parseFetch,
  parseWire,
  reduce,
  screenSharer,
  sealEnvelope,
  validateBody,
  validateEnvelope,
  verifyEnvelope,
} from '../../ui/shared/call/wire.js';

const utf8 = (text) => new TextEncoder().encode(text);
const env = (b, extra = {}) => ({ v: 1, t: 'meeting', from: 'ann', seq: 1, ts: 5, b, ...extra });

test('only well-formed envelopes and bodies pass, and each refusal names its place', () => {
  const plan = {
    version: 1,
    kind: 'mesh',
    root: 'a',
    parent: {},
    backup: {},
    depth: {},
    forwarders: [],
    overloaded: false,
  };
  const pd = { base: 1, version: 2, root: 'a', overloaded: false, parent: { b: null }, backup: {}, backups: {} };
  const delta = (ban) => ({
    delta: {
      version: 2,
      epoch: 1,
      mode: 'meeting',
      prevHash: 'h',
      nextIndex: 3,
      add: [],
      remove: [],
      roles: {},
      mod: { lock: false, wait: false, ban },
    },
    sig: 's',
    signer: 'a',
  });
  /** @type {[unknown, string | null][]} */
  const cases = [
    [env({ k: 'leave' }, { v: 2 }), 'env.v: unsupported protocol version 2'],
    [env({ k: 'toString' }), 'b.k: unknown kind'],
    [env({ k: 'join-deny', reason: 'x', entries: Array(9).fill('e') }), 'b.entries: too many'],
    [env({ k: 'join-deny', reason: 'x', entries: Array(8).fill('e') }), null],
    [env({ k: 'roster', ...delta(Array(1025).fill('x')) }), 'b.delta.mod.ban: too many bans'],
    [env({ k: 'roster', ...delta(['x']) }), null],
    [env({ k: 'plan', pd }), null],
    [env({ k: 'plan', plan }), null],
    [env({ k: 'plan' }), 'b: plan or pd expected'],
    [env({ k: 'state', s: { audio: true, video: 1, hand: false, screen: false } }), 'b.s.video: boolean expected'],
    [env({ k: 'ping', nonce: 1.5 }), 'b.nonce: integer expected'],
    [env({ k: 'ping', nonce: 1 }, { ts: Infinity }), 'env.ts: finite number expected'],
    [env({ k: 'speakers', main: 'a', video: [] }, { to: 'x'.repeat(129) }), 'env.to: too long'],
    [
      env({ k: 'host-cmd', target: 'b', cmd: 'explode' }),
      'b.cmd: one of mute|stop-video|lower-hand|remove|promote|demote|allow-recording expected',
    ],
    [env([]), 'b: object expected'],
  ];
  for (const [value, expected] of cases) {
    if (expected === null) assert.doesNotThrow(() => validateEnvelope(value), JSON.stringify(value).slice(0, 80));
    else assert.throws(() => validateEnvelope(value), { name: 'WireError', message: expected });
  }
  assert.deepEqual(parseFetch(utf8('{"rv":1,"pv":2,"c":2}')), { rv: 1, pv: 2 });
  assert.throws(
    () => parseDemand(utf8(JSON.stringify({ main: 1, thumb: 2, thumbs: 3, pad: 'x'.repeat(300) }))),
    /too large/,
  );
  assert.throws(() => validateBody({ k: 'reaction', emoji: '😀'.repeat(9) }), /b.emoji: too long/);
});

test('a sealed envelope reads back and verifies only unchanged', () => {
  const ann = createIdentity(new Uint8Array(32).fill(7));
  const { wire, e } = sealEnvelope(ann, env({ k: 'pong', nonce: 3 }, { to: 'ben' }));
  assert.equal(e, '{"v":1,"t":"meeting","from":"ann","seq":1,"ts":5,"b":{"k":"pong","nonce":3},"to":"ben"}');
  const read = parseWire(wire);
  assert.equal(verifyEnvelope(ann.sigPub, read.e, read.sig), true);
  assert.equal(verifyEnvelope(ann.sigPub, read.e.replace('"nonce":3', '"nonce":4'), read.sig), false);
  for (const [bytes, message] of [
    [utf8('nope'), 'wire: not JSON'],
    [utf8('[1]'), 'wire: object expected'],
    [utf8('{"e":1,"s":""}'), 'wire: e/s expected'],
    [utf8('{"e":"{","s":""}'), 'envelope: not JSON'],
    [utf8('{"e":"{}","s":"***"}'), 'wire: bad signature encoding'],
    [utf8('{"e":"{}","s":"AAAA"}'), 'wire: signature must be 64 bytes'],
  ]) {
    assert.throws(() => parseWire(bytes), { message });
  }
});

test('one screen share at a time, and recording only with leave', () => {
  const flags = (screen) => ({ k: 'state', s: { audio: true, video: true, hand: false, screen } });
  let state = {
    ...emptyState(),
    roster: { host: 'h', roles: { h: 'host', c: 'cohost', p: 'panelist', q: 'panelist' } },
  };
  state = reduce(state, 'p', 1, flags(true));
  state = reduce(state, 'q', 2, flags(true));
  assert.equal(screenSharer(state), 'p');
  state = reduce(state, 'c', 3, flags(true));
  assert.equal(screenSharer(state), 'c');

  const on = { k: 'recording', on: true };
  assert.equal(reduce(state, 'p', 4, on), state);
  state = reduce(state, 'h', 5, { k: 'host-cmd', target: 'p', cmd: 'allow-recording' });
  state = reduce(state, 'p', 6, on);
  assert.equal(state.recording.p, true);
  state = reduce(state, 'p', 7, { k: 'recording', on: false });
  assert.equal(state.recording.p, undefined);
  assert.equal(reduce(state, 'p', 8, { k: 'chat', epoch: 0, box: 'x' }, null), state);
});
