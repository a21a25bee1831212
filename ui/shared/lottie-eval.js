// A small evaluator for the subset of Lottie that sticker packs use: null and shape layers with parents, groups,
// paths, ellipses, rectangles, fills and strokes, with keyframes and easing. Anything else is skipped.

const MAX_PARENT_DEPTH = 16;
const HANDLE = 0.5523;
const INVISIBLE = 0.001;

/** @typedef {[number, number, number, number, number, number]} Matrix */
/** @typedef {{d: string, f?: string, s?: string, w?: number, o: number}} PathEntry */

/** @param {Matrix} a @param {Matrix} b a · b */
const multiply = (a, b) =>
  /** @type {Matrix} */ ([
    a[0] * b[0] + a[2] * b[1],
    a[1] * b[0] + a[3] * b[1],
    a[0] * b[2] + a[2] * b[3],
    a[1] * b[2] + a[3] * b[3],
    a[0] * b[4] + a[2] * b[5] + a[4],
    a[1] * b[4] + a[3] * b[5] + a[5],
  ]);

/** The cubic Bézier easing of CSS from (0, 0) to (1, 1). @param {number} x @param {number} ox @param {number} oy @param {number} ix @param {number} iy */
function ease(x, ox, oy, ix, iy) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const bez = (/** @type {number} */ u, /** @type {number} */ p1, /** @type {number} */ p2) =>
    3 * (1 - u) * (1 - u) * u * p1 + 3 * (1 - u) * u * u * p2 + u * u * u;
  const slope = (/** @type {number} */ u, /** @type {number} */ p1, /** @type {number} */ p2) =>
    3 * (1 - u) * (1 - u) * p1 + 6 * (1 - u) * u * (p2 - p1) + 3 * u * u * (1 - p2);
  let u = x;
  for (let step = 0; step < 6; step += 1) {
    const error = bez(u, ox, ix) - x;
    if (Math.abs(error) < 0.0001) break;
    const d = slope(u, ox, ix);
    if (Math.abs(d) < 0.000001) break;
    u -= error / d;
  }
  if (u < 0 || u > 1 || Math.abs(bez(u, ox, ix) - x) > 0.001) {
    let [low, high] = [0, 1];
    for (let step = 0; step < 20; step += 1) {
      u = (low + high) / 2;
      if (bez(u, ox, ix) < x) low = u;
      else high = u;
    }
  }
  return bez(u, oy, iy);
}

/** A one-element array of a shape or a number stands for that value. @param {any} value */
function unwrap(value) {
  if (Array.isArray(value) && value.length === 1 && (typeof value[0] === 'number' || (value[0] && value[0].v)))
    return value[0];
  return value;
}

const first = (/** @type {any} */ value) => (Array.isArray(value) ? Number(value[0]) : Number(value));

/** @param {any} from @param {any} to @param {number} x @returns {any} */
function mix(from, to, x) {
  if (typeof from === 'number') return typeof to === 'number' ? from + (to - from) * x : from;
  if (Array.isArray(from))
    return from.map((/** @type {any} */ value, /** @type {number} */ at) =>
      Array.isArray(to) && at < to.length ? mix(value, to[at], x) : value,
    );
  if (from && typeof from === 'object' && Array.isArray(from.v)) {
    const points = (/** @type {string} */ key) => /** @type {any} */ mix(from[key] ?? [], to?.[key] ?? [], x);
    return { c: from.c, v: points('v'), i: points('i'), o: points('o') };
  }
  return from;
}

/** A property's value at time t. @param {any} property @param {number} t */
export function val(property, t) {
  if (!property || typeof property !== 'object') return undefined;
  if (!property.a) return property.k;
  const keys = property.k;
  if (!Array.isArray(keys) || keys.length === 0) return undefined;
  if (t <= keys[0].t) return unwrap(keys[0].s);
  for (let j = 0; j < keys.length - 1; j += 1) {
    const key = keys[j];
    const next = keys[j + 1];
    if (t >= next.t) continue;
    const from = unwrap(key.s);
    const to = unwrap(key.e !== undefined ? key.e : next.s);
    if (key.h === 1 || to === undefined) return from;
    let x = (t - key.t) / Math.max(0.000001, next.t - key.t);
    if (key.o && key.i) x = ease(x, first(key.o.x), first(key.o.y), first(key.i.x), first(key.i.y));
    return mix(from, to, x);
  }
  const last = keys[keys.length - 1];
  if (last.s !== undefined) return unwrap(last.s);
  const previous = keys[keys.length - 2];
  return unwrap(previous?.e ?? previous?.s);
}

const pair = (/** @type {any} */ value, /** @type {[number, number]} */ otherwise) =>
  Array.isArray(value) ? /** @type {[number, number]} */ ([Number(value[0]) || 0, Number(value[1]) || 0]) : otherwise;

/** The matrix and opacity of a transform at t. @param {any} ks @param {number} t */
export function transformAt(ks, t) {
  const p = ks?.p?.s ? [Number(val(ks.p.x, t)) || 0, Number(val(ks.p.y, t)) || 0] : pair(val(ks?.p, t), [0, 0]);
  const a = pair(val(ks?.a, t), [0, 0]);
  const s = pair(val(ks?.s, t), [100, 100]);
  const r = ((Number(val(ks?.r, t)) || 0) * Math.PI) / 180;
  const o = val(ks?.o, t);
  const [sx, sy] = [s[0] / 100, s[1] / 100];
  const [c, sin] = [Math.cos(r), Math.sin(r)];
  const m = [c * sx, sin * sx, -sin * sy, c * sy];
  /** @type {Matrix} */
  const matrix = [m[0], m[1], m[2], m[3], p[0] - (m[0] * a[0] + m[2] * a[1]), p[1] - (m[1] * a[0] + m[3] * a[1])];
  return { matrix, opacity: o === undefined ? 1 : Number(o) / 100 };
}

/** A fill's or stroke's opacity in percent; absent means full. @param {unknown} value */
const opacityOf = (value) => (value === undefined ? 100 : Number(value) || 0);

const point = (/** @type {Matrix} */ m, /** @type {number} */ x, /** @type {number} */ y) =>
  `${(m[0] * x + m[2] * y + m[4]).toFixed(1)} ${(m[1] * x + m[3] * y + m[5]).toFixed(1)}`;

/** @param {{c?: boolean, v: number[][], i?: number[][], o?: number[][]}} shape @param {Matrix} m */
function pathData(shape, m) {
  const { v } = shape;
  if (!Array.isArray(v) || v.length === 0) return '';
  const ins = shape.i ?? [];
  const outs = shape.o ?? [];
  const at = (/** @type {number[][]} */ list, /** @type {number} */ k) => list[k] ?? [0, 0];
  let d = `M${point(m, v[0][0], v[0][1])}`;
  const segment = (/** @type {number} */ from, /** @type {number} */ to) => {
    const [a, b] = [v[from], v[to]];
    const out = at(outs, from);
    const inn = at(ins, to);
    d += `C${point(m, a[0] + out[0], a[1] + out[1])} ${point(m, b[0] + inn[0], b[1] + inn[1])} ${point(m, b[0], b[1])}`;
  };
  for (let k = 0; k < v.length - 1; k += 1) segment(k, k + 1);
  if (shape.c) {
    segment(v.length - 1, 0);
    d += 'Z';
  }
  return d;
}

/** @param {number[]} centre @param {number[]} size */
function ellipse(centre, size) {
  const [cx, cy] = centre;
  const [rx, ry] = [size[0] / 2, size[1] / 2];
  const [hx, hy] = [rx * HANDLE, ry * HANDLE];
  return {
    c: true,
    v: [
      [cx, cy - ry],
      [cx + rx, cy],
      [cx, cy + ry],
      [cx - rx, cy],
    ],
    i: [
      [-hx, 0],
      [0, -hy],
      [hx, 0],
      [0, hy],
    ],
    o: [
      [hx, 0],
      [0, hy],
      [-hx, 0],
      [0, -hy],
    ],
  };
}

/** @param {number[]} centre @param {number[]} size @param {number} radius */
function rectangle(centre, size, radius) {
  const [w, h] = [size[0] / 2, size[1] / 2];
  const [cx, cy] = centre;
  const r = Math.max(0, Math.min(radius || 0, w, h));
  const k = r * HANDLE;
  const [l, t, rt, b] = [cx - w, cy - h, cx + w, cy + h];
  return {
    c: true,
    v: [
      [rt - r, t],
      [rt, t + r],
      [rt, b - r],
      [rt - r, b],
      [l + r, b],
      [l, b - r],
      [l, t + r],
      [l + r, t],
    ],
    i: [
      [-k, 0],
      [0, -k],
      [0, 0],
      [k, 0],
      [0, 0],
      [0, k],
      [0, 0],
      [-k, 0],
    ].map((h2, n) => (n % 2 ? h2 : [0, 0])),
    o: [
      [k, 0],
      [0, 0],
      [0, k],
      [0, 0],
      [-k, 0],
      [0, 0],
      [0, -k],
      [0, 0],
    ].map((h2, n) => (n % 2 ? [0, 0] : h2)),
  };
}

/** @param {any} colour */
function hex(colour) {
  const parts = Array.isArray(colour) ? colour : [0, 0, 0];
  return `#${[0, 1, 2]
    .map((at) =>
      Math.min(255, Math.max(0, Math.round((Number(parts[at]) || 0) * 255)))
        .toString(16)
        .padStart(2, '0'),
    )
    .join('')}`;
}

/**
 * @param {any[]} items @param {Matrix} matrix @param {number} opacity @param {number} t @param {PathEntry[]} out
 * @param {boolean} [layerLevel] a layer's own top-level group: its "tr" items count for nothing
 */
function drawGroup(items, matrix, opacity, t, out, layerLevel = false) {
  const own = layerLevel ? undefined : items.find((item) => item?.ty === 'tr');
  let m = matrix;
  let o = opacity;
  if (own) {
    const { matrix: local, opacity: alpha } = transformAt(own, t);
    m = multiply(matrix, local);
    o *= alpha;
  }
  if (o <= INVISIBLE) return;
  const shapes = [];
  let fill;
  let stroke;
  const groups = [];
  for (const item of items) {
    if (!item || item.hd) continue;
    if (item.ty === 'sh') {
      const shape = val(item.ks, t);
      if (shape && Array.isArray(shape.v)) shapes.push(shape);
    } else if (item.ty === 'el') {
      shapes.push(ellipse(pair(val(item.p, t), [0, 0]), pair(val(item.s, t), [0, 0])));
    } else if (item.ty === 'rc') {
      shapes.push(rectangle(pair(val(item.p, t), [0, 0]), pair(val(item.s, t), [0, 0]), Number(val(item.r, t)) || 0));
    } else if (item.ty === 'fl') {
      fill ??= item;
    } else if (item.ty === 'st') {
      stroke ??= item;
    } else if (item.ty === 'gr' && Array.isArray(item.it)) {
      groups.push(item);
    }
  }
  for (let at = groups.length - 1; at >= 0; at -= 1) drawGroup(groups[at].it, m, o, t, out);
  if (shapes.length === 0 || (!fill && !stroke)) return;
  const d = shapes.map((shape) => pathData(shape, m)).join('');
  if (fill) out.push({ d, f: hex(val(fill.c, t)), o: (o * opacityOf(val(fill.o, t))) / 100 });
  if (stroke) {
    const scale = Math.sqrt(Math.abs(m[0] * m[3] - m[1] * m[2]));
    const w = Math.max(0.5, (Number(val(stroke.w, t)) || 0) * scale);
    out.push({ d, s: hex(val(stroke.c, t)), w, o: (o * opacityOf(val(stroke.o, t))) / 100 });
  }
}

/**
 * The paths of an animation at Lottie time t, the bottom one first.
 * @param {any} l @param {number} t
 * @returns {PathEntry[]}
 */
export function renderFrame(l, t) {
  const layers = Array.isArray(l?.layers) ? l.layers : [];
  const byIndex = new Map(layers.map((/** @type {any} */ layer) => [layer?.ind, layer]));
  /** @type {Map<any, Matrix>} */
  const worlds = new Map();
  /** @param {any} layer @param {number} depth @returns {Matrix} */
  const world = (layer, depth) => {
    if (worlds.has(layer)) return /** @type {Matrix} */ (worlds.get(layer));
    const own = transformAt(layer.ks, t).matrix;
    const parent = layer.parent !== undefined ? byIndex.get(layer.parent) : undefined;
    const result = parent && depth < MAX_PARENT_DEPTH ? multiply(world(parent, depth + 1), own) : own;
    if (depth === 0) worlds.set(layer, result);
    return result;
  };
  /** @type {PathEntry[]} */
  const out = [];
  for (let at = layers.length - 1; at >= 0; at -= 1) {
    const layer = layers[at];
    if (!layer || layer.ty !== 4 || layer.hd) continue;
    if (t < (layer.ip ?? 0) || (layer.op !== undefined && t >= layer.op)) continue;
    const alpha = layer.ks?.o === undefined ? 1 : Number(val(layer.ks.o, t)) / 100;
    if (!(alpha > INVISIBLE)) continue;
    drawGroup(Array.isArray(layer.shapes) ? layer.shapes : [], world(layer, 0), alpha, t, out, true);
  }
  return out;
}

/** Display frames at 30 a second. @param {any} l */
export const frameCount = (l) => Math.max(1, Math.floor(((l.op - (l.ip ?? 0)) / l.fr) * 30));

/** The Lottie time of display frame k. @param {any} l @param {number} k */
export const frameTime = (l, k) => Math.min(l.op - 1, (k * l.fr) / 30 + (l.ip ?? 0));

/** The frame shown while a sticker rests. @param {any} l */
export const stillFrame = (l) => Math.floor(frameCount(l) * 0.45);
