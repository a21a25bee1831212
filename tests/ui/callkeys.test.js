import './support/globals.js';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { equal, fromHex, toHex, utf8 } from '../../ui/shared/call/bytes.js';
import { createIdentity, setSigBackend, nobleSig, sign, verify } from '../../ui/shared/call/identity.js';
import { EMOJI, aeadOpen, aeadSeal, openSealed, safetyCode, sealToMany } from '../../ui/shared/call/keys.js';
import {
  SFrameContext,
  decodeHeader,
  deriveSFrameKey,
  encodeHeader,
  makeKid,
  sframeDecrypt,
  sframeEncrypt,
} from '../../ui/shared/call/sframe.js';

const shared = JSON.parse(readFileSync('tests/data/call_keys.json', 'utf8'));

test('identities and frames agree with the engine byte for byte', () => {
  for (const one of shared.identities) {
    const identity = createIdentity(fromHex(one.seed));
    assert.deepEqual([toHex(identity.sigPub), identity.id], [one.sigPub, one.id]);
    assert.equal(toHex(sign(identity, one.message)), one.signature);
    assert.equal(verify(identity.sigPub, one.message, fromHex(one.signature)), true);
  }
  for (const one of shared.frames) {
    const key = deriveSFrameKey(fromHex(one.base_key), one.kid);
    assert.deepEqual([toHex(key.key), toHex(key.salt)], [one.key, one.salt]);
    assert.equal(toHex(sframeEncrypt(key, one.kid, BigInt(one.ctr), fromHex(one.payload))), one.frame);
    const opened = sframeDecrypt(key, fromHex(one.frame));
    assert.deepEqual([opened.kid, opened.ctr, toHex(opened.payload)], [BigInt(one.kid), BigInt(one.ctr), one.payload]);
  }
});

test('headers and frames follow the published SFrame vectors', (t) => {
  const file = join(process.env.TAVRIN_VECTORS ?? '', 'sframe-rfc9605.json');
  if (!process.env.TAVRIN_VECTORS || !existsSync(file)) return t.skip('TAVRIN_VECTORS is not set');
  // Counters and key ids up to 2^64 - 1 do not fit a JavaScript number: they are read as text.
  const vectors = JSON.parse(readFileSync(file, 'utf8').replace(/(:\s*)(\d{16,})/g, '$1"$2"'));
  for (const { kid, ctr, encoded } of vectors.header) {
    assert.equal(toHex(encodeHeader(BigInt(kid), BigInt(ctr))), encoded);
    assert.deepEqual(decodeHeader(fromHex(encoded)), {
      kid: BigInt(kid),
      ctr: BigInt(ctr),
      length: encoded.length / 2,
    });
    assert.throws(
      () => decodeHeader(fromHex(encoded).subarray(0, encoded.length / 2 - 1)),
      /truncated header|empty frame/,
    );
  }
  const vector = vectors.sframe.find((one) => one.cipher_suite === 4);
  const key = deriveSFrameKey(fromHex(vector.base_key), vector.kid);
  assert.deepEqual([toHex(key.key), toHex(key.salt)], [vector.sframe_key, vector.sframe_salt]);
  const frame = sframeEncrypt(key, vector.kid, vector.ctr, fromHex(vector.pt), fromHex(vector.metadata));
  assert.equal(toHex(frame), vector.ct);
});

test('a context sends under the chosen epoch, finds keys by the low byte and refuses replays', () => {
  assert.equal(makeKid(3, 257), 0x301);
  assert.equal(encodeHeader(7, 7).length, 1);
  const secret6 = utf8('six'.padEnd(32, '.'));
  const secret7 = utf8('seven'.padEnd(32, '.'));
  const alice = new SFrameContext();
  const bob = new SFrameContext();
  assert.throws(() => alice.encrypt(1, utf8('x')), /no epoch/);
  for (const side of [alice, bob]) side.setEpoch(6, secret6.slice());
  alice.setEpoch(7, secret7.slice(), false);
  bob.setEpoch(7, secret7.slice());
  assert.deepEqual([alice.epoch, alice.sendingEpoch], [7, 6]);

  const first = alice.encrypt(2, utf8('hello'));
  assert.deepEqual(bob.decrypt(first), { senderIndex: 2, epochLow: 6, payload: utf8('hello') });
  assert.throws(() => bob.decrypt(first), /replay/);
  alice.useForSend(7);
  assert.equal(bob.decrypt(alice.encrypt(2, utf8('later'))).epochLow, 7);
  assert.throws(() => new SFrameContext().decrypt(first), /unknown epoch for kid/);
  const tampered = first.slice();
  tampered[tampered.length - 1] ^= 1;
  assert.throws(() => bob.decrypt(tampered));

  // Frames that arrive late are taken once within the window of 128 counters.
  const sender = new SFrameContext();
  const receiver = new SFrameContext();
  for (const side of [sender, receiver]) side.setEpoch(5, secret6.slice());
  const frames = Array.from({ length: 141 }, () => sender.encrypt(0, utf8('f')));
  receiver.decrypt(frames[140]);
  assert.throws(() => receiver.decrypt(frames[12]), /replay/);
  assert.equal(equal(receiver.decrypt(frames[13]).payload, utf8('f')), true);
  assert.throws(() => receiver.decrypt(frames[13]), /replay/);
});

test('an epoch secret that leaves the window, or is replaced, is zeroed; those still in it are kept', () => {
  const context = new SFrameContext(2);
  const secrets = [1, 2, 3].map((n) => new Uint8Array(32).fill(n));
  secrets.forEach((secret, epoch) => context.setEpoch(epoch, secret));
  assert.deepEqual(
    secrets.map((secret) => secret.every((byte) => byte === 0)),
    [true, false, false],
  );
  const frame = context.encrypt(1, utf8('x'));
  const other = new Uint8Array(32).fill(9);
  context.setEpoch(2, other);
  assert.ok(
    secrets[2].every((byte) => byte === 0),
    'the replaced secret',
  );
  assert.throws(() => context.decrypt(frame), 'keys come from the secret now installed');
  const fresh = context.encrypt(1, utf8('y'));
  assert.deepEqual(context.decrypt(fresh).payload, utf8('y'));
});

test('installing the epoch held again with the same bytes keeps its replay windows', () => {
  const sender = new SFrameContext();
  const receiver = new SFrameContext();
  const secret = new Uint8Array(32).fill(4);
  sender.setEpoch(3, secret.slice());
  receiver.setEpoch(3, secret.slice());
  const frame = sender.encrypt(1, utf8('once'));
  assert.deepEqual(receiver.decrypt(frame).payload, utf8('once'));
  const copy = secret.slice();
  receiver.setEpoch(3, copy);
  assert.throws(() => receiver.decrypt(frame), /replay/);
  assert.ok(
    copy.every((byte) => byte === 0),
    'the copy handed over is not kept',
  );
  assert.deepEqual(receiver.decrypt(sender.encrypt(1, utf8('next'))).payload, utf8('next'));
});

test('sealed boxes open only for their recipient, and one roster and epoch give one safety code', () => {
  const [ann, ben, eve] = [1, 2, 3].map((n) => createIdentity(new Uint8Array(32).fill(n)));
  const aad = utf8('aad');
  const { eph, boxes } = sealToMany([ann, ben], utf8('epoch secret'), aad);
  assert.deepEqual(Object.keys(boxes), [ann.id, ben.id]);
  assert.deepEqual(openSealed(ben, eph, boxes[ben.id], aad), utf8('epoch secret'));
  assert.throws(() => openSealed(eve, eph, boxes[ben.id], aad));
  assert.throws(() => aeadOpen(new Uint8Array(32), new Uint8Array(39)), /box too short/);
  assert.deepEqual(aeadOpen(new Uint8Array(32), aeadSeal(new Uint8Array(32), utf8('x'))), utf8('x'));

  const code = safetyCode(utf8('secret'), utf8('roster'));
  assert.deepEqual(code, safetyCode(utf8('secret'), utf8('roster')));
  assert.notDeepEqual(code, safetyCode(utf8('other secret'), utf8('roster')));
  assert.match(code.digits, /^\d{4} \d{4} \d{4}$/);
  assert.equal(code.emoji.length, 5);
  assert.ok(code.emoji.every((one) => EMOJI.includes(one)));

  let calls = 0;
  setSigBackend({ ...nobleSig, verify: (...args) => (calls++, nobleSig.verify(...args)) });
  assert.equal(verify(ann.sigPub, 'm', new Uint8Array(63)), false);
  const signature = sign(ann, 'm');
  assert.equal(verify(ann.sigPub, 'm', signature) && verify(ann.sigPub, 'm', signature), true);
  assert.equal(calls, 1);
  setSigBackend(nobleSig);
});
