// Draws the first sticker pack, the mascot's: node scripts/packs.js writes ui/packs/tavi.json and the index.
// Each sticker is a small Lottie animation of our own: the bubble mascot bounces, blinks and shows its symbol.
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const FR = 60;
const OP = 120;
const BLUE = [0.031, 0.4, 1];
const INK = [0.043, 0.106, 0.227];
const WHITE = [1, 1, 1];
const PINK = [1, 0.56, 0.64];
const RED = [0.9, 0.2, 0.18];
const GOLD = [0.96, 0.65, 0.14];
const GREEN = [0.08, 0.5, 0.29];

const still = (k) => ({ a: 0, k });
const ease = { o: { x: [0.4], y: [0] }, i: { x: [0.6], y: [1] } };
/** Keyframes [frame, value] with a soft ease between them. */
const moving = (...keys) => ({ a: 1, k: keys.map(([t, s]) => ({ t, s: Array.isArray(s) ? s : [s], ...ease })) });
const fill = (c, o = 100) => ({ ty: 'fl', c: still([...c, 1]), o: still(o) });
const stroke = (c, w) => ({ ty: 'st', c: still([...c, 1]), o: still(100), w: still(w) });
const transform = (extra = {}) => ({
  ty: 'tr',
  p: still([0, 0]),
  a: still([0, 0]),
  s: still([100, 100]),
  r: still(0),
  o: still(100),
  ...extra,
});
const group = (items, extra) => ({ ty: 'gr', it: [...items, transform(extra)] });
const ellipse = (x, y, w, h) => ({ ty: 'el', p: still([x, y]), s: still([w, h]) });
const rect = (x, y, w, h, r) => ({ ty: 'rc', p: still([x, y]), s: still([w, h]), r: still(r) });
const path = (v, i, o, c = false) => ({
  ty: 'sh',
  ks: still({ c, v, i: i ?? v.map(() => [0, 0]), o: o ?? v.map(() => [0, 0]) }),
});
const line = (points) => path(points);
/** A quadratic-looking arc from a to b bending by `bend` upwards (negative) or downwards. */
const arc = ([ax, ay], [bx, by], bend) =>
  path(
    [
      [ax, ay],
      [bx, by],
    ],
    [
      [0, 0],
      [-(bx - ax) / 3, bend],
    ],
    [
      [(bx - ax) / 3, bend],
      [0, 0],
    ],
  );
const layer = (ind, shapes, ks = {}, parent = 1) => ({
  ty: 4,
  ind,
  parent,
  ip: 0,
  op: OP,
  ks: { p: still([0, 0]), a: still([0, 0]), s: still([100, 100]), r: still(0), o: still(100), ...ks },
  shapes,
});

// The bubble's outline: a rounded rectangle whose bottom-left corner is square.
const K = 0.5523 * 64;
const bubble = path(
  [
    [150, 70],
    [362, 70],
    [426, 134],
    [426, 354],
    [362, 418],
    [86, 418],
    [86, 134],
  ],
  [
    [-K, 0],
    [0, 0],
    [0, -K],
    [0, 0],
    [K, 0],
    [0, 0],
    [0, 0],
  ],
  [
    [0, 0],
    [K, 0],
    [0, 0],
    [0, K],
    [0, 0],
    [0, 0],
    [0, -K],
  ],
  true,
);

const eyesOpen = [ellipse(208, 232, 34, 34), ellipse(304, 232, 34, 34), fill(INK)];
const eyesHappy = [arc([184, 244], [232, 244], -34), arc([280, 244], [328, 244], -34), stroke(INK, 14)];
const eyesClosed = [arc([184, 236], [232, 236], 26), arc([280, 236], [328, 236], 26), stroke(INK, 14)];
const smile = [arc([216, 290], [296, 290], 40), stroke(INK, 14)];
const grin = [
  path(
    [
      [200, 284],
      [312, 284],
      [256, 344],
    ],
    [
      [0, 0],
      [0, 0],
      [40, 0],
    ],
    [
      [0, 0],
      [0, 40],
      [-40, 0],
    ],
    true,
  ),
  fill(INK),
];
const frown = [arc([220, 318], [292, 318], -34), stroke(INK, 14)];
const oMouth = [ellipse(256, 306, 40, 48), fill(INK)];
const flat = [
  line([
    [226, 306],
    [286, 306],
  ]),
  stroke(INK, 14),
];
const cheeks = [ellipse(168, 286, 40, 22), ellipse(344, 286, 40, 22), fill(PINK, 80)];
const heart = (x, y, size, colour) =>
  group(
    [
      path(
        [
          [0, -0.25 * size],
          [0, 0.6 * size],
        ],
        [
          [-0.5 * size, -0.6 * size],
          [0.55 * size, -0.3 * size],
        ],
        [
          [0.5 * size, -0.6 * size],
          [-0.55 * size, -0.3 * size],
        ],
        true,
      ),
      fill(colour),
    ],
    { p: still([x, y]) },
  );

/** The parts that every sticker shares, then its own. */
function mascot(eyes, mouth, extra = [], body = {}) {
  const blink =
    eyes === eyesOpen
      ? moving([0, [100, 100]], [70, [100, 100]], [76, [100, 10]], [82, [100, 100]])
      : still([100, 100]);
  return [
    {
      ty: 3,
      ind: 1,
      ip: 0,
      op: OP,
      ks: {
        p: moving([0, [256, 256]], [30, [256, 240]], [60, [256, 256]], [90, [256, 244]], [119, [256, 256]]),
        a: still([256, 256]),
        s: moving([0, [100, 100]], [30, [104, 97]], [60, [100, 100]], [119, [100, 100]]),
        r: still(0),
        o: still(100),
        ...body,
      },
    },
    ...extra.map((shapes, at) => layer(10 + at, shapes.shapes, shapes.ks)),
    layer(3, [group(mouth)]),
    layer(4, [group(eyes)], { a: still([256, 232]), p: still([256, 232]), s: blink }),
    layer(5, [group(cheeks)]),
    layer(6, [group([rect(256, 258, 256, 200, 80), fill(WHITE)])]),
    layer(
      7,
      [
        group([
          path(
            [
              [116, 140],
              [160, 104],
            ],
            [
              [0, 0],
              [-20, 10],
            ],
            [
              [10, -20],
              [0, 0],
            ],
          ),
          stroke(WHITE, 16),
        ]),
      ],
      { o: still(35) },
    ),
    layer(8, [group([bubble, fill(BLUE)])]),
    layer(9, [group([bubble, fill(BLUE)])], { p: still([12, 16]), o: still(18) }),
  ];
}

const pop = (shapes, x, y) => ({
  shapes: [group(shapes)],
  ks: {
    p: still([x, y]),
    a: still([0, 0]),
    s: moving([0, [0, 0]], [20, [115, 115]], [32, [100, 100]], [119, [100, 100]]),
    r: moving([0, 0], [60, 12], [119, 0]),
  },
});
const wave = (x, y) => ({
  shapes: [group([rect(0, -30, 44, 80, 22), fill(BLUE)])],
  ks: { p: still([x, y]), a: still([0, 20]), r: moving([0, -20], [20, 20], [40, -20], [60, 20], [80, -20], [119, 0]) },
});

const STICKERS = [
  ['hi', 'Hi', '👋', mascot(eyesOpen, smile, [wave(440, 160)])],
  ['thanks', 'Thank you', '🙏', mascot(eyesClosed, smile, [pop([heart(0, 0, 60, PINK)], 430, 90)])],
  [
    'ok',
    'OK',
    '👌',
    mascot(eyesOpen, smile, [
      pop(
        [
          ellipse(0, 0, 90, 90),
          fill(GREEN),
          line([
            [-22, 0],
            [-4, 18],
            [24, -16],
          ]),
          stroke(WHITE, 12),
        ],
        430,
        92,
      ),
    ]),
  ],
  [
    'haha',
    'Haha',
    '😂',
    mascot(eyesHappy, grin, [pop([ellipse(0, 0, 26, 40), fill([0.35, 0.63, 1])], 150, 190)], {
      r: moving([0, -4], [15, 4], [30, -4], [45, 4], [60, 0], [119, 0]),
    }),
  ],
  ['love', 'Love', '❤️', mascot(eyesHappy, smile, [pop([heart(0, 0, 80, RED)], 430, 90)])],
  [
    'wow',
    'Wow',
    '😮',
    mascot(eyesOpen, oMouth, [pop([rect(0, -20, 20, 60, 10), ellipse(0, 34, 22, 22), fill(GOLD)], 440, 90)]),
  ],
  [
    'sad',
    'Sad',
    '😢',
    mascot(eyesOpen, frown, [
      {
        shapes: [group([ellipse(0, 0, 22, 32), fill([0.35, 0.63, 1])])],
        ks: { p: moving([0, [196, 262]], [90, [196, 330]], [119, [196, 262]]), o: moving([0, 100], [90, 0], [119, 0]) },
      },
    ]),
  ],
  [
    'sleepy',
    'Good night',
    '😴',
    mascot(eyesClosed, flat, [
      pop(
        [
          line([
            [-30, -30],
            [30, -30],
            [-30, 30],
            [30, 30],
          ]),
          stroke(INK, 12),
        ],
        430,
        100,
      ),
    ]),
  ],
  [
    'go',
    'On my way',
    '🏃',
    mascot(eyesOpen, smile, [
      {
        shapes: [
          group([
            line([
              [-50, 0],
              [40, 0],
            ]),
            line([
              [10, -30],
              [40, 0],
              [10, 30],
            ]),
            stroke(BLUE, 16),
          ]),
        ],
        ks: { p: moving([0, [420, 110]], [60, [460, 110]], [119, [420, 110]]) },
      },
    ]),
  ],
  [
    'think',
    'Hmm',
    '🤔',
    mascot(eyesOpen, flat, [
      pop([ellipse(0, 40, 24, 24), ellipse(30, 0, 36, 36), ellipse(70, -50, 56, 56), fill(INK, 70)], 400, 110),
    ]),
  ],
  [
    'angry',
    'Grr',
    '😠',
    mascot(
      eyesOpen,
      frown,
      [
        pop(
          [
            line([
              [-30, -20],
              [0, 10],
              [30, -20],
            ]),
            stroke(RED, 14),
          ],
          256,
          196,
        ),
      ],
      { r: moving([0, -3], [8, 3], [16, -3], [24, 3], [32, 0], [119, 0]) },
    ),
  ],
  [
    'party',
    'Congrats',
    '🎉',
    mascot(eyesHappy, grin, [
      pop([ellipse(-40, 0, 24, 24), fill(RED)], 430, 90),
      pop([ellipse(0, 30, 20, 20), fill(GREEN)], 470, 150),
      pop([rect(20, -20, 16, 40, 4), fill(GOLD)], 400, 60),
    ]),
  ],
  [
    'cool',
    'Cool',
    '😎',
    mascot([rect(208, 232, 80, 44, 18), rect(304, 232, 80, 44, 18), rect(256, 226, 40, 10, 4), fill(INK)], smile, [
      pop(
        [
          line([
            [-20, -20],
            [20, 20],
          ]),
          line([
            [20, -20],
            [-20, 20],
          ]),
          stroke(GOLD, 10),
        ],
        440,
        90,
      ),
    ]),
  ],
].map(([id, name, emoji, layers]) => ({
  id,
  name,
  emoji,
  l: { v: '5.7.0', fr: FR, ip: 0, op: OP, w: 512, h: 512, layers },
}));

const pack = {
  v: 1,
  id: 'tavi',
  name: 'Tavi',
  desc: 'Tavrin’s own bubble buddy, for every mood',
  author: 'Tavrin',
  icon: 'hi',
  stickers: STICKERS,
};

const folder = fileURLToPath(new URL('../ui/packs/', import.meta.url));
writeFileSync(`${folder}tavi.json`, JSON.stringify(pack));
writeFileSync(`${folder}index.json`, `${JSON.stringify(['tavi'])}\n`);
