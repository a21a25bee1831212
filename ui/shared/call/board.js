// The shared whiteboard of a meeting and the pen on a presented screen: strokes that every copy merges alike.

import { isText } from '../values.js';

const STAMP_MAX = 2 ** 40;
const STAMP_AHEAD_MAX = 1_000_000;
const POINTS_MAX = 4000;

/** @param {number} c @param {string} author @param {{c: number, author: string}} than */
const after = (c, author, than) => c > than.c || (c === than.c && author > than.author);

/**
 * The whiteboard: strokes merged from operations in any order, redelivered or not, to the same picture on every copy.
 * @typedef {{id: string, author: string, c: number, col: string, w: number, layer: string, pts: number[]}} Stroke
 */
export class Board {
  clock = 0;
  /** @type {Map<string, Stroke>} */
  added = new Map();
  /** @type {Set<string>} */
  deleted = new Set();
  /** @type {Record<string, {c: number, author: string}>} */
  clears = { wb: { c: -1, author: '' }, ann: { c: -1, author: '' } };

  /**
   * @param {string} author
   * @param {Record<string, any>} op
   * @param {{host?: boolean}} [rights] when given, what the author may do
   * @returns {boolean} whether the op was applied
   */
  apply(author, op, rights) {
    const c = op?.c;
    if (!Number.isInteger(c) || c < 0 || c > STAMP_MAX) return false;
    if (this.clock > 0 && c > this.clock + STAMP_AHEAD_MAX) return false;
    if (rights) {
      if (op.o === 'clear' && !rights.host) return false;
      if (op.o === 'del' && !rights.host && this.added.get(op.id)?.author !== author) return false;
    }
    if (op.o === 'add') {
      const pts = Array.isArray(op.pts) ? op.pts : null;
      const shaped =
        isText(op.id, 64) &&
        isText(op.col, 16) &&
        Number.isFinite(op.w) &&
        (op.layer === 'wb' || op.layer === 'ann') &&
        pts !== null &&
        pts.length <= POINTS_MAX &&
        pts.every((n) => Number.isFinite(n));
      if (!shaped) return false;
      this.clock = Math.max(this.clock, c);
      if (!this.added.has(op.id))
        this.added.set(op.id, { id: op.id, author, c, col: op.col, w: op.w, layer: op.layer, pts });
      return true;
    }
    if (op.o === 'del' && isText(op.id, 64)) {
      this.clock = Math.max(this.clock, c);
      this.deleted.add(op.id);
      return true;
    }
    if (op.o === 'clear' && Object.hasOwn(this.clears, op.layer)) {
      this.clock = Math.max(this.clock, c);
      if (after(c, author, this.clears[op.layer])) this.clears[op.layer] = { c, author };
      return true;
    }
    return false;
  }

  /** The stamp of a new local op. */
  next() {
    this.clock += 1;
    return this.clock;
  }

  /** @param {string} layer */
  strokes(layer) {
    const clear = this.clears[layer] ?? { c: -1, author: '' };
    return [...this.added.values()]
      .filter((one) => one.layer === layer && !this.deleted.has(one.id) && after(one.c, one.author, clear))
      .sort(
        (a, b) =>
          a.c - b.c || (a.author < b.author ? -1 : a.author > b.author ? 1 : a.id < b.id ? -1 : a.id > b.id ? 1 : 0),
      );
  }
}
