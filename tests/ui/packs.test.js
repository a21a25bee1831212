import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { buildPacks, writePacks } from '../../scripts/packs/index.js';
import { validatePack } from '../../ui/shared/format.js';
import { frameCount, frameTime, renderFrame, stillFrame } from '../../ui/shared/lottie-eval.js';

// id, name, icon and sticker ids of each built-in pack, in tab order.
const TABLE = [
  ['tavi', 'Tavi', 'hi', 'hi thanks ok haha love wow sad sleepy go think angry party cool'],
  ['kata', 'Kata-kata', 'siap', 'siap otw mantap makasih oke wkwk gas sabar halo semangat maaf nggak amin'],
  ['oyen', 'Oyen', 'hi', 'hi hungry purr nap zoom mad cry love lol what dance ok bye'],
  [
    'ramadan',
    'Ramadan & Lebaran',
    'tupat-marhaban',
    'tupat-marhaban tupat-sahur tupat-puasa tupat-haus tupat-buka tupat-ngabuburit tupat-mudik tupat-maaf tupat-thr ' +
      'pelita-takbir pelita-tarawih pelita-lebaran pelita-kangen',
  ],
  ['cinta', 'Lulu', 'love', 'love hug kiss miss shy rose letter bff gift ring broken flower'],
  [
    'jalan',
    'Main & Jalan',
    'bola-gol',
    'bola-gol bola-olahraga bola-lari bola-menang bola-kalah bola-nonton koper-liburan koper-terbang koper-sampai ' +
      'koper-foto koper-jalan koper-capek',
  ],
  [
    'kerja',
    'Kerja & Kampus',
    'lepi-semangat',
    'lepi-semangat lepi-meeting lepi-deadline lepi-done lepi-idea lepi-lag buku-belajar buku-pusing buku-lulus ' +
      'buku-izin buku-tanya buku-ngantuk',
  ],
  [
    'makan',
    'Makan Yuk',
    'tahu-hi',
    'tahu-hi tahu-yum tahu-spicy tahu-full kopi-pagi kopi-melek kopi-cheers kopi-lelah bakso-yum bakso-love ' +
      'bakso-panas bakso-traktir',
  ],
  [
    'adat',
    'Baju Adat Nusantara',
    'batak-horas',
    'jawa-beskap jawa-kebaya batik batak-horas bugis-bodo bali-udeng bali-kebaya palembang-aesan papua-noken ' +
      'melayu-kurung betawi-pangsi minang-suntiang dayak sunda-iket',
  ],
  [
    'agustusan',
    '17 Agustusan',
    'merdeka',
    'merdeka hormat panjat-pinang balap-karung makan-kerupuk tarik-tambang kelereng kibar juara dirgahayu ' +
      'semangat-lomba capek-lomba upacara',
  ],
  [
    'bestie',
    'Bestie',
    'peluk-bareng',
    'tos peluk-bareng kangen-kalian nongkrong ngakak foto main-game curhat ultah gas kamu-bisa inside-joke dadah',
  ],
  [
    'budaya',
    'Budaya & Tradisi',
    'angklung',
    'wayang gamelan angklung reog silat karapan tari-piring kecak layangan congklak egrang lenggang',
  ],
  [
    'kuliner',
    'Kuliner Nusantara',
    'rendang',
    'rendang sate nasgor nambah martabak cendol gorengan kerupuk seblak pempek rendang-laper sate-traktir ' +
      'gorengan-kenyang',
  ],
  [
    'pasangan',
    'Cinta',
    'peluk',
    'halo-sayang peluk love kangen ngambek maaf-ya makan-bareng selfie dansa ldr bobo jalan-bareng cie',
  ],
  [
    'receh',
    'Receh',
    'santuy',
    'gpp-kok santuy mager auto-ngakak gaskeun sabi kepo baper nyesek healing waduh aman skip',
  ],
  [
    'satwa',
    'Satwa Nusantara',
    'komodo-halo',
    'komodo-halo komodo-lapar orangutan-peluk orangutan-santai tarsius-kaget tarsius-kepo anoa-semangat ' +
      'cendrawasih-joget cendrawasih-cantik jalak-nyanyi badak-ngantuk harimau-rawr harimau-malu',
  ],
];

const packs = buildPacks();
/** What a frame draws, with its colours and opacities left out: the shapes alone. */
const outline = (l, k) =>
  renderFrame(l, frameTime(l, k))
    .map((entry) => entry.d)
    .join('|');

test('the built-in packs: their ids, names, icons and stickers in tab order, each accepted as it is', () => {
  assert.deepEqual(
    packs.map(({ id, name, icon, stickers }) => [id, name, icon, stickers.map((sticker) => sticker.id).join(' ')]),
    TABLE,
  );
  assert.equal(packs.flatMap((pack) => pack.stickers).length, 204);
  for (const pack of packs) {
    const checked = validatePack(JSON.stringify(pack));
    assert.equal(checked.error, undefined, `${pack.id}: ${checked.error}`);
    assert.equal(checked.pack.icon, pack.icon, 'the icon names one of its own stickers');
    assert.equal(pack.author, 'Tavrin');
    assert.match(pack.desc, /^[^\n]{10,80}$/);
    for (const { id, name, l } of pack.stickers) {
      const where = `${pack.id}/${id}`;
      assert.ok(name.length >= 1 && name.length <= 40, where);
      assert.equal(l.fr, 60, where);
      assert.ok((l.op - l.ip) / l.fr >= 1.5 && (l.op - l.ip) / l.fr <= 3, where);
      assert.ok(l.layers.length >= 6 && l.layers.length <= 56, `${where}: ${l.layers.length} layers`);
    }
  }
  assert.equal(packs[0].desc, 'Tavrin’s own bubble buddy, for every mood');
});

test('every sticker moves, and differs in its shapes from the stickers beside it', () => {
  for (const pack of packs) {
    const stills = pack.stickers.map(({ l }) => outline(l, stillFrame(l)));
    pack.stickers.forEach(({ id, l }, at) => {
      const where = `${pack.id}/${id}`;
      assert.ok(renderFrame(l, frameTime(l, stillFrame(l))).length >= 5, `${where} draws something`);
      const moments = new Set(Array.from({ length: frameCount(l) }, (_, k) => outline(l, k)));
      assert.ok(moments.size >= 5, `${where} moves`);
      if (at > 0) assert.notEqual(stills[at], stills[at - 1], `${where} looks like the sticker before it`);
    });
    assert.equal(new Set(stills).size, stills.length, `${pack.id}: two stickers share their shapes`);
  }
});

test('the page build writes the index and one file for each pack', (t) => {
  const folder = mkdtempSync(join(tmpdir(), 'packs-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  writePacks(folder);
  const index = JSON.parse(readFileSync(join(folder, 'index.json'), 'utf8'));
  assert.deepEqual(
    index,
    TABLE.map(([id]) => id),
  );
  for (const id of index) {
    const text = readFileSync(join(folder, `${id}.json`), 'utf8');
    assert.equal(validatePack(text).pack?.id, id);
  }
});
