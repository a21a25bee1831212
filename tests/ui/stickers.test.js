import assert from 'node:assert/strict';
import { test } from 'node:test';
import { parseStickerId, validatePack } from '../../ui/shared/format.js';
import { frameCount, renderFrame, stillFrame, transformAt, val } from '../../ui/shared/lottie-eval.js';

const still = (k) => ({ a: 0, k });
const animation = (more = {}) => ({ w: 512, h: 512, fr: 60, ip: 0, op: 120, layers: [{ ty: 4, shapes: [] }], ...more });
const pack = (more = {}, sticker = {}) =>
  JSON.stringify({
    v: 1,
    id: 'demo',
    name: 'Demo',
    stickers: [{ id: 'one', name: 'One', l: animation(), ...sticker }],
    ...more,
  });

test('sticker ids: pack stickers, built-in ones, and nothing else', () => {
  assert.deepEqual(parseStickerId('tavi/hi'), { pack: 'tavi', sticker: 'hi' });
  assert.deepEqual(parseStickerId('hi'), { builtIn: 'hi' });
  for (const id of ['Hi', 'kata/-x', 'a/b', 'x'.repeat(81), 'a/b/c', 'tavi/', 42, null])
    assert.equal(parseStickerId(id), null, String(id));
});

test('packs: the first fault is named, and a missing icon falls back to the first sticker', () => {
  const table = [
    ['x'.repeat(1_000_001), 'too large'],
    ['{', 'not JSON'],
    [pack({ v: 2 }), 'unknown version'],
    [pack({ id: '-x' }), 'bad pack id'],
    [pack({ name: '' }), 'bad name'],
    [pack({ stickers: [] }), 'bad sticker list'],
    [pack({}, { id: 'BAD' }), 'bad sticker id'],
    [pack({}, { name: 'n'.repeat(41) }), 'bad name for one'],
    [pack({}, { l: animation({ w: 256 }) }), 'one: must be 512x512'],
    [pack({}, { l: animation({ fr: 0 }) }), 'one: bad frame rate'],
    [pack({}, { l: animation({ op: 200 }) }), 'one: longer than 3 s'],
    [pack({}, { l: animation({ layers: Array(81).fill({ ty: 4 }) }) }), 'one: bad layers'],
    [pack({}, { l: animation({ assets: [{}] }) }), 'one: assets not allowed'],
    [pack({}, { l: animation({ fonts: {} }) }), 'one: fonts not allowed'],
    [pack({}, { l: animation({ layers: [{ ty: 2 }] }) }), 'one: only shape and null layers'],
  ];
  for (const [text, error] of table) assert.deepEqual(validatePack(text), { error }, error);
  assert.equal(validatePack(pack({ icon: 'nowhere' })).pack.icon, 'one');
});

test('frames and timing: 120 frames at 60 a second are 60 display frames resting on frame 27', () => {
  assert.equal(frameCount(animation()), 60);
  assert.equal(stillFrame(animation()), 27);
});

test('keyframes: held, eased and linear values, one-element arrays unwrapped', () => {
  const linear = {
    a: 1,
    k: [
      { t: 0, s: [0] },
      { t: 10, s: [100] },
    ],
  };
  assert.equal(val(linear, 5), 50);
  assert.equal(val(linear, -1), 0);
  assert.equal(val(linear, 20), 100);
  assert.equal(
    val(
      {
        a: 1,
        k: [
          { t: 0, s: [0], h: 1 },
          { t: 10, s: [100] },
        ],
      },
      9,
    ),
    0,
  );
  const eased = val(
    {
      a: 1,
      k: [
        { t: 0, s: [0], o: { x: [0.42], y: [0] }, i: { x: [0.58], y: [1] } },
        { t: 10, s: [100] },
      ],
    },
    2,
  );
  assert.ok(eased > 0 && eased < 20, String(eased));
  assert.deepEqual(
    val(
      {
        a: 1,
        k: [
          { t: 0, s: [0, 10, 7] },
          { t: 10, s: [10, 20] },
        ],
      },
      5,
    ),
    [5, 15, 7],
  );
  assert.equal(val(undefined, 0), undefined);
});

test('a frame: layer order, parents, fills and strokes, and a parent loop that ends', () => {
  const square = [{ ty: 'rc', p: still([0, 0]), s: still([10, 10]), r: still(0) }];
  const l = animation({
    layers: [
      {
        ty: 4,
        ind: 2,
        parent: 1,
        ks: { p: still([5, 0]) },
        shapes: [{ ty: 'gr', it: [...square, { ty: 'fl', c: still([1, 0, 0, 1]), o: still(100) }] }],
      },
      { ty: 3, ind: 1, ks: { p: still([100, 100]), s: still([200, 200]) } },
      {
        ty: 4,
        ind: 3,
        ks: { o: still(50) },
        shapes: [{ ty: 'gr', it: [...square, { ty: 'st', c: still([0, 0, 1, 1]), o: still(100), w: still(2) }] }],
      },
      {
        ty: 4,
        ind: 4,
        hd: true,
        shapes: [{ ty: 'gr', it: [...square, { ty: 'fl', c: still([0, 1, 0, 1]), o: still(100) }] }],
      },
      {
        ty: 4,
        ind: 5,
        parent: 5,
        shapes: [{ ty: 'gr', it: [...square, { ty: 'fl', c: still([1, 1, 1, 1]), o: still(100) }] }],
      },
    ],
  });
  const paths = renderFrame(l, 0);
  // The first listed layer ends on top; hidden layers and null layers draw nothing.
  assert.deepEqual(
    paths.map((entry) => entry.f ?? entry.s),
    ['#ffffff', '#0000ff', '#ff0000'],
  );
  assert.deepEqual([paths[1].o, paths[1].w], [0.5, 2]);
  // Its parent moved it to 100, 100 and doubled it: the rectangle's right edge lies at 100 + 2 × (5 + 5).
  assert.match(paths[2].d, /120\.0 /);
  assert.deepEqual(
    transformAt({ p: still([10, 0]), r: still(90) }, 0).matrix.map((n) => Math.round(n)),
    [0, 1, -1, 0, 10, 0],
  );
});
