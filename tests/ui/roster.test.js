import './support/globals.js';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { fromHex, toB64 } from '../../ui/shared/call/bytes.js';
import { createIdentity } from '../../ui/shared/call/identity.js';
import {
  applyDelta,
  canTransition,
  compareChains,
  extendChain,
  makeDelta,
  signCert,
  signRoster,
  signStage,
  verifyChain,
  verifyRoster,
  verifyStage,
} from '../../ui/shared/call/roster.js';

const [host, ann, ben, eve] = [1, 2, 3, 4].map((n) => createIdentity(new Uint8Array(32).fill(n)));
const M = 'meeting';
const member = (who, index, role) => ({
  id: who.id,
  name: who.id,
  sigPub: toB64(who.sigPub),
  dhPub: toB64(who.dhPub),
  index,
  role,
});
const roster = (version, members, prevHash = '', mode = 'meeting') => ({
  meetingId: M,
  version,
  epoch: 0,
  mode,
  prevHash,
  nextIndex: 9,
  members,
});

test('rosters verify only from the host that the last roster names, and never backwards', () => {
  const first = roster(1, [member(host, 0, 'host'), member(ann, 1, 'panelist')]);
  const signed = signRoster(host, first);
  assert.deepEqual(verifyRoster(signed, host.sigPub), first);
  assert.throws(() => verifyRoster(signRoster(eve, first), host.sigPub), { message: 'signer is not host' });
  const chain = [signCert(host, M, 1, [{ id: ann.id, sigPub: ann.sigPub }])];
  const annFirst = roster(1, [member(ann, 1, 'host')]);
  assert.deepEqual(verifyRoster(signRoster(ann, annFirst), host.sigPub, null, chain), annFirst);

  const previous = { signed, roster: first };
  const same = signRoster(host, { ...first });
  assert.throws(() => verifyRoster(same, host.sigPub, previous), { message: 'roster rollback' });

  // Ben joins, then Ann comes back under a new index: she leaves and enters again, at the end.
  const second = roster(2, [member(host, 0, 'host'), member(ben, 2, 'panelist'), member(ann, 3, 'cohost')], '');
  const delta = makeDelta(first, second, signed);
  assert.deepEqual(delta.remove, [ann.id]);
  assert.deepEqual(
    delta.add.map((one) => one.id),
    [ben.id, ann.id],
  );
  const rebuilt = applyDelta(first, delta);
  const { sig, signer } = signRoster(host, { ...second, prevHash: delta.prevHash });
  const received = { body: JSON.stringify(rebuilt), sig, signer };
  assert.deepEqual(verifyRoster(received, host.sigPub, previous).members.at(-1)?.id, ann.id);
  // The same delta on another previous roster makes a body that the host never signed.
  const other = roster(1, [member(host, 0, 'host'), member(eve, 4, 'panelist')]);
  const wrong = { ...received, body: JSON.stringify(applyDelta(other, delta)) };
  assert.throws(() => verifyRoster(wrong, host.sigPub, previous), { message: 'bad roster signature' });

  // A successor's takeover that still lists the old host is not one.
  const withCert = [signCert(host, M, 2, [{ id: ann.id, sigPub: ann.sigPub }])];
  const stillThere = signRoster(ann, roster(3, [member(host, 0, 'panelist'), member(ann, 1, 'host')], delta.prevHash));
  assert.throws(() => verifyRoster(stillThere, host.sigPub, previous, withCert), { message: 'signer is not host' });
});

test('chains follow their signers, agree with the engine, and settle partitions the same way', () => {
  const file = JSON.parse(readFileSync('tests/data/call_keys.json', 'utf8')).chain;
  const view = verifyChain(file.links, file.meetingId, fromHex(file.inviteKey));
  assert.deepEqual([view.host, view.succ], [file.host, file.successors]);

  const one = signCert(host, M, 1, [{ id: ann.id, sigPub: ann.sigPub }]);
  const again = signCert(host, M, 2, [
    { id: ben.id, sigPub: ben.sigPub },
    { id: ann.id, sigPub: ann.sigPub },
  ]);
  assert.deepEqual(extendChain([one], again), [again]);
  assert.throws(() => verifyChain([{ ...one, v: 3 }, again], M, host.sigPub), { message: 'bad cert signature' });
  assert.throws(() => verifyChain([signCert(eve, M, 1, [])], M, host.sigPub), {
    message: 'cert signer not authorised',
  });
  const byBen = [again, signCert(ben, M, 3, [])];
  const byAnn = [again, signCert(ann, M, 3, [])];
  assert.ok(compareChains(byBen, byAnn) < 0 && compareChains(byAnn, byBen) > 0);
  assert.equal(compareChains([again], byAnn), -1);
});

test('a webinar stage lists who may publish, and its card verifies under the right key only', () => {
  const members = [member(ann, 5, 'attendee'), member(ben, 2, 'panelist'), member(host, 0, 'host')];
  const card = signStage(host, roster(4, members, '', 'webinar'));
  const content = verifyStage(card, M, host.sigPub);
  assert.deepEqual(
    content.p.map((/** @type {any[]} */ p) => p[0]),
    [host.id, ben.id],
  );
  assert.throws(() => verifyStage(signStage(eve, roster(4, members)), M, host.sigPub), {
    message: 'bad stage signature',
  });
  // A publisher's signing key is base64 of 32 bytes, as the engine reads it.
  const keyed = (/** @type {string} */ sigPub) => [{ ...member(ben, 2, 'panelist'), sigPub }];
  const sound = toB64(ben.sigPub);
  for (const [sigPub, good] of [
    [sound, true],
    [sound.replace(/=$/, '').replace(/\+/g, '-').replace(/\//g, '_'), true],
    ['key', false],
    [toB64(ben.sigPub.slice(1)), false],
    [toB64(new Uint8Array(33)), false],
    [' ' + sound, false],
  ]) {
    const check = () => verifyStage(signStage(host, roster(4, keyed(sigPub), '', 'webinar')), M, host.sigPub);
    if (good) assert.equal(check().p[0][2], sigPub);
    else assert.throws(check, { message: 'bad stage' }, sigPub);
  }
  assert.equal(canTransition('in-call', 'lobby'), false);
  assert.equal(canTransition('rejoining', 'lobby'), true);
  assert.equal(canTransition('ended', 'idle'), false);
});
