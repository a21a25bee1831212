// The shared cast of the sticker packs: colours, a stroke alphabet for captions, faces, characters, props and motions.
// Every drawing works in the 512 × 512 canvas; characters stand with their feet near y 440.
import { arc, ellipse, fill, group, inked, motion, painted, path, poly, rect, stroke, xy } from './lottie.js';

const hex = (h) => [0, 2, 4].map((at) => parseInt(h.slice(at, at + 2), 16) / 255);
export const C = Object.fromEntries(
  Object.entries({
    ink: '0b1b3a',
    white: 'ffffff',
    blue: '0866ff',
    sky: '5aa0ff',
    pink: 'ff8fa3',
    red: 'e5332e',
    gold: 'f5a524',
    yellow: 'ffd23f',
    green: '14804a',
    leaf: '5cb85c',
    orange: 'f28c28',
    brown: '8a5a35',
    dark: '4a2c1a',
    skin: 'f2c29b',
    tan: 'c98e62',
    grey: '9aa3ad',
    purple: '8e5bd6',
    teal: '1fa99a',
    cream: 'f7e7c4',
    black: '1d1d1f',
  }).map(([name, h]) => [name, hex(h)]),
);

// A stroke alphabet on a 4 × 6 grid, one list of polylines for each character.
const O = xy([1, 0, 3, 0, 4, 1, 4, 5, 3, 6, 1, 6, 0, 5, 0, 1, 1, 0]);
const P = xy([0, 6, 0, 0, 3, 0, 4, 1, 4, 2, 3, 3, 0, 3]);
const GLYPHS = {
  A: [xy([0, 6, 0, 2, 2, 0, 4, 2, 4, 6]), xy([0, 4, 4, 4])],
  B: [xy([0, 3, 3, 3, 4, 4, 4, 5, 3, 6, 0, 6, 0, 0, 3, 0, 4, 1, 4, 2, 3, 3])],
  C: [xy([4, 1, 3, 0, 1, 0, 0, 1, 0, 5, 1, 6, 3, 6, 4, 5])],
  D: [xy([0, 0, 0, 6, 2, 6, 4, 4, 4, 2, 2, 0, 0, 0])],
  E: [xy([4, 0, 0, 0, 0, 6, 4, 6]), xy([0, 3, 3, 3])],
  F: [xy([4, 0, 0, 0, 0, 6]), xy([0, 3, 3, 3])],
  G: [xy([4, 1, 3, 0, 1, 0, 0, 1, 0, 5, 1, 6, 3, 6, 4, 5, 4, 3, 2, 3])],
  H: [xy([0, 0, 0, 6]), xy([4, 0, 4, 6]), xy([0, 3, 4, 3])],
  I: [xy([2, 0, 2, 6]), xy([1, 0, 3, 0]), xy([1, 6, 3, 6])],
  J: [xy([4, 0, 4, 5, 3, 6, 1, 6, 0, 5])],
  K: [xy([0, 0, 0, 6]), xy([4, 0, 0, 3.5]), xy([1.3, 2.6, 4, 6])],
  L: [xy([0, 0, 0, 6, 4, 6])],
  M: [xy([0, 6, 0, 0, 2, 3, 4, 0, 4, 6])],
  N: [xy([0, 6, 0, 0, 4, 6, 4, 0])],
  O: [O],
  P: [P],
  R: [P, xy([2, 3, 4, 6])],
  S: [xy([4, 1, 3, 0, 1, 0, 0, 1, 0, 2, 1, 3, 3, 3, 4, 4, 4, 5, 3, 6, 1, 6, 0, 5])],
  T: [xy([0, 0, 4, 0]), xy([2, 0, 2, 6])],
  U: [xy([0, 0, 0, 5, 1, 6, 3, 6, 4, 5, 4, 0])],
  V: [xy([0, 0, 2, 6, 4, 0])],
  W: [xy([0, 0, 1, 6, 2, 3, 3, 6, 4, 0])],
  X: [xy([0, 0, 4, 6]), xy([4, 0, 0, 6])],
  Y: [xy([0, 0, 2, 3, 4, 0]), xy([2, 3, 2, 6])],
  Z: [xy([0, 0, 4, 0, 0, 6, 4, 6])],
  0: [O],
  1: [xy([1, 1, 2, 0, 2, 6]), xy([1, 6, 3, 6])],
  7: [xy([0, 0, 4, 0, 1.5, 6])],
  '!': [xy([2, 0, 2, 4]), xy([2, 5.7, 2, 6])],
  '?': [xy([0, 1, 1, 0, 3, 0, 4, 1, 4, 2, 2, 3.5, 2, 4.3]), xy([2, 5.7, 2, 6])],
  '+': [xy([0, 3, 4, 3]), xy([2, 1, 2, 5])],
  '&': [xy([4, 6, 1, 2, 1, 1, 2, 0, 3, 1, 3, 2, 0, 4, 0, 5, 1, 6, 2, 6, 4, 4])],
};

/** A word in strokes, centred on (x, y), at most `width` wide: a white outline under a coloured line. */
export function caption(text, { x = 256, y = 446, width = 430, colour = C.blue, unit = 11 } = {}) {
  const chars = [...text.toUpperCase()];
  const u = Math.min(unit, width / (6 * chars.length - 2));
  const left = x - ((6 * chars.length - 2) * u) / 2;
  const lines = chars.flatMap((ch, n) =>
    (GLYPHS[ch] ?? []).map((points) => path(points.map(([gx, gy]) => [left + (n * 6 + gx) * u, y + (gy - 3) * u]))),
  );
  return [inked(colour, u * 1.1, ...lines), inked(C.white, u * 2.4, ...lines)];
}

// Faces: eyes and a mouth about (0, 0), eyes at ±48, the mouth below; scaled by the character.
const eyePair = (one) => [...one(-48), ...one(48)];
const dot = (x, y, w, colour) => painted(colour, ellipse(x, y, w));
const heartPath = (s) =>
  path(
    [
      [0, -0.25 * s, 0.55 * s, -0.3 * s, -0.5 * s, -0.6 * s],
      [0, 0.6 * s, -0.55 * s, -0.3 * s, 0.5 * s, -0.6 * s],
    ],
    true,
  );
export const heart = (x, y, s, colour = C.red) => group([heartPath(s), fill(colour)], { at: [x, y] });
const starPoints = (r, inner = 0.45, n = 5) =>
  Array.from({ length: n * 2 }, (_, k) => {
    const a = (Math.PI * k) / n - Math.PI / 2;
    const d = k % 2 ? r * inner : r;
    return [Math.cos(a) * d, Math.sin(a) * d];
  });
export const star = (x, y, r, colour = C.gold) => group([poly(starPoints(r)), fill(colour)], { at: [x, y] });

const EYES = {
  open: () => eyePair((x) => [dot(x, 0, 36, C.ink), dot(x + 7, -7, 10, C.white)]),
  happy: () => eyePair((x) => [inked(C.ink, 13, arc([x - 22, 8], [x + 22, 8], -30))]),
  closed: () => eyePair((x) => [inked(C.ink, 13, arc([x - 22, 0], [x + 22, 0], 22))]),
  wide: () => eyePair((x) => [dot(x, 0, 22, C.ink), group([ellipse(x, 0, 56), fill(C.white), stroke(C.ink, 6)])]),
  heart: () => eyePair((x) => [heart(x, 2, 44, C.red)]),
  star: () => eyePair((x) => [star(x, 0, 26, C.gold)]),
  x: () =>
    eyePair((x) => [
      inked(
        C.ink,
        11,
        path([
          [x - 16, -16],
          [x + 16, 16],
        ]),
        path([
          [x + 16, -16],
          [x - 16, 16],
        ]),
      ),
    ]),
  wink: () => [dot(-48, 0, 36, C.ink), inked(C.ink, 13, arc([26, 8], [70, 8], -30))],
  sleepy: () =>
    eyePair((x) => [
      inked(
        C.ink,
        11,
        path([
          [x - 22, -2],
          [x + 22, -2],
        ]),
      ),
      painted(
        C.ink,
        path(
          [
            [x - 20, -2, 0, 0, 0, 20],
            [x + 20, -2, 0, 20],
          ],
          true,
        ),
      ),
    ]),
  side: () => eyePair((x) => [dot(x + 12, 0, 20, C.ink), group([ellipse(x, 0, 46), fill(C.white), stroke(C.ink, 5)])]),
  teary: () =>
    eyePair((x) => [
      dot(x, 0, 36, C.ink),
      dot(x + 7, -7, 10, C.white),
      painted(
        C.sky,
        path(
          [
            [x - 6, 22, 0, 0, -14, 22],
            [x - 6, 60, 14, 0, -14, 0],
            [x - 6, 22, 14, 22],
          ],
          true,
        ),
      ),
    ]),
  angry: () =>
    eyePair((x) => [
      dot(x, 6, 32, C.ink),
      inked(
        C.ink,
        12,
        path([
          [x - 24 * Math.sign(x), -34],
          [x + 18 * Math.sign(x), -18],
        ]),
      ),
    ]),
  sad: () =>
    eyePair((x) => [
      dot(x, 6, 32, C.ink),
      inked(
        C.ink,
        10,
        path([
          [x - 22 * Math.sign(x), -20],
          [x + 18 * Math.sign(x), -36],
        ]),
      ),
    ]),
  shades: () => [
    painted(C.ink, rect(-48, 0, 80, 46, 18), rect(48, 0, 80, 46, 18), rect(0, -6, 40, 10, 4)),
    painted(C.sky, rect(-58, -8, 22, 8, 4), rect(38, -8, 22, 8, 4)),
  ],
};
const MOUTHS = {
  smile: () => [inked(C.ink, 13, arc([-38, 52], [38, 52], 34))],
  grin: () => [
    painted(
      C.red,
      path(
        [
          [-52, 44],
          [52, 44, 0, 0, 0, 48],
          [0, 100, 44, 0, -44, 0],
        ],
        true,
      ),
    ),
    painted(
      C.ink,
      path(
        [
          [-56, 40],
          [56, 40, 0, 0, 0, 54],
          [0, 104, 48, 0, -48, 0],
        ],
        true,
      ),
    ),
  ],
  frown: () => [inked(C.ink, 13, arc([-34, 74], [34, 74], -30))],
  o: () => [painted(C.ink, ellipse(0, 66, 40, 50))],
  yell: () => [painted(C.red, ellipse(0, 76, 40, 30)), painted(C.ink, ellipse(0, 68, 64, 76))],
  flat: () => [inked(C.ink, 13, path(xy([-30, 64, 30, 64])))],
  tongue: () => [painted(C.pink, ellipse(10, 76, 30, 34)), inked(C.ink, 13, arc([-38, 52], [38, 52], 34))],
  wavy: () => [
    inked(
      C.ink,
      11,
      path([
        [-40, 66, 0, 0, 7, -14],
        [-13, 66, -7, -14, 7, 14],
        [13, 66, -7, 14, 7, -14],
        [40, 66, -7, -14],
      ]),
    ),
  ],
  teeth: () => [
    inked(C.ink, 5, path(xy([-20, 54, -20, 82])), path(xy([0, 54, 0, 82])), path(xy([20, 54, 20, 82]))),
    group([rect(0, 68, 84, 30, 10), fill(C.white), stroke(C.ink, 8)]),
  ],
  kiss: () => [heart(18, 66, 30, C.red), inked(C.ink, 9, arc([-8, 54], [-8, 78], 14))],
  cat: () => [inked(C.ink, 10, arc([-30, 56], [0, 56], 20), arc([0, 56], [30, 56], 20))],
  smirk: () => [inked(C.ink, 12, arc([-30, 62], [40, 48], 22))],
};

/** Eyes, mouth and cheeks at (x, y), scaled by `size` percent; open eyes blink. */
export function face(scene, parent, { eyes = 'open', mouth = 'smile', at = [256, 236], size = 100, blush = true }, op) {
  const [x, y] = at;
  scene.add(
    [
      group(
        [...MOUTHS[mouth](), ...(blush ? [painted(C.pink, ellipse(-92, 50, 40, 22), ellipse(92, 50, 40, 22))] : [])],
        { at, size },
      ),
    ],
    motion([0, 0]),
    parent,
  );
  const blinking = ['open', 'wide', 'side', 'angry', 'sad', 'teary'].includes(eyes);
  const blink = [
    [0, 100],
    [op * 0.6, [100, 100]],
    [op * 0.6 + 5, [100, 8]],
    [op * 0.6 + 10, [100, 100]],
    [op, [100, 100]],
  ];
  scene.add([group(EYES[eyes](), { at, size })], motion([x, y], blinking ? { size: blink } : {}), parent);
}
