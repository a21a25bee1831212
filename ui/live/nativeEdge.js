// The engine's edge node as the live screens see it: the page opens it, feeds it entries and, at a core hub,
// the session's card and keys, and reads its events. The node itself runs in the engine.

import { toHex } from '../shared/call/bytes.js';

/**
 * @typedef {{meetingId: string, inviteHostSigPub: string, inviteHostId: string, identityId?: string,
 *   uploadKbps?: number, metered?: boolean, superRelay?: boolean, uploadShare?: number, low?: boolean,
 *   core?: boolean, silentMs?: number}} EdgeOpen
 */

export class NativeEdge {
  /**
   * @param {(method: string, params?: object) => Promise<any>} request
   * @param {EdgeOpen} options
   * @param {(report: any) => void} [onReport]
   */
  constructor(request, options, onReport = () => {}) {
    this.request = request;
    this.onReport = onReport;
    /** @type {string | null} */
    this.parentId = null;
    this.childCount = 0;
    this.depth = 0;
    this.isLow = false;
    const { meetingId, inviteHostSigPub, inviteHostId, identityId, uploadKbps = 0, uploadShare, silentMs } = options;
    this.opening = request('live.edge.open', {
      meetingId,
      inviteHostSigPub,
      inviteHostId,
      ...(identityId ? { identityId } : {}),
      uploadKbps,
      metered: Boolean(options.metered),
      superRelay: Boolean(options.superRelay),
      ...(uploadShare === undefined ? {} : { uploadShare }),
      low: Boolean(options.low),
      core: Boolean(options.core),
      ...(silentMs === undefined ? {} : { silentMs }),
    });
    // A failed open fails every later call; it is not reported twice as unhandled.
    this.opening.catch(() => {});
  }

  /** @param {string} method @param {object} params */
  async #call(method, params) {
    await this.opening;
    return this.request(method, params);
  }

  /** @param {string[]} entries engine ids of core members */
  join(entries) {
    return this.#call('live.edge.join', { entries });
  }

  /**
   * A core hub's feed from its session.
   * @param {{c: string, s: string}} card @param {any[]} chain
   * @param {{e: number, k: [number, Uint8Array][]}[]} keySets @param {string[]} peers
   */
  source(card, chain, keySets, peers) {
    const keys = keySets.map(({ e, k }) => ({ e, k: k.map(([index, key]) => [index, toHex(key)]) }));
    return this.#call('live.edge.source', { card, chain, keys, peers });
  }

  /**
   * Reads one engine event; those of the edge node become reports.
   * @param {any} event
   * @returns {any} the report, or null for another event
   */
  onEngineEvent(event) {
    if (event?.type !== 'edge') return null;
    let report = null;
    switch (event.event) {
      case 'welcomed':
        this.parentId = typeof event.parent === 'string' ? event.parent : null;
        this.isLow = event.low === true;
        this.depth = numberOr0(event.depth);
        report = {
          type: 'welcomed',
          parent: this.parentId,
          low: this.isLow,
          depth: this.depth,
          hops: numberOr0(event.hops),
          bytes: numberOr0(event.bytes),
        };
        break;
      case 'failover':
        this.parentId = null;
        report = { type: 'failover', dead: event.dead };
        break;
      case 'lost':
      case 'invited':
        report = { ...event, type: event.event };
        delete report.event;
        break;
      default:
        return null;
    }
    this.onReport(report);
    return report;
  }

  /** The node's figures; the held ones are brought up to date from them. */
  async refresh() {
    const stats = await this.#call('live.edge.stats', {});
    this.parentId = typeof stats?.parent === 'string' ? stats.parent : null;
    this.childCount = numberOr0(stats?.children);
    this.depth = numberOr0(stats?.depth);
    this.isLow = stats?.low === true;
    return stats;
  }

  leave() {
    return this.#call('live.edge.close', {});
  }
}

const numberOr0 = (/** @type {unknown} */ value) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
