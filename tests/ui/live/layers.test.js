import '../support/globals.js';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { toHex } from '../../../ui/shared/call/bytes.js';
import { createIdentity } from '../../../ui/shared/call/identity.js';
import { encodeHeader, makeKid } from '../../../ui/shared/call/sframe.js';
import {
  allocate,
  checkNativePacket,
  pickLayers,
  receiverDemand,
  senderMask,
  signNativePacket,
  unsignedView,
} from '../../../ui/shared/live/layers.js';

test('senders, receivers and forwarders choose layers within their budgets', () => {
  for (const [upload, mask] of [
    [1000, 0b011],
    [100, 0b001],
    [5000, 0b111],
  ])
    assert.equal(senderMask(upload), mask, `upload ${upload}`);
  assert.deepEqual(receiverDemand(1000), { main: 1, thumb: 0, thumbs: 0 });
  assert.deepEqual(receiverDemand(5000), { main: 4, thumb: 1, thumbs: 8 });
  assert.equal(pickLayers(0b100, 0b011), 0b010);
  assert.equal(pickLayers(0b001, 0b100), 0b100);
  assert.equal(pickLayers(0b101, 0), 0);

  const demands = new Map([
    ['a', { main: 4, thumb: 1, thumbs: 0 }],
    ['b', { main: 4, thumb: 1, thumbs: 0 }],
  ]);
  const fitted = allocate(2200, demands);
  assert.deepEqual(
    [...fitted.values()].map((d) => d.main),
    [2, 4],
    'the first costliest child steps down first',
  );
  assert.equal(demands.get('a').main, 4, 'the wishes themselves stay');
  assert.deepEqual(
    [...allocate(0, demands).values()].map((d) => d.main),
    [1, 1],
  );
});

test('native media packets are signed and checked', () => {
  const sender = createIdentity(new Uint8Array(32).fill(7));
  const other = createIdentity(new Uint8Array(32).fill(8));
  const origin = new Uint8Array(8).fill(0xab);
  const packet = (index) =>
    Uint8Array.from([...origin, 0, 0, 0, 9, 1, 2, ...encodeHeader(makeKid(index, 3), 5), 1, 2, 3, 4]);
  const card = new Map([[toHex(origin), [4, sender.sigPub]]]);
  const signed = signNativePacket(sender, packet(4));

  assert.equal(checkNativePacket(card, signed), undefined);
  assert.deepEqual(unsignedView(signed), packet(4));
  const cases = [
    ['malformed', signed.subarray(0, 10)],
    ['unknown', Uint8Array.from([...new Uint8Array(8), ...signed.subarray(8)])],
    ['unsigned', Uint8Array.from([...packet(4), ...new Uint8Array(64)])],
    ['bad-signature', signNativePacket(other, packet(4))],
    ['kid-mismatch', signNativePacket(sender, packet(5))],
  ];
  for (const [verdict, bytes] of cases) assert.equal(checkNativePacket(card, bytes), verdict, verdict);
  const flipped = signed.slice();
  flipped[20] ^= 1;
  assert.equal(checkNativePacket(card, flipped), 'bad-signature');
});
