// The shared whiteboard of a meeting and the pen on a presented screen: strokes that every copy merges alike.

import { isText } from '../values.js';

const STAMP_MAX = 2 ** 40;
const STAMP_AHEAD_MAX = 1_000_000;
const POINTS_MAX = 4000;
/** Strokes held at once, and the numbers held across them: anyone admitted may draw, so the board is bounded. */
const STROKES_MAX = 5000;
const HELD_POINTS_MAX = 1_000_000;
/** Deleted ids remembered, so that an add delivered again stays out. */
const DELETED_MAX = 10_000;

/** @param {number} c @param {string} author @param {{c: number, author: string}} than */
const after = (c, author, than) => c > than.c || (c === than.c && author > than.author);

/**
 * The whiteboard: strokes merged from operations in any order, redelivered or not, to the same picture on every copy.
 * A stroke that is deleted or cleared can never show again, so it is let go at once; only a deleted id is kept.
 * @typedef {{id: string, author: string, c: number, col: string, w: number, layer: string, pts: number[]}} Stroke
 */
export class Board {
  clock = 0;
  /** @type {Map<string, Stroke>} */
  added = new Map();
  /** The numbers held by the strokes in `added`. */
  held = 0;
  /**
   * Deleted ids, each with the stamp and layer of the stroke it deleted when that was held: a later clear of the
   * layer keeps that stroke out by its stamp alone, and forgets the id.
   * @type {Map<string, {c: number, author: string, layer: string} | null>}
   */
  deleted = new Map();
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
      // The first stroke under an id stays; one already deleted, or cleared away, would never show.
      if (this.added.has(op.id) || this.deleted.has(op.id) || !after(c, author, this.clears[op.layer])) {
        this.clock = Math.max(this.clock, c);
        return true;
      }
      const full =
        this.added.size >= STROKES_MAX || this.held + pts.length > HELD_POINTS_MAX || this.deleted.size >= DELETED_MAX;
      if (full) return false;
      this.clock = Math.max(this.clock, c);
      this.added.set(op.id, { id: op.id, author, c, col: op.col, w: op.w, layer: op.layer, pts });
      this.held += pts.length;
      return true;
    }
    if (op.o === 'del' && isText(op.id, 64)) {
      const stroke = this.added.get(op.id);
      // A delete that comes before its stroke is remembered while there is room; one that frees a stroke always is.
      if (!stroke && !this.deleted.has(op.id) && this.deleted.size >= DELETED_MAX) return false;
      this.clock = Math.max(this.clock, c);
      if (stroke) {
        this.forget(stroke);
        this.deleted.set(op.id, { c: stroke.c, author: stroke.author, layer: stroke.layer });
      } else if (!this.deleted.has(op.id)) this.deleted.set(op.id, null);
      return true;
    }
    if (op.o === 'clear' && Object.hasOwn(this.clears, op.layer)) {
      this.clock = Math.max(this.clock, c);
      const clear = this.clears[op.layer];
      if (after(c, author, clear)) {
        this.clears[op.layer] = { c, author };
        for (const stroke of [...this.added.values()])
          if (stroke.layer === op.layer && !after(stroke.c, stroke.author, { c, author })) this.forget(stroke);
        for (const [id, gone] of [...this.deleted])
          if (gone && gone.layer === op.layer && !after(gone.c, gone.author, { c, author })) this.deleted.delete(id);
      }
      return true;
    }
    return false;
  }

  /** @param {Stroke} stroke */
  forget(stroke) {
    this.added.delete(stroke.id);
    this.held -= stroke.pts.length;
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
      .filter((one) => one.layer === layer && after(one.c, one.author, clear))
      .sort(
        (a, b) =>
          a.c - b.c || (a.author < b.author ? -1 : a.author > b.author ? 1 : a.id < b.id ? -1 : a.id > b.id ? 1 : 0),
      );
  }
}
