// The few Lottie pieces that our stickers are made of: static and eased values, shapes, groups and layers.
// Scenes are built from the back to the front and turned into an animation of 512 × 512 units at 60 frames a second.

export const FR = 60;

export const still = (k) => ({ a: 0, k });
const ease = { o: { x: [0.42], y: [0] }, i: { x: [0.58], y: [1] } };
const wrap = (s) => (Array.isArray(s) ? s : [s]);
/** Keyframes [frame, value] with a soft ease between them. */
export const moving = (keys) => ({ a: 1, k: keys.map(([t, s]) => ({ t, s: wrap(s), ...ease })) });
/** A value that is still when given one key, else eased through the keys. */
export const value = (keys) => (keys.length === 1 ? still(keys[0][1]) : moving(keys));

export const fill = (c, o = 100) => ({ ty: 'fl', c: still([...c, 1]), o: still(o) });
export const stroke = (c, w, o = 100) => ({ ty: 'st', c: still([...c, 1]), o: still(o), w: still(w) });
export const ellipse = (x, y, w, h = w) => ({ ty: 'el', p: still([x, y]), s: still([w, h]) });
export const rect = (x, y, w, h, r = 0) => ({ ty: 'rc', p: still([x, y]), s: still([w, h]), r: still(r) });
/** A path through points [x, y] or [x, y, inX, inY, outX, outY] (tangents relative to the point). */
export const path = (points, closed = false) => ({
  ty: 'sh',
  ks: still({
    c: closed,
    v: points.map(([x, y]) => [x, y]),
    i: points.map(([, , ix = 0, iy = 0]) => [ix, iy]),
    o: points.map(([, , , , ox = 0, oy = 0]) => [ox, oy]),
  }),
});
export const poly = (points) => path(points, true);
/** Points from a flat list of coordinates: x, y, x, y ... */
export const xy = (flat) => Array.from({ length: flat.length / 2 }, (_, k) => [flat[2 * k], flat[2 * k + 1]]);
/** A curve from a to b whose middle is pulled by `bend` (negative: up). */
export const arc = ([ax, ay], [bx, by], bend) =>
  path([
    [ax, ay, 0, 0, (bx - ax) / 3, bend],
    [bx, by, -(bx - ax) / 3, bend],
  ]);
/** A group with its own transform: `at` moves it, `turn` turns it about its origin, `size` scales it. */
export const group = (items, { at = [0, 0], turn = 0, size = 100, o = 100 } = {}) => ({
  ty: 'gr',
  it: [
    ...items,
    {
      ty: 'tr',
      p: still(at),
      a: still([0, 0]),
      s: still(Array.isArray(size) ? size : [size, size]),
      r: still(turn),
      o: still(o),
    },
  ],
});
export const painted = (colour, ...shapes) => group([...shapes, fill(colour)]);
export const inked = (colour, width, ...shapes) => group([...shapes, stroke(colour, width)]);

/**
 * A transform about a pivot. Each of `move` ([dx, dy]), `turn` (degrees), `size` (percent, one number or [x, y])
 * and `o` is a list of [frame, value] keys or a single value.
 */
export function motion(pivot, { move = [0, 0], turn = 0, size = 100, o = 100 } = {}) {
  const keys = (v) => (Array.isArray(v) && Array.isArray(v[0]) ? v : [[0, v]]);
  const spread = (s) => (Array.isArray(s) ? s : [s, s]);
  return {
    a: still(pivot),
    p: value(keys(move).map(([t, [dx, dy]]) => [t, [pivot[0] + dx, pivot[1] + dy]])),
    s: value(keys(size).map(([t, s]) => [t, spread(s)])),
    r: value(keys(turn)),
    o: value(keys(o)),
  };
}

/** A scene: layers added from the back to the front, optionally carried by a moving null layer. */
export class Scene {
  layers = [];
  next = 1;
  constructor(op) {
    this.op = op;
  }
  /** A null layer that moves the layers given it as their parent. */
  carrier(ks, parent) {
    const ind = this.next++;
    this.layers.push({ ty: 3, ind, ...(parent ? { parent } : {}), ip: 0, op: this.op, ks });
    return ind;
  }
  /** A shape layer of groups; `ks` from `motion`, `parent` a carrier. */
  add(shapes, ks = motion([0, 0]), parent) {
    const ind = this.next++;
    this.layers.push({ ty: 4, ind, ...(parent ? { parent } : {}), ip: 0, op: this.op, ks, shapes });
    return ind;
  }
  /** The animation, its first layer in front. */
  animation() {
    return { v: '5.7.0', fr: FR, ip: 0, op: this.op, w: 512, h: 512, layers: [...this.layers].reverse() };
  }
}
