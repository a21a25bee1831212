import './support/globals.js';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { test } from 'node:test';

import {
  CHAN_PHOTO_PREFIX,
  checkPhoto,
  checkPhotoBytes,
  cleanAbout,
  isNewer,
  mayChangeChannelPhoto,
  mayChangeGroupPhoto,
  mayShare,
  maxB64Len,
  nextQuality,
  parseChannelPhoto,
  squareCrop,
} from '../../ui/shared/profilePhoto.js';

const payload = (bytes) => ({
  h: createHash('sha256').update(bytes).digest('hex'),
  d: Buffer.from(bytes).toString('base64'),
});
const JPEG = [0xff, 0xd8, 0xff, 0xe0];
const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

test('a received photo is checked for shape, size, format and hash, in that order', async () => {
  const ok = Buffer.from([...PNG, 1, 2, 3]);
  const cases = [
    ['a PNG claimed as anything passes', payload(ok), true],
    ['not an object', 'photo', 'shape'],
    ['an upper-case hash', { ...payload(ok), h: payload(ok).h.toUpperCase() }, 'shape'],
    ['base64 past 64 KiB is refused before decoding', { h: '0'.repeat(64), d: 'A'.repeat(maxB64Len() + 1) }, 'size'],
    ['outside the alphabet', { h: '0'.repeat(64), d: 'AA-A' }, 'shape'],
    ['65,537 bytes', payload(Buffer.concat([Buffer.from(JPEG), Buffer.alloc(65_533)])), 'size'],
    ['a GIF', payload(Buffer.from('GIF89a....')), 'format'],
    ['a wrong hash', { ...payload(Buffer.from(JPEG)), h: '0'.repeat(64) }, 'hash'],
    ['empty', { h: '0'.repeat(64), d: '' }, 'size'],
  ];
  for (const [name, given, expected] of cases) {
    const checked = await checkPhoto(given);
    assert.equal(checked.ok ? true : checked.why, expected, name);
  }
  assert.equal(maxB64Len(), 87_384);
});

test('a photo read back from the cache is drawn only when it is still the one its hash names', async () => {
  const ok = Buffer.from([...JPEG, 1, 2, 3]);
  const { h } = payload(ok);
  const cases = [
    ['the same bytes', ok, true],
    ['replaced on disk', Buffer.from([...JPEG, 1, 2, 4]), 'hash'],
    ['grown past 64 KiB', Buffer.concat([ok, Buffer.alloc(65_536)]), 'size'],
    ['emptied', Buffer.alloc(0), 'size'],
    ['not a picture', Buffer.from('text'), 'format'],
  ];
  for (const [name, bytes, expected] of cases) {
    const checked = await checkPhotoBytes(new Uint8Array(bytes), h);
    assert.equal(checked.ok ? true : checked.why, expected, name);
  }
});

test('Info is one short line; who may see photo and Info', () => {
  assert.deepEqual(cleanAbout({ s: ' at\tthe\nharbour ', e: '⛵' }), { s: 'at the harbour', e: '⛵' });
  assert.equal([...cleanAbout({ s: '😀'.repeat(200) }).s].length, 140);
  assert.equal(cleanAbout({ s: '  ', e: '' }), null);
  assert.equal(cleanAbout('text'), null);
  const contact = { verified: false };
  const cases = [
    [contact, 'all', true],
    [contact, 'anything else', true],
    [contact, 'verified', false],
    [{ verified: true }, 'verified', true],
    [{ verified: true }, 'none', false],
    [{ request: true }, 'all', false],
    [{ blocked: true }, 'all', false],
    [{ revoked: true }, 'all', false],
  ];
  for (const [who, privacy, expected] of cases)
    assert.equal(mayShare(who, privacy), expected, `${JSON.stringify(who)} ${privacy}`);
  assert.deepEqual(
    [
      [2, 1],
      [1, 1],
      [0, -1],
      [Infinity, 0],
      ['2', 1],
    ].map(([v, stored]) => isNewer(v, stored)),
    [true, false, false, false, false],
  );
});

test('encoding steps and the square crop', () => {
  assert.deepEqual([82, 72, 62, 50, 40].map(nextQuality), [72, 62, 50, 40, null]);
  assert.deepEqual(squareCrop(400, 200), { x: 100, y: 0, side: 200 });
  assert.deepEqual(squareCrop(200, 400), { x: 0, y: 100, side: 200 });
});

test('who may change a group or channel photo, and what a photo post holds', () => {
  const group = { members: ['owner', 'admin', 'member'] };
  const cases = [
    [null, 'owner', true],
    [null, 'member', false],
    [null, 'stranger', false],
    [{ version: 0, infoAdmins: false, admins: [] }, 'member', false],
    [{ version: 1, infoAdmins: false }, 'member', true],
    [{ version: 1, infoAdmins: false }, 'stranger', false],
    [{ version: 1, infoAdmins: true, admins: ['admin'] }, 'admin', true],
    [{ version: 1, infoAdmins: true, admins: ['admin'] }, 'member', false],
  ];
  for (const [policy, author, expected] of cases)
    assert.equal(mayChangeGroupPhoto(group, policy, author), expected, `${JSON.stringify(policy)} ${author}`);
  const channel = { owner: 'o', admins: ['a'] };
  assert.deepEqual(
    ['o', 'a', 's'].map((who) => mayChangeChannelPhoto(channel, who)),
    [true, true, false],
  );
  assert.deepEqual(parseChannelPhoto(`${CHAN_PHOTO_PREFIX}{"t":"gpfp","v":5,"ph":null}`), { v: 5, ph: null });
  for (const text of ['plain', `${CHAN_PHOTO_PREFIX}{bad`, `${CHAN_PHOTO_PREFIX}{"t":"gpfp","v":"5"}`, null])
    assert.equal(parseChannelPhoto(text), null);
});

test('my photo and Info: each photo a file of its own, one file a key, removals sent as 1, an empty Save says saved', async () => {
  const { S } = await import('../../ui/core/state.js');
  const { broadcast, setMyAbout, store, storedPhoto } = await import('../../ui/screens/profile.js');
  const { identity, lastToast, startPage } = await import('./support/page.js');
  const cached = new Set();
  const page = await startPage({
    write_cache: (_, { headers }) => {
      cached.add(`/cache/${headers['x-name']}`);
      return `/cache/${headers['x-name']}`;
    },
    remove_cache: ({ name }) => {
      cached.delete(`/cache/${name}`);
      return null;
    },
  });
  const shown = [];
  for (const [v, h] of [
    [1, 'a'],
    [2, 'b'],
    [3, 'c'],
    [4, 'c'],
  ]) {
    await store('k', v, { bytes: new Uint8Array([v]), h: h.repeat(64) });
    shown.push(storedPhoto('k').path);
    assert.deepEqual([...cached], [shown.at(-1)]);
  }
  assert.deepEqual(shown, [
    '/cache/pfp-k-aaaaaaaaaaaaaaaa.img',
    '/cache/pfp-k-bbbbbbbbbbbbbbbb.img',
    ...Array(2).fill('/cache/pfp-k-cccccccccccccccc.img'),
  ]);
  // A burst of photos from one sender still leaves one file.
  await Promise.all(
    ['d', 'e', 'f'].map((h, at) => store('k', 10 + at, { bytes: new Uint8Array([at]), h: h.repeat(64) })),
  );
  assert.deepEqual([...cached], ['/cache/pfp-k-ffffffffffffffff.img']);
  await store('k', 20, null);
  assert.deepEqual([storedPhoto('k').path, cached.size], [null, 0]);

  S.contacts = [{ identity: identity('b'), chatId: 'cb', name: 'Ben' }];
  await setMyAbout({ s: '', e: '' }, true);
  assert.equal(lastToast(), 'Info saved');
  await setMyAbout(null);
  assert.equal(lastToast(), 'Info cleared');
  S.meta[`pfp.sent.${identity('b')}`] = '';
  await broadcast({ rm: true, arm: true });
  const body = JSON.parse(page.calls('send').at(-1).body);
  assert.deepEqual([body.rm, body.arm], [1, 1]);
});

test('a photo and Info set on another of my devices become mine; a revoked device and a contact change only theirs', async () => {
  const { S } = await import('../../ui/core/state.js');
  const { arrivals } = await import('../../ui/core/events.js');
  const { installProfile, storedPhoto } = await import('../../ui/screens/profile.js');
  const { ME, identity, startPage } = await import('./support/page.js');
  await startPage({ write_cache: (_, { headers }) => `/cache/${headers['x-name']}`, remove_cache: () => null });
  installProfile();
  const [phone, laptop, ann] = [identity('p'), identity('l'), identity('a')];
  S.info = { ...S.info, account: 'acc' };
  S.contacts = [
    { identity: phone, chatId: 'cp', account: 'acc' },
    { identity: laptop, chatId: 'cl', account: 'acc', revoked: true },
    { identity: ann, chatId: 'ca' },
  ];
  const photo = payload(Buffer.from([...PNG, 1]));
  const prof = (from, conv, v, s) =>
    arrivals.emit({ conv, id: `m${v}`, from, body: { t: 'prof', v, ph: photo, a: { s } } });
  // The photo's hash is worked out off the event loop.
  const drain = async () => {
    for (let turn = 0; turn < 20; turn += 1) await new Promise((resolve) => setTimeout(resolve, 5));
  };
  const about = (who) => JSON.parse(S.meta[`about.${who}`] ?? 'null')?.a?.s;

  prof(phone, 'cp', 10, 'from my phone');
  await drain();
  assert.deepEqual([storedPhoto(ME).v, storedPhoto(ME).h, about(ME)], [10, photo.h, 'from my phone']);
  prof(laptop, 'cl', 20, 'from a revoked laptop');
  await drain();
  assert.deepEqual([storedPhoto(ME).v, about(ME), storedPhoto(laptop).v], [10, 'from my phone', 0]);
  prof(ann, 'ca', 30, 'Ann at sea');
  await drain();
  assert.deepEqual([storedPhoto(ME).v, storedPhoto(ann).v, about(ann)], [10, 30, 'Ann at sea']);

  // Info set here after the photo: an update from my phone made before it is late, though newer than the photo.
  S.meta[`about.${ME}`] = JSON.stringify({ v: 40, a: { s: 'set here' } });
  prof(phone, 'cp', 35, 'an older one');
  await drain();
  assert.deepEqual([storedPhoto(ME).v, about(ME)], [10, 'set here']);
  prof(phone, 'cp', 45, 'a newer one');
  await drain();
  assert.deepEqual([storedPhoto(ME).v, about(ME)], [45, 'a newer one']);
});
