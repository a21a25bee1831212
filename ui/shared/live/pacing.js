// Control frames share a member's uplink with its media: a token bucket paces the bulky ones. By default only
// lagged frames (a rekey whose senders switch seconds later) are paced, so that their boxes ride in what media
// leaves over; the rest go at once unless their peer already has frames waiting.

import { CONTROL_BULK_BYTES, CONTROL_BURST_BYTES, LAGGED_SHARE, UNORDERED_KINDS, URGENT_KINDS } from './limits.js';

/** @typedef {'urgent' | 'lagged' | 'unordered' | 'normal'} FrameClass */

/** The pacing class of a control message. @param {Record<string, any>} body @returns {FrameClass} */
export function frameClass(body) {
  if (UNORDERED_KINDS.has(body.k)) return 'unordered';
  if (body.k === 'roster' && (body.commit?.lag ?? 0) >= 8000) return 'lagged';
  if (URGENT_KINDS.has(body.k)) return 'urgent';
  return 'normal';
}

export class ControlPacer {
  /**
   * @param {{clock: {now: () => number, setTimeout: (f: () => void, ms: number) => any, clearTimeout: (t: any) => void},
   *   uploadKbps: () => number, controlShare?: number,
   *   linkOf: (peer: string) => {send: (bytes: Uint8Array) => void} | undefined,
   *   sent?: (frame: Uint8Array) => void}} options
   */
  constructor(options) {
    this.o = options;
    this.tokens = CONTROL_BURST_BYTES;
    this.at = options.clock.now();
    /** @type {Map<string, {frame: Uint8Array, paced: boolean}[]>} */
    this.queues = new Map();
    this.timer = null;
  }

  /** Bytes per millisecond. */
  rate() {
    const share = this.o.controlShare || LAGGED_SHARE;
    return Math.max(8, (this.o.uploadKbps() * share) / 8);
  }

  #refill() {
    const now = this.o.clock.now();
    this.tokens = Math.min(CONTROL_BURST_BYTES, this.tokens + (now - this.at) * this.rate());
    this.at = now;
  }

  /** @param {number} size */
  #covered = (size) => this.tokens >= Math.min(size, CONTROL_BURST_BYTES);

  /** @param {string} peer @param {Uint8Array} frame @param {FrameClass} kind */
  send(peer, frame, kind) {
    const paced =
      kind === 'lagged' || (Boolean(this.o.controlShare) && frame.length > CONTROL_BULK_BYTES && kind !== 'urgent');
    this.#refill();
    const queue = this.queues.get(peer);
    if ((!queue || kind === 'unordered') && (!paced || this.#covered(frame.length))) {
      this.#put(peer, frame);
      return;
    }
    if (queue) queue.push({ frame, paced });
    else this.queues.set(peer, [{ frame, paced }]);
    this.#arm();
  }

  #put(/** @type {string} */ peer, /** @type {Uint8Array} */ frame) {
    const link = this.o.linkOf(peer);
    if (!link) return false;
    this.tokens = Math.max(-CONTROL_BURST_BYTES, this.tokens - frame.length);
    this.o.sent?.(frame);
    link.send(frame);
    return true;
  }

  /** Round robin over the peers, one frame each, until nothing more may go. */
  drain() {
    this.timer = null;
    this.#refill();
    for (let moved = true; moved && this.queues.size;) {
      moved = false;
      for (const [peer, queue] of this.queues) {
        if (!this.o.linkOf(peer)) {
          this.queues.delete(peer);
          continue;
        }
        const head = queue[0];
        if (head.paced && !this.#covered(head.frame.length)) continue;
        queue.shift();
        if (!queue.length) this.queues.delete(peer);
        this.#put(peer, head.frame);
        moved = true;
      }
    }
    this.#arm();
  }

  #arm() {
    if (this.timer || !this.queues.size) return;
    let need = Infinity;
    for (const [head] of this.queues.values()) {
      need = Math.min(need, head.paced ? Math.min(head.frame.length, CONTROL_BURST_BYTES) : 0);
    }
    const wait = Math.max(1, Math.ceil((need - this.tokens) / this.rate()));
    this.timer = this.o.clock.setTimeout(() => this.drain(), wait);
  }

  stop() {
    this.o.clock.clearTimeout(this.timer);
    this.timer = null;
    this.queues.clear();
  }
}
