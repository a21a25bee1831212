// Characters and props. A character adds its layers under a carrier and leaves its face to `face`;
// a prop is a list of groups drawn about (0, 0), about 100 units across.
import { C, caption, face, heart, star } from './art.js';
import { arc, ellipse, fill, group, inked, motion, painted, path, poly, rect, stroke, xy } from './lottie.js';

/** A body drawn by `shapes` with a face; `extra` layers are drawn behind the body (ears, tails). */
const simple =
  (shapes, faceAt = [256, 236], faceSize = 100, behind = () => []) =>
  (scene, parent, look, op) => {
    for (const layer of behind(look)) scene.add(layer.shapes, layer.ks ?? motion([0, 0]), parent);
    scene.add(shapes(look), motion([0, 0]), parent);
    face(scene, parent, { at: faceAt, size: faceSize, ...look }, op);
  };

const K = 0.5523 * 64;
const BLUSH = [1, 0.92, 0.94];
const bubblePath = poly([
  [150, 70, -K, 0, 0, 0],
  [362, 70, 0, 0, K, 0],
  [426, 134, 0, -K, 0, 0],
  [426, 354, 0, 0, 0, K],
  [362, 418, K, 0, 0, 0],
  [86, 418],
  [86, 134, 0, 0, 0, -K],
]);

export const CHARACTERS = {
  // The mascot: a blue chat bubble.
  tavi: simple(() => [
    inked(C.white, 16, arc([116, 150], [160, 104], -20)),
    painted(C.blue, bubblePath),
    group([bubblePath, fill(C.ink)], { at: [12, 16], o: 18 }),
  ]),
  // A round yellow speech balloon with a tail.
  kata: simple(
    () => [
      painted(C.yellow, ellipse(256, 230, 360, 300), poly(xy([150, 330, 110, 430, 230, 370]))),
      painted(C.orange, ellipse(262, 238, 360, 300), poly(xy([156, 338, 116, 438, 236, 378]))),
    ],
    [256, 200],
    95,
  ),
  // An orange cat's head with ears, stripes and whiskers.
  oyen: simple(
    () => [
      inked(
        C.ink,
        6,
        path(xy([120, 270, 40, 256])),
        path(xy([120, 290, 44, 300])),
        path(xy([392, 270, 472, 256])),
        path(xy([392, 290, 468, 300])),
      ),
      painted(C.cream, ellipse(256, 300, 180, 130)),
      inked(C.dark, 14, path(xy([256, 120, 256, 160])), path(xy([220, 124, 226, 156])), path(xy([292, 124, 286, 156]))),
      painted(C.orange, ellipse(256, 250, 330, 280)),
      painted(C.pink, poly(xy([150, 150, 140, 70, 210, 120])), poly(xy([362, 150, 372, 70, 302, 120]))),
      painted(C.orange, poly(xy([120, 180, 128, 40, 230, 120])), poly(xy([392, 180, 384, 40, 282, 120]))),
    ],
    [256, 236],
    90,
    () => [
      {
        shapes: [
          inked(
            C.orange,
            30,
            path([
              [380, 400, 0, 0, 60, 0],
              [450, 300, 0, 40],
            ]),
          ),
        ],
        ks: motion([380, 400], {
          turn: [-8, 8, -8, 8, -8].map((r, k) => [k * 30, r]),
        }),
      },
    ],
  ),
  // A woven green rice cake with its leaf ends.
  tupat: simple(
    () => [
      inked(
        C.green,
        8,
        path(xy([186, 190, 326, 330])),
        path(xy([326, 190, 186, 330])),
        path(xy([221, 155, 361, 295])),
        path(xy([291, 155, 151, 295])),
      ),
      group([rect(0, 0, 220, 220, 28), fill(C.leaf), stroke(C.green, 10)], { at: [256, 260], turn: 45 }),
      inked(
        C.leaf,
        18,
        path([
          [256, 110, 0, 0, -10, -40],
          [210, 40],
        ]),
        path([
          [256, 110, 0, 0, 20, -40],
          [300, 50],
        ]),
      ),
    ],
    [256, 262],
    80,
  ),
  // An oil lamp whose flame flickers above a gold bowl.
  pelita: (scene, parent, look, op) => {
    scene.add(
      [
        painted(
          C.orange,
          path(
            [
              [256, 60, 0, 0, 40, 50],
              [256, 190, 50, 0, -50, 0],
            ],
            true,
          ),
        ),
        painted(
          C.yellow,
          path(
            [
              [256, 100, 0, 0, 24, 40],
              [256, 180, 30, 0, -30, 0],
            ],
            true,
          ),
        ),
      ],
      motion([256, 190], {
        size: [
          [0, 100],
          [op / 4, [92, 112]],
          [op / 2, 100],
          [(3 * op) / 4, [106, 94]],
          [op, 100],
        ],
      }),
      parent,
    );
    scene.add(
      [
        painted(C.brown, rect(256, 430, 180, 24, 12)),
        painted(
          C.gold,
          path(
            [
              [90, 240],
              [422, 240, 0, 0, 0, 150],
              [256, 420, 120, 0, -120, 0],
            ],
            true,
          ),
        ),
        painted(C.dark, ellipse(256, 200, 30, 40)),
      ],
      motion([0, 0]),
      parent,
    );
    face(scene, parent, { at: [256, 280], size: 80, ...look }, op);
  },
  // A pink bunny with long ears.
  lulu: simple(
    () => [
      group([ellipse(256, 295, 300, 260), fill(BLUSH), stroke(C.pink, 8)]),
      painted(C.pink, ellipse(190, 140, 40, 150), ellipse(322, 140, 40, 150)),
      group([ellipse(190, 140, 70, 190), ellipse(322, 140, 70, 190), fill(BLUSH), stroke(C.pink, 8)]),
    ],
    [256, 287],
    85,
  ),
  // A football.
  bola: simple(
    () => [
      group([ellipse(256, 256, 330), fill(C.white), stroke(C.ink, 10)]),
      painted(
        C.ink,
        poly(xy([256, 96, 300, 120, 212, 120])),
        poly(xy([104, 300, 130, 340, 96, 240])),
        poly(xy([408, 300, 382, 340, 416, 240])),
      ),
    ],
    [256, 250],
    90,
  ),
  // A travel suitcase on wheels.
  koper: simple(
    () => [
      painted(C.ink, ellipse(180, 436, 30), ellipse(332, 436, 30)),
      painted(C.yellow, rect(256, 380, 300, 18, 0)),
      painted(C.teal, rect(256, 260, 320, 330, 40)),
      inked(C.ink, 14, path(xy([210, 100, 210, 60, 302, 60, 302, 100]))),
    ],
    [256, 250],
    90,
  ),
  // A laptop whose screen is its face.
  lepi: simple(
    () => [
      painted(C.grey, path(xy([60, 390, 452, 390, 480, 430, 32, 430]), true)),
      painted(C.cream, rect(256, 230, 300, 210, 14)),
      painted(C.ink, rect(256, 230, 340, 250, 26)),
    ],
    [256, 206],
    85,
  ),
  // A red book with its pages showing.
  buku: simple(
    () => [
      painted(C.gold, rect(256, 150, 200, 20, 6)),
      painted(C.dark, rect(120, 256, 26, 340, 8)),
      painted(C.red, rect(256, 256, 290, 340, 24)),
      painted(C.cream, rect(276, 268, 290, 330, 20)),
    ],
    [270, 240],
    85,
  ),
  // A golden fried tofu cube.
  tahu: simple(
    () => [
      painted(C.yellow, poly(xy([110, 150, 300, 150, 400, 110, 210, 110]))),
      painted(C.gold, rect(240, 280, 300, 300, 40)),
      painted(C.orange, rect(256, 290, 300, 300, 40)),
    ],
    [240, 270],
    85,
  ),
  // A cup of coffee with steam.
  kopi: (scene, parent, look, op) => {
    scene.add(
      [
        inked(
          C.grey,
          10,
          path([
            [210, 110, 0, 0, -20, -20],
            [220, 40, 20, 20],
          ]),
          path([
            [290, 110, 0, 0, -20, -20],
            [300, 40, 20, 20],
          ]),
        ),
      ],
      motion([256, 110], {
        o: [
          [0, 80],
          [op / 2, 20],
          [op, 80],
        ],
        move: [
          [0, [0, 0]],
          [op / 2, [0, -16]],
          [op, [0, 0]],
        ],
      }),
      parent,
    );
    scene.add(
      [
        painted(C.white, rect(256, 430, 340, 20, 10)),
        painted(C.dark, ellipse(256, 150, 250, 40)),
        inked(C.grey, 26, ellipse(400, 270, 90, 110)),
        group([path(xy([120, 150, 392, 150, 360, 420, 152, 420]), true), fill(C.white), stroke(C.grey, 8)]),
      ],
      motion([0, 0]),
      parent,
    );
    face(scene, parent, { at: [256, 260], size: 80, ...look }, op);
  },
  // A meatball in a bowl of soup.
  bakso: (scene, parent, look, op) => {
    scene.add(
      [
        painted(C.leaf, ellipse(130, 280, 70, 30)),
        painted(C.brown, ellipse(256, 220, 250, 230), ellipse(390, 270, 90)),
      ],
      motion([0, 0]),
      parent,
    );
    scene.add(
      [
        group([
          path(
            [
              [60, 290],
              [452, 290, 0, 0, 0, 120],
              [256, 450, 150, 0, -150, 0],
            ],
            true,
          ),
          fill(C.white),
          stroke(C.grey, 8),
        ]),
        inked(C.red, 10, arc([120, 340], [392, 340], 60)),
      ],
      motion([0, 0]),
      parent,
    );
    face(scene, parent, { at: [256, 180], size: 75, ...look }, op);
  },
  // A gold coin.
  receh: simple(
    () => [
      inked(C.orange, 10, ellipse(256, 250, 250)),
      painted(C.yellow, ellipse(256, 250, 320)),
      painted(C.orange, ellipse(268, 262, 330)),
    ],
    [256, 240],
    90,
  ),
};

/** A grey edge, so that white clothes show on a light chat and black ones on a dark chat. */
const OUTLINE = stroke(C.grey, 5);
const HAIR = path(
  [
    [170, 180, 0, 0, 0, -100],
    [342, 180, 0, -100, 0, 0],
  ],
  true,
);

// A person: head, hair, body and two arms that turn at the shoulders; headgear and clothes vary.
const SHOULDERS = { left: [186, 300], right: [326, 300] };
/** Arm angles (degrees) for each pose: [left, right] as keys over the animation or one value. */
export const POSES = {
  down: () => [10, -10],
  wave: (op) => [
    10,
    [
      [0, -140],
      [op / 4, -110],
      [op / 2, -150],
      [(3 * op) / 4, -110],
      [op, -140],
    ],
  ],
  up: (op) => [
    [
      [0, 150],
      [op / 2, 165],
      [op, 150],
    ],
    [
      [0, -150],
      [op / 2, -165],
      [op, -150],
    ],
  ],
  hips: () => [40, -40],
  salute: () => [10, -128],
  hold: () => [-40, 40],
  punch: (op) => [
    [
      [0, -60],
      [op / 2, -80],
      [op, -60],
    ],
    [
      [0, -100],
      [op / 4, -60],
      [op / 2, -100],
      [(3 * op) / 4, -60],
      [op, -100],
    ],
  ],
  dance: (op) => [
    [
      [0, 120],
      [op / 2, 60],
      [op, 120],
    ],
    [
      [0, -60],
      [op / 2, -120],
      [op, -60],
    ],
  ],
  hug: () => [-70, 70],
};
const HATS = {
  none: () => [],
  blangkon: (c) => [
    painted(
      c,
      path(
        [
          [176, 170, 0, 0, 0, -90],
          [336, 170, 0, -90, 0, 0],
        ],
        true,
      ),
    ),
    painted(c, ellipse(256, 140, 60, 40)),
  ],
  sanggul: (c) => [painted(c, ellipse(256, 100, 90, 70)), painted(C.gold, ellipse(256, 96, 40, 14))],
  udeng: (c) => [painted(c, poly(xy([176, 160, 336, 160, 320, 120, 280, 70, 256, 110, 192, 120])))],
  crown: () => [
    painted(C.gold, poly(xy([170, 150, 342, 150, 360, 40, 310, 90, 256, 20, 202, 90, 152, 40]))),
    painted(C.red, ellipse(256, 110, 24)),
  ],
  songkok: () => [painted(C.black, rect(256, 128, 170, 64, 8))],
  peci: () => [painted(C.black, rect(256, 130, 160, 50, 10))],
  suntiang: () => [
    painted(
      C.gold,
      path(
        [
          [150, 170, 0, 0, -20, -120],
          [362, 170, 20, -120, 0, 0],
        ],
        true,
      ),
    ),
    inked(
      C.yellow,
      8,
      ...[-60, -30, 0, 30, 60].map((a) =>
        path([
          [256, 170],
          [256 + a * 2.2, 40 + Math.abs(a)],
        ]),
      ),
    ),
  ],
  feathers: () => [
    painted(C.red, rect(256, 140, 170, 30, 10)),
    ...[-50, -20, 20, 50].map((a, n) =>
      group([painted(n % 2 ? C.black : C.white, ellipse(0, -60, 24, 120))], { at: [256 + a, 130], turn: a / 2 }),
    ),
  ],
  iket: (c) => [
    painted(c, poly(xy([174, 150, 338, 150, 330, 112, 256, 96, 182, 112]))),
    painted(c, poly(xy([330, 120, 370, 90, 360, 140]))),
  ],
  flower: () => [
    star(330, 120, 26, C.white),
    painted(C.yellow, ellipse(330, 120, 14)),
    painted(C.dark, ellipse(256, 110, 70, 40)),
  ],
  cap: (c) => [
    painted(
      c,
      path(
        [
          [176, 150, 0, 0, 0, -80],
          [336, 150, 0, -80, 0, 0],
        ],
        true,
      ),
    ),
    painted(c, rect(300, 150, 130, 16, 8)),
  ],
  band: (c) => [painted(c, rect(256, 140, 168, 22, 8))],
  bow: (c) => [painted(c, poly(xy([300, 100, 340, 80, 340, 130])), poly(xy([300, 100, 260, 80, 260, 130])))],
  party: (c) => [painted(C.yellow, ellipse(300, 30, 24)), painted(c, poly(xy([250, 130, 340, 110, 300, 34])))],
  toga: () => [
    painted(C.black, poly(xy([160, 110, 256, 80, 352, 110, 256, 140]))),
    inked(C.gold, 6, path(xy([340, 110, 350, 170]))),
  ],
};
const PATTERNS = {
  plain: () => [],
  batik: (c) => [
    ...[220, 256, 292].flatMap((x) =>
      [220, 260, 300].map((y) => group([ellipse(0, 0, 20, 20), stroke(c, 5)], { at: [x + (y % 40), y + 70] })),
    ),
  ],
  stripes: (c) => [
    inked(c, 10, path(xy([196, 330, 316, 330])), path(xy([190, 370, 322, 370])), path(xy([184, 410, 328, 410]))),
  ],
  sash: (c) => [inked(c, 22, path(xy([200, 290, 320, 420])))],
  buttons: (c) => [painted(c, ellipse(256, 320, 12), ellipse(256, 356, 12), ellipse(256, 392, 12))],
  heart: () => [heart(256, 350, 50, C.red)],
  bag: () => [
    inked(C.brown, 8, path(xy([200, 290, 330, 400]))),
    group([ellipse(330, 410, 70, 60), fill(C.tan), stroke(C.brown, 6)]),
  ],
  ulos: () => [
    inked(C.red, 16, path(xy([196, 290, 256, 360, 316, 290]))),
    inked(C.black, 6, path(xy([196, 300, 256, 370, 316, 300]))),
  ],
};

export function person(scene, parent, look, op) {
  const {
    skin = C.skin,
    hair = C.dark,
    shirt = C.blue,
    lower = C.ink,
    hat = 'none',
    hatColour = C.dark,
    pattern = 'plain',
    patternColour = C.gold,
    pose = 'down',
  } = look;
  const arms = POSES[pose](op);
  const arm = (side, angle) => {
    const [x, y] = SHOULDERS[side];
    scene.add(
      [painted(skin, ellipse(x, y + 116, 40)), group([rect(x, y + 50, 38, 120, 19), fill(shirt), OUTLINE])],
      motion([x, y], { turn: angle }),
      parent,
    );
  };
  arm('left', arms[0]);
  arm('right', arms[1]);
  scene.add(
    [
      painted(C.ink, rect(220, 446, 30, 30, 12), rect(292, 446, 30, 30, 12)),
      group([poly(xy([196, 380, 316, 380, 330, 440, 182, 440])), fill(lower), OUTLINE]),
    ],
    motion([0, 0]),
    parent,
  );
  scene.add(
    [
      ...PATTERNS[pattern](patternColour),
      group([path(xy([196, 290, 316, 290, 330, 400, 182, 400]), true), fill(shirt), OUTLINE]),
    ],
    motion([0, 0]),
    parent,
  );
  scene.add(
    [
      ...(HATS[hat]?.(hatColour) ?? []),
      group([HAIR, fill(hair), OUTLINE]),
      painted(skin, ellipse(256, 190, 170, 180)),
      painted(skin, rect(256, 280, 50, 30, 6)),
    ],
    motion([0, 0]),
    parent,
  );
  face(scene, parent, { at: [256, 196], size: 60, blush: true, ...look }, op);
}
CHARACTERS.person = person;

// Animals of the archipelago, each with its own head and marks.
const animal = (head, faceAt = [256, 250], faceSize = 85) => simple(head, faceAt, faceSize);
Object.assign(CHARACTERS, {
  komodo: animal(
    () => [
      painted(C.ink, ellipse(130, 250, 12), ellipse(160, 244, 12)),
      painted(C.yellow, ellipse(330, 220, 22), ellipse(380, 270, 18), ellipse(300, 320, 20)),
      painted([0.45, 0.58, 0.3], ellipse(256, 270, 420, 220)),
      painted(
        C.green,
        ...[300, 350, 400].map((x) =>
          poly([
            [x - 24, 180],
            [x, 140],
            [x + 24, 180],
          ]),
        ),
      ),
    ],
    [230, 250],
    85,
  ),
  orangutan: animal(
    () => [
      painted(C.cream, ellipse(256, 270, 220, 200)),
      painted(C.orange, ellipse(256, 240, 360, 320), ellipse(110, 240, 80), ellipse(402, 240, 80)),
    ],
    [256, 260],
    80,
  ),
  tarsius: animal(
    () => [
      painted(C.tan, ellipse(256, 280, 280, 240)),
      painted(C.pink, ellipse(130, 140, 60), ellipse(382, 140, 60)),
      painted(C.tan, ellipse(130, 140, 100), ellipse(382, 140, 100)),
    ],
    [256, 250],
    160,
  ),
  anoa: animal(
    () => [
      painted(C.grey, ellipse(256, 330, 120, 80)),
      painted(C.brown, ellipse(256, 260, 280, 300)),
      inked(C.grey, 18, path(xy([200, 140, 150, 60])), path(xy([312, 140, 362, 60]))),
    ],
    [256, 230],
    80,
  ),
  cendrawasih: animal(
    () => [
      painted(C.gold, poly(xy([256, 200, 40, 120, 60, 400])), poly(xy([256, 200, 472, 120, 452, 400]))),
      painted(C.brown, ellipse(256, 300, 200, 240)),
      painted(C.yellow, ellipse(256, 180, 180, 160)),
      painted(C.gold, poly(xy([246, 250, 266, 250, 256, 290]))),
      inked(
        C.ink,
        5,
        path([
          [220, 410, 0, 0, -40, 30],
          [160, 470],
        ]),
        path([
          [292, 410, 0, 0, 40, 30],
          [352, 470],
        ]),
      ),
    ],
    [256, 170],
    60,
  ),
  jalak: animal(
    () => [
      painted(C.yellow, poly(xy([236, 250, 276, 250, 256, 290]))),
      painted(C.blue, ellipse(208, 226, 64, 50), ellipse(304, 226, 64, 50)),
      group([ellipse(256, 250, 280, 300), fill(C.white), stroke(C.grey, 8)]),
      painted(C.black, ellipse(110, 320, 60, 120), ellipse(402, 320, 60, 120)),
      group([poly(xy([220, 120, 236, 40, 256, 100, 276, 40, 292, 120])), fill(C.white), stroke(C.grey, 6)]),
    ],
    [256, 220],
    75,
  ),
  badak: animal(
    () => [
      painted(C.cream, poly(xy([236, 200, 276, 200, 256, 100]))),
      painted(C.grey, ellipse(256, 270, 330, 280), ellipse(130, 150, 60, 80), ellipse(382, 150, 60, 80)),
    ],
    [256, 260],
    80,
  ),
  harimau: animal(
    () => [
      inked(
        C.black,
        12,
        path(xy([256, 120, 256, 170])),
        path(xy([120, 230, 160, 240])),
        path(xy([392, 230, 352, 240])),
        path(xy([130, 290, 164, 280])),
        path(xy([382, 290, 348, 280])),
      ),
      painted(C.white, ellipse(256, 310, 200, 130)),
      painted(C.orange, ellipse(256, 250, 320, 290), ellipse(140, 130, 80), ellipse(372, 130, 80)),
    ],
    [256, 236],
    85,
  ),
});

// Props, about 100 units across, drawn about (0, 0).
/** Lines with a white edge, to be seen on a dark chat too. */
const haloed = (colour, width, ...lines) => [inked(colour, width, ...lines), inked(C.white, width + 8, ...lines)];
const flagShapes = () => [
  inked(C.brown, 8, path(xy([-50, -60, -50, 80]))),
  painted(C.white, rect(0, -10, 100, 40)),
  painted(C.red, rect(0, -50, 100, 40)),
];
export const PROPS = {
  heart: () => [heart(0, 0, 90)],
  pinkHeart: () => [heart(0, 0, 80, C.pink)],
  broken: () => [inked(C.white, 8, path(xy([0, -20, -10, 10, 10, 30, 0, 54]))), heart(0, 0, 90)],
  star: () => [star(0, 0, 50)],
  sparkle: () => [star(0, 0, 40, C.yellow), star(50, -40, 20, C.yellow)],
  check: () => [inked(C.white, 14, path(xy([-24, 0, -6, 20, 26, -18]))), painted(C.green, ellipse(0, 0, 100))],
  drop: () => [
    painted(
      C.sky,
      path(
        [
          [0, -40, 0, 0, -10, 30],
          [0, 40, 30, 0, -30, 0],
          [0, -40, 10, 30],
        ],
        true,
      ),
    ),
  ],
  zzz: () => haloed(C.ink, 10, path(xy([-40, -40, 0, -40, -40, 0, 0, 0])), path(xy([10, 10, 40, 10, 10, 40, 40, 40]))),
  note: () => [
    painted(C.ink, ellipse(-20, 30, 40, 30), ellipse(30, 20, 40, 30)),
    ...haloed(C.ink, 10, path(xy([-2, 30, -2, -40, 48, -50, 48, 20]))),
    inked(C.white, 10, ellipse(-20, 30, 40, 30), ellipse(30, 20, 40, 30)),
  ],
  flag: flagShapes,
  fire: () => [
    painted(
      C.yellow,
      path(
        [
          [0, -10, 0, 0, 20, 20],
          [0, 50, 30, 0, -30, 0],
        ],
        true,
      ),
    ),
    painted(
      C.orange,
      path(
        [
          [0, -60, 0, 0, 40, 40],
          [0, 50, 50, 0, -50, 0],
        ],
        true,
      ),
    ),
  ],
  question: () => caption('?', { x: 0, y: 0, unit: 16, colour: C.purple }),
  bang: () => caption('!', { x: 0, y: 0, unit: 16, colour: C.red }),
  gift: () => [
    painted(C.gold, rect(0, 10, 20, 80), rect(0, -30, 100, 16)),
    painted(C.red, rect(0, 10, 90, 80, 8), rect(0, -30, 100, 20, 6)),
  ],
  rose: () => [
    inked(C.green, 8, path(xy([0, 0, 0, 80]))),
    painted(C.red, ellipse(0, -10, 50, 50)),
    painted(C.leaf, ellipse(16, 40, 30, 14)),
  ],
  flower: () => [
    painted(C.yellow, ellipse(0, 0, 30)),
    ...[0, 72, 144, 216, 288].map((a) => group([painted(C.pink, ellipse(0, -30, 34, 44))], { turn: a })),
  ],
  letter: () => [
    inked(C.red, 6, path(xy([-50, -32, 0, 10, 50, -32]))),
    heart(0, 10, 30),
    group([rect(0, 0, 100, 66, 6), fill(C.white), stroke(C.red, 5)]),
  ],
  ring: () => [painted(C.sky, poly(xy([-16, -46, 16, -46, 0, -26]))), inked(C.gold, 12, ellipse(0, 6, 70))],
  camera: () => [
    painted(C.white, ellipse(0, 6, 30)),
    painted(C.ink, ellipse(0, 6, 50), rect(0, 6, 110, 70, 12), rect(-30, -34, 30, 14, 4)),
  ],
  gamepad: () => [
    painted(C.white, rect(-28, 0, 10, 30), rect(-28, 0, 30, 10), ellipse(24, -6, 12), ellipse(36, 8, 12)),
    painted(C.purple, rect(0, 0, 120, 60, 28)),
  ],
  cake: () => [
    painted(C.gold, rect(0, -40, 6, 24)),
    painted(C.pink, rect(0, -10, 90, 20, 8)),
    painted(C.cream, rect(0, 20, 100, 50, 8)),
  ],
  chat: () => [
    painted(C.ink, ellipse(-24, 0, 12), ellipse(0, 0, 12), ellipse(24, 0, 12)),
    group([ellipse(0, 0, 100, 70), poly(xy([-30, 20, -46, 50, 0, 30])), fill(C.white), stroke(C.grey, 5)]),
  ],
  plane: () => [
    painted(
      C.sky,
      poly(xy([-50, 0, 50, -10, 60, 0, 50, 10])),
      poly(xy([0, -4, -20, -44, -4, -44, 24, -4])),
      poly(xy([0, 4, -20, 44, -4, 44, 24, 4])),
    ),
  ],
  pin: () => [
    painted(C.white, ellipse(0, -14, 30)),
    painted(
      C.red,
      path(
        [
          [0, 50],
          [-40, -14, 0, 30, 0, -40],
          [40, -14, 0, -40, 0, 30],
        ],
        true,
      ),
    ),
  ],
  sun: () => [
    painted(C.yellow, ellipse(0, 0, 60)),
    inked(
      C.gold,
      8,
      ...[0, 45, 90, 135, 180, 225, 270, 315].map((a) =>
        path([
          [Math.cos((a * Math.PI) / 180) * 40, Math.sin((a * Math.PI) / 180) * 40],
          [Math.cos((a * Math.PI) / 180) * 54, Math.sin((a * Math.PI) / 180) * 54],
        ]),
      ),
    ),
  ],
  moon: () => [
    painted(
      C.yellow,
      path(
        [
          [0, -50, 0, 0, -60, 10],
          [0, 50, -30, 0, 0, 0],
          [0, -50, 30, 40, 0, 0],
        ],
        true,
      ),
    ),
    star(40, -20, 12, C.yellow),
  ],
  bedug: () => [
    inked(C.brown, 8, path(xy([30, -50, 60, -70]))),
    painted(C.cream, ellipse(-50, 0, 30, 80)),
    painted(C.brown, rect(0, 0, 100, 80, 20)),
  ],
  mosque: () => [
    painted(C.gold, poly(xy([0, -70, -6, -56, 6, -56]))),
    painted(
      C.green,
      path(
        [
          [-40, -10, 0, 0, 0, -50],
          [40, -10, 0, -50, 0, 0],
        ],
        true,
      ),
      rect(0, 20, 100, 60),
      rect(-60, 0, 14, 100),
    ),
  ],
  envelope: () => [painted(C.gold, ellipse(0, 0, 24)), painted(C.green, rect(0, 0, 70, 100, 6))],
  handshake: () => [
    painted(C.skin, ellipse(-20, 0, 60, 40), ellipse(20, 0, 60, 40)),
    painted(C.blue, rect(-60, 0, 40, 40, 8)),
    painted(C.red, rect(60, 0, 40, 40, 8)),
  ],
  trophy: () => [
    painted(
      C.gold,
      rect(0, 50, 60, 14, 4),
      rect(0, 30, 14, 40),
      path(
        [
          [-40, -50],
          [40, -50],
          [30, 10, 0, 0, 0, 0],
          [0, 30, 20, 0, -20, 0],
          [-30, 10],
        ],
        true,
      ),
    ),
    inked(C.gold, 8, ellipse(-44, -20, 30), ellipse(44, -20, 30)),
  ],
  pole: () => [
    painted(C.red, rect(0, -100, 80, 16)),
    painted(C.gold, ellipse(-30, -120, 20), ellipse(30, -120, 20)),
    painted(C.brown, rect(0, 60, 20, 300, 8)),
  ],
  sack: () => [
    inked(C.brown, 6, path(xy([-40, -30, 40, -30]))),
    painted(C.tan, path(xy([-45, -40, 45, -40, 50, 50, -50, 50]), true)),
  ],
  kerupuk: () => [
    inked(C.grey, 4, path(xy([0, -60, 0, -34]))),
    painted(
      C.cream,
      poly(
        Array.from({ length: 16 }, (_, k) => [
          Math.cos((k * Math.PI) / 8) * (k % 2 ? 30 : 36),
          Math.sin((k * Math.PI) / 8) * (k % 2 ? 30 : 36),
        ]),
      ),
    ),
  ],
  rope: () => [
    inked(
      C.tan,
      14,
      path([
        [-120, 0, 0, 0, 40, 10],
        [120, 0, -40, 10, 0, 0],
      ]),
    ),
    painted(C.red, rect(0, 4, 14, 30)),
  ],
  marble: () => [
    painted(C.sky, ellipse(30, -14, 24)),
    inked(C.grey, 8, path(xy([-50, 10, 20, 0]))),
    painted(C.grey, ellipse(30, 0, 40, 20)),
  ],
  confetti: () => [
    painted(C.red, rect(-40, -20, 14, 24, 3)),
    painted(C.green, ellipse(30, -40, 16)),
    painted(C.gold, rect(20, 20, 24, 10, 3)),
    painted(C.sky, ellipse(-20, 30, 14)),
  ],
  plate: () => [group([ellipse(0, 0, 140, 50), fill(C.white), stroke(C.grey, 3)])],
  skewer: () => [
    painted(C.dark, ellipse(-20, 0, 30), ellipse(10, 0, 30), ellipse(40, 0, 30)),
    inked(C.tan, 6, path(xy([-60, 0, 70, 0]))),
  ],
  rice: () => [
    painted(C.white, ellipse(0, -4, 30, 26)),
    painted(C.yellow, ellipse(0, -6, 20)),
    painted(C.orange, ellipse(0, 0, 110, 50)),
    painted(C.white, ellipse(0, 14, 150, 40)),
  ],
  glass: () => [
    painted(C.leaf, ellipse(-10, 20, 14), ellipse(14, 30, 14), ellipse(0, 0, 14)),
    painted(C.cream, path(xy([-36, -40, 36, -40, 26, 50, -26, 50]), true)),
    inked(C.red, 6, path(xy([10, -40, 30, -80]))),
  ],
  fritter: () => [
    painted(C.gold, ellipse(-24, 10, 60, 44), ellipse(24, 0, 60, 44)),
    painted(C.orange, ellipse(0, -20, 60, 44)),
  ],
  pempek: () => [
    painted(C.dark, ellipse(40, 10, 50, 30)),
    painted(
      C.cream,
      path(
        [
          [-50, 20, 0, 0, 0, -70],
          [30, 20, 0, -70, 0, 0],
        ],
        true,
      ),
    ),
  ],
  martabak: () => [
    inked(C.dark, 4, path(xy([-40, 0, 40, 0])), path(xy([0, -30, 0, 30]))),
    painted(C.gold, rect(0, 0, 100, 70, 10)),
  ],
  bowlRed: () => [
    painted(C.red, ellipse(0, -12, 100, 30)),
    painted(
      C.white,
      path(
        [
          [-55, -10],
          [55, -10, 0, 0, 0, 50],
          [0, 40, 40, 0, -40, 0],
        ],
        true,
      ),
    ),
  ],
  wayang: () => [
    inked(C.brown, 6, path(xy([0, 40, 0, 90])), path(xy([-20, 0, -50, 60]))),
    painted(
      C.black,
      ellipse(0, -56, 30, 36),
      poly(xy([-10, -40, 14, -40, 24, 40, -24, 40])),
      poly(xy([0, -74, 20, -100, 6, -70])),
    ),
  ],
  gong: () => [
    inked(C.brown, 10, path(xy([-60, 60, -60, -60, 60, -60, 60, 60]))),
    painted(C.gold, ellipse(0, 0, 90), ellipse(0, 0, 30)),
    inked(C.orange, 4, ellipse(0, 0, 30)),
  ],
  angklung: () => [
    inked(C.brown, 8, path(xy([-50, -50, 50, -50])), path(xy([-50, 40, 50, 40]))),
    painted(C.tan, rect(-30, -10, 16, 110, 6), rect(0, -20, 16, 130, 6), rect(30, 0, 16, 90, 6)),
  ],
  reog: () => [
    painted(C.red, ellipse(0, 20, 60, 50)),
    ...[-60, -30, 0, 30, 60].map((a) =>
      group([painted(C.sky, ellipse(0, -70, 30)), painted(C.green, ellipse(0, -50, 30, 90))], { turn: a }),
    ),
  ],
  plateDance: () => [painted(C.white, ellipse(0, 0, 70, 24)), painted(C.sky, ellipse(0, 0, 40, 12))],
  bull: () => [
    painted(C.white, ellipse(-70, -24, 10)),
    inked(
      C.cream,
      7,
      path([
        [-60, -38, 0, 0, -10, -10],
        [-80, -56],
      ]),
      path([
        [-48, -38, 0, 0, 10, -10],
        [-40, -58],
      ]),
    ),
    painted(C.red, rect(-50, -8, 10, 30)),
    painted(C.brown, ellipse(0, 0, 120, 60), ellipse(-60, -20, 44, 40)),
    inked(
      C.brown,
      10,
      path(xy([-36, 20, -44, 50])),
      path(xy([-16, 20, -10, 50])),
      path(xy([24, 20, 16, 50])),
      path(xy([40, 20, 50, 50])),
      path([
        [56, -6, 0, 0, 10, 10],
        [66, 30],
      ]),
    ),
  ],
  kite: () => [
    inked(C.ink, 3, path(xy([0, 60, 20, 90, 0, 120]))),
    inked(C.ink, 3, path(xy([0, -60, 0, 60])), path(xy([-50, 0, 50, 0]))),
    painted(C.red, poly(xy([0, -60, 50, 0, 0, 60, -50, 0]))),
  ],
  congklak: () => [
    painted(C.dark, ...[-50, -25, 0, 25, 50].map((x) => ellipse(x, 0, 18))),
    painted(C.tan, rect(0, 0, 140, 40, 20)),
  ],
  stilts: () => [
    inked(
      C.brown,
      12,
      path(xy([-30, -80, -30, 90])),
      path(xy([30, -80, 30, 90])),
      path(xy([-40, 40, -20, 40])),
      path(xy([20, 40, 40, 40])),
    ),
  ],
  fan: () => [...[-50, -25, 0, 25, 50].map((a) => group([painted(C.red, ellipse(0, -40, 20, 70))], { turn: a }))],
  cheers: () => [
    painted(C.dark, rect(-30, 6, 40, 46, 6), rect(30, 6, 40, 46, 6)),
    painted(C.white, rect(-30, 0, 48, 60, 8), rect(30, 0, 48, 60, 8)),
  ],
  laptopIdea: () => [painted(C.yellow, ellipse(0, -10, 70)), painted(C.grey, rect(0, 34, 30, 20, 4))],
  clock: () => [
    inked(C.ink, 8, path(xy([0, -24, 0, 0, 18, 10]))),
    group([ellipse(0, 0, 90), fill(C.white), stroke(C.red, 10)]),
  ],
  wifi: () => [
    inked(C.grey, 10, arc([-40, 0], [40, 0], -40), arc([-24, 20], [24, 20], -24)),
    painted(C.grey, ellipse(0, 40, 14)),
  ],
  hat: () => [
    painted(C.black, poly(xy([-60, -10, 0, -36, 60, -10, 0, 16]))),
    inked(C.gold, 5, path(xy([50, -10, 56, 30]))),
  ],
  pencil: () => [
    painted(C.gold, poly(xy([-50, 10, 40, -30, 50, -10, -40, 30]))),
    painted(C.ink, poly(xy([50, -10, 40, -30, 64, -28]))),
  ],
  thumb: () => [
    painted(C.skin, rect(0, 10, 60, 50, 14), rect(-10, -24, 22, 50, 11)),
    painted(C.blue, rect(-40, 14, 20, 54, 6)),
  ],
  cloud: () => [painted(C.grey, ellipse(-30, 0, 60, 50), ellipse(10, -14, 70, 60), ellipse(40, 6, 50, 40))],
  sweat: () => [
    painted(
      C.sky,
      path(
        [
          [0, -30, 0, 0, -8, 24],
          [0, 30, 22, 0, -22, 0],
          [0, -30, 8, 24],
        ],
        true,
      ),
    ),
  ],
  selfie: () => [painted(C.sky, rect(0, 0, 40, 60, 6)), painted(C.ink, rect(0, 0, 50, 84, 10))],
  bed: () => [painted(C.white, ellipse(-40, -10, 50, 30)), painted(C.sky, rect(0, 10, 140, 40, 14))],
  phone: () => [
    heart(0, -4, 30, C.red),
    painted(C.white, rect(0, 0, 40, 64, 4)),
    painted(C.ink, rect(0, 0, 52, 88, 10)),
  ],
  shield: () => [
    inked(C.white, 10, path(xy([-18, 0, -4, 14, 20, -14]))),
    painted(
      C.green,
      path(
        [
          [-40, -40],
          [40, -40],
          [40, 0, 0, 0, 0, 40],
          [0, 50, 30, 0, -30, 0],
          [-40, 0, 0, 40, 0, 0],
        ],
        true,
      ),
    ),
  ],
  skip: () => [
    painted(C.white, poly(xy([-36, -30, 0, 0, -36, 30])), poly(xy([0, -30, 36, 0, 0, 30]))),
    painted(C.blue, ellipse(0, 0, 100)),
  ],
  eye: () => [painted(C.ink, ellipse(0, 0, 30)), group([ellipse(0, 0, 90, 56), fill(C.white), stroke(C.ink, 6)])],
  cloudRain: () => [
    painted(C.sky, ellipse(-20, 40, 10, 20), ellipse(20, 50, 10, 20)),
    painted(C.grey, ellipse(-20, 0, 60, 44), ellipse(16, -10, 60, 54)),
  ],
  palm: () => [
    painted(C.leaf, ellipse(-30, -60, 70, 20), ellipse(30, -60, 70, 20), ellipse(0, -70, 20, 60)),
    painted(C.brown, rect(0, 10, 16, 140, 6)),
  ],
  balloon: () => [inked(C.grey, 3, path(xy([0, 40, 0, 100]))), painted(C.red, ellipse(0, 0, 70, 84))],
  bubble: () => [painted(C.white, ellipse(0, 0, 80, 60))],
  bamboo: () => [inked(C.green, 4, path(xy([-10, -20, 10, -20]))), painted(C.leaf, rect(0, 0, 24, 140, 6))],
};
Object.assign(PROPS, {
  hand: (c = C.blue) => [painted(c, rect(0, -30, 44, 90, 22))],
  paw: () => [
    painted(C.pink, ellipse(0, -36, 16), ellipse(-16, -50, 12), ellipse(16, -50, 12)),
    painted(C.orange, rect(0, -30, 60, 90, 30)),
  ],
  arrow: () => [inked(C.blue, 16, path(xy([-50, 0, 40, 0])), path(xy([10, -30, 40, 0, 10, 30])))],
  no: () => [
    inked(C.white, 14, path(xy([-20, -20, 20, 20])), path(xy([20, -20, -20, 20]))),
    painted(C.red, ellipse(0, 0, 100)),
  ],
  fish: () => [
    painted(C.ink, ellipse(-26, -4, 10)),
    painted(C.sky, ellipse(-6, 0, 90, 50), poly(xy([30, 0, 60, -26, 60, 26]))),
  ],
  lines: () => [
    inked(C.grey, 10, path(xy([-50, -30, 30, -30])), path(xy([-60, 0, 40, 0])), path(xy([-50, 30, 30, 30]))),
  ],
  headband: () => [painted(C.red, rect(0, 0, 300, 30, 10), poly(xy([140, 0, 190, -20, 180, 30])))],
  tv: () => [
    painted(C.leaf, rect(0, 10, 80, 40)),
    painted(C.ink, rect(0, 0, 120, 86, 10)),
    inked(C.ink, 6, path(xy([-20, -60, 0, -43, 20, -60]))),
  ],
  arms: (c = C.white) =>
    [-1, 1].map((side) =>
      group([rect(0, 0, 150, 44, 22), fill(c), stroke(C.ink, 4, 30)], { at: [side * 44, side * 6], turn: side * -20 }),
    ),
  rendang: () => [
    painted(C.orange, ellipse(-34, 20, 40, 20)),
    painted(C.dark, ellipse(-24, 0, 60, 44), ellipse(26, 6, 56, 40), ellipse(0, -24, 56, 40)),
  ],
});
