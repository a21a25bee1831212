// Bytes and bodies from peers, mutated at random: every reader answers with a clear refusal or a value, never
// with a crash or a hang. The seed is fixed, so a failure repeats.
import './support/globals.js';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createIdentity } from '../../ui/shared/call/identity.js';
import { Board } from '../../ui/shared/call/board.js';
import { applyCtl, newRoom, validateCtl } from '../../ui/shared/call/control.js';
import { heardOf } from '../../ui/shared/call/meetHost.js';
import { decodeHeader } from '../../ui/shared/call/sframe.js';
import { parseDemand, parseFetch, parseState, parseWire, sealEnvelope, WireError } from '../../ui/shared/call/wire.js';
import { verifyChain, verifyRoster } from '../../ui/shared/call/roster.js';

/** mulberry32 */
function random(seed) {
  let a = seed;
  return () => {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** @param {Uint8Array} bytes @param {() => number} next */
function mutate(bytes, next) {
  const out = [...bytes];
  const edits = 1 + Math.floor(next() * 4);
  for (let i = 0; i < edits; i++) {
    const at = Math.floor(next() * (out.length + 1));
    const roll = next();
    if (roll < 0.4 && out.length) out[at % out.length] = Math.floor(next() * 256);
    else if (roll < 0.7) out.splice(at, 0, Math.floor(next() * 256));
    else out.splice(at, 1 + Math.floor(next() * 8));
  }
  return Uint8Array.from(out);
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

test('mutated control frames and bodies are refused cleanly', () => {
  const next = random(14);
  const ann = createIdentity(new Uint8Array(32).fill(3));
  const bodies = [
    { k: 'state', s: { audio: true, video: false, hand: false, screen: true } },
    {
      k: 'plan',
      pd: { base: 1, version: 2, root: 'a', overloaded: false, parent: { b: null }, backup: {}, backups: {} },
    },
    { k: 'admit', commit: { epoch: 1, prevEpoch: 0, eph: 'e', boxes: { a: 'b' } }, rv: 1, pv: 1, rh: 'h', ph: 'p' },
  ];
  const wires = bodies.map((b) => sealEnvelope(ann, { v: 1, t: 'm', from: ann.id, seq: 1, ts: 2, b }).wire);
  const ctl = [
    { k: 'knock', name: 'Jo', pc: 'a'.repeat(64), relay: 4 },
    { k: 'admit', mode: 'meeting', roles: { h: 'host', j: 'panelist' }, co: [], banned: [], muteAll: null },
    { k: 'tree', parents: { a: 'h', b: 'a' } },
    { k: 'vote', id: 'p', ch: [0, 1] },
    { k: 'wb', op: { o: 'add', id: 's', c: 1, col: '#000', w: 2, layer: 'wb', pts: [0.1, 0.2] } },
    { k: 'wb', op: { o: 'del', id: 's', c: 2 } },
    { k: 'wb', op: { o: 'clear', c: 3, layer: 'ann' } },
  ].map((one) => encoder.encode(JSON.stringify(one)));
  const room = {
    ...newRoom('a'.repeat(20), 'h', 'h'),
    roles: { h: 'host', j: 'panelist' },
    lobby: [{ id: 'j', name: 'Jo' }],
  };
  const board = new Board();
  const banner = { m: 'a'.repeat(20), host: 'h', at: 0, pc: false, mode: 'meeting', pv: 2, members: [] };

  for (let round = 0; round < 3000; round++) {
    const wire = mutate(wires[round % wires.length], next);
    for (const read of [parseWire, parseDemand, parseFetch, parseState]) {
      try {
        read(wire);
      } catch (error) {
        assert.ok(error instanceof WireError, String(error));
      }
    }
    try {
      decodeHeader(wire);
    } catch (error) {
      assert.match(String(error), /empty frame|truncated header/);
    }
    let body;
    try {
      body = JSON.parse(decoder.decode(mutate(ctl[round % ctl.length], next)));
    } catch {
      continue;
    }
    // What a running meeting's body tells of its host is read before any check.
    const told = heardOf(banner, 'h', { k: 'ctl', b: body }, 1000);
    assert.ok((told.members ?? []).every((id) => typeof id === 'string' && id.length <= 128));
    try {
      body = validateCtl(body);
    } catch {
      continue;
    }
    // What passes the check must apply without failing, from the host's own view and a joiner's.
    applyCtl(room, 'j', body, 1000);
    applyCtl(newRoom('a'.repeat(20), 'j', 'h'), 'h', body, 1000);
    if (body.k === 'wb') for (const host of [false, true]) board.apply(host ? 'h' : 'j', body.op, { host });
  }
  assert.ok(board.held >= 0 && board.added.size <= 5000);
});

test('mutated rosters and chains are refused with a reason', () => {
  const next = random(15);
  const host = createIdentity(new Uint8Array(32).fill(5));
  const signed = encoder.encode(
    JSON.stringify({
      body: JSON.stringify({
        meetingId: 'm',
        version: 1,
        epoch: 0,
        mode: 'meeting',
        prevHash: '',
        nextIndex: 1,
        members: [],
      }),
      sig: 'AAAA',
      signer: host.id,
    }),
  );
  for (let round = 0; round < 1000; round++) {
    let value;
    try {
      value = JSON.parse(decoder.decode(mutate(signed, next)));
    } catch {
      continue;
    }
    for (const check of [() => verifyRoster(value, host.sigPub), () => verifyChain([value], 'm', host.sigPub)]) {
      try {
        check();
      } catch (error) {
        assert.equal(/** @type {Error} */ (error).name, 'RosterError', String(error));
      }
    }
  }
});
