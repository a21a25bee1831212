// What each member asks to receive and what a forwarder lets through: demands climb the tree merged, a forwarder
// fits its children's demands into its uplink, and relayed media goes on only in the layers wanted and, for
// audio, only from the loudest few.

import { utf8 } from '../call/bytes.js';
import { F_DEMAND, parseDemand } from '../call/wire.js';
import { KINDS } from './media.js';
import { allocate, mergeDemand, pickLayers, receiverDemand, topBit } from './layers.js';
import { FORWARD_SHARE, LAYER_SEEN_MS, LOUDEST_AUDIO, LOUDEST_WINDOW_MS, UPWARD_WINDOW_MS } from './limits.js';

/** @typedef {import('./session.js').CallSession} Session */
/** @typedef {import('./layers.js').Demand} Demand */

/** What a child that never said otherwise gets: the top layer of the main picture, the lowest for 8 tiles. */
export const DEFAULT_DEMAND = Object.freeze({ main: 4, thumb: 1, thumbs: 8 });

/** The demand state of a session. */
export const demandState = () => ({
  /** @type {Demand | null} */
  own: null,
  /** @type {Map<string, Demand>} */
  children: new Map(),
  /** @type {Map<string, Demand>} */
  allocated: new Map(),
  sent: '',
  /** @type {Map<string, {level: number, at: number}>} */
  levels: new Map(),
  /** @type {Map<string, number[]>} */
  layerSeen: new Map(),
  upward: { bytes: 0, since: 0, kbps: 0 },
});

/** A child's demand frame. @param {Session} s @param {{peer: string}} link @param {Uint8Array} bytes */
export function onDemand(s, link, bytes) {
  if (!s.admitted || !s.members.has(link.peer)) return;
  s.demand.children.set(link.peer, parseDemand(bytes.subarray(1)));
  reallocate(s);
  pushDemand(s);
}

/**
 * The screen's wish, capped by what the own downlink can take.
 * @param {Session} s @param {{main: number, tileLayer: number, tiles: number}} wish
 */
export function subscribe(s, { main, tileLayer, tiles }) {
  const cap = receiverDemand(s.o.metrics?.downloadKbps ?? 0, tiles);
  const capTop = topBit(cap.main);
  const mainLayer = Math.min(main, capTop);
  const tileTop = cap.thumb ? topBit(cap.thumb) : -1;
  const tileLayerCapped = Math.min(tileLayer, tileTop);
  s.demand.own = {
    main: mainLayer >= 0 ? 1 << mainLayer : 0,
    thumb: tileLayerCapped >= 0 ? 1 << tileLayerCapped : 0,
    thumbs: Math.max(0, Math.min(tiles, cap.thumbs)),
  };
  pushDemand(s);
  return s.demand.own;
}

/**
 * The stored demands that count: in a tree those of the current children alone, since a standby or a former child
 * may still be linked and have told us what it wanted; in a mesh everyone's.
 * @param {Session} s @returns {Map<string, Demand>}
 */
function childDemands(s) {
  if (!s.plan || s.plan.kind === 'mesh') return s.demand.children;
  const children = new Set(s.children());
  return new Map([...s.demand.children].filter(([id]) => children.has(id)));
}

/** The own demand merged with the children's, to the parent (or every neighbour in a mesh), when it changed. */
export function pushDemand(/** @type {Session} */ s) {
  if (!s.admitted) return;
  let merged = s.demand.own ?? null;
  for (const child of childDemands(s).values()) merged = merged ? mergeDemand(merged, child) : child;
  if (!merged) return;
  const mesh = !s.plan || s.plan.kind === 'mesh';
  const targets = mesh ? s.routeNeighbours() : [s.effectiveParent()].filter(Boolean);
  const text = JSON.stringify({ main: merged.main, thumb: merged.thumb, thumbs: merged.thumbs });
  const key = `${targets.join(',')}|${text}`;
  if (key === s.demand.sent) return;
  s.demand.sent = key;
  const frame = Uint8Array.of(F_DEMAND, ...utf8(text));
  for (const peer of targets) s.links.get(peer)?.send(frame);
}

/** Fits the children's demands into what the uplink leaves after the media sent upwards. */
export function reallocate(/** @type {Session} */ s) {
  const budget = Math.max(0, (s.o.metrics?.uploadKbps ?? 0) * FORWARD_SHARE - s.demand.upward.kbps);
  const main = s.speakers.main;
  const liveTiles = main ? s.speakers.video.filter((id) => id !== main).length : 8;
  s.demand.allocated = allocate(budget, childDemands(s), liveTiles);
}

/** Every 500 ms: the upward rate, demands of peers that are gone or no longer children, the allocation and the push. */
export function demandTick(/** @type {Session} */ s) {
  const now = s.clock.now();
  const up = s.demand.upward;
  if (now - up.since >= UPWARD_WINDOW_MS) {
    up.kbps = up.since ? (up.bytes * 8) / (now - up.since) : 0;
    up.bytes = 0;
    up.since = now;
  }
  const kept = childDemands(s);
  for (const id of s.demand.children.keys()) if (!s.links.has(id) || !kept.has(id)) s.demand.children.delete(id);
  reallocate(s);
  pushDemand(s);
}

/** Counts media bytes towards the upward rate. @param {Session} s @param {number} bytes */
export const countUpward = (s, bytes) => void (s.demand.upward.bytes += bytes);

/** Notes what a received frame says about its source. @param {Session} s @param {{src: string, kind: number, layer: number, level: number}} h */
export function noteMedia(s, h) {
  const now = s.clock.now();
  if (h.kind === KINDS.audio) s.demand.levels.set(h.src, { level: h.level, at: now });
  else {
    const seen = s.demand.layerSeen.get(h.src) ?? [-Infinity, -Infinity, -Infinity];
    seen[h.layer] = now;
    s.demand.layerSeen.set(h.src, seen);
  }
}

/** Whether a source is among the three loudest heard in the last 300 ms; equal levels go to the smaller id. */
export function isLoud(/** @type {Session} */ s, /** @type {string} */ src) {
  const now = s.clock.now();
  const recent = [...s.demand.levels]
    .filter(([, heard]) => now - heard.at <= LOUDEST_WINDOW_MS)
    .sort(([a, x], [b, y]) => y.level - x.level || (a < b ? -1 : a > b ? 1 : 0))
    .slice(0, LOUDEST_AUDIO);
  return recent.some(([id]) => id === src);
}

/**
 * Whether a peer wants this layer of a source: its allocated demand, else its last demand, else the default;
 * the main or the tile mask by the source's role, against the layers that arrive.
 * @param {Session} s @param {string} peer @param {{src: string, layer: number}} h @param {boolean} main
 */
export function wantsLayer(s, peer, h, main) {
  const demand = s.demand.allocated.get(peer) ?? s.demand.children.get(peer) ?? DEFAULT_DEMAND;
  const mask = main ? demand.main : demand.thumb;
  let available = 0;
  if (h.src === s.me.id) available = s.ownMask;
  else {
    const now = s.clock.now();
    const seen = s.demand.layerSeen.get(h.src) ?? [];
    seen.forEach((at, layer) => {
      if (now - at < LAYER_SEEN_MS) available |= 1 << layer;
    });
  }
  const bit = 1 << h.layer;
  return (pickLayers(mask, available | bit) & bit) !== 0;
}

/**
 * For the engine's media plane: each route neighbour with the highest video layer it gets. The parent, and
 * everyone in a mesh, get everything published; a child gets the top layer of its allocated or last demand.
 * @param {Session} s @returns {{id: string, maxLayer: number, audio: boolean}[]}
 */
export function mediaPeers(s) {
  const mesh = !s.plan || s.plan.kind === 'mesh';
  const children = new Set(s.children());
  return s.routeNeighbours().map((id) => {
    if (mesh || !children.has(id)) return { id, maxLayer: 255, audio: true };
    if (s.audioOnly.has(id)) return { id, maxLayer: -1, audio: true };
    const demand = s.demand.allocated.get(id) ?? s.demand.children.get(id);
    return { id, maxLayer: demand ? topBit(demand.main) : 2, audio: true };
  });
}

/** The top layer of the main speaker seen in the last second, or -1. @param {Session} s */
export function receivingMainLayer(s) {
  const main = s.speakers.main;
  const now = s.clock.now();
  let top = -1;
  (s.demand.layerSeen.get(main) ?? []).forEach((at, layer) => {
    if (now - at < LAYER_SEEN_MS) top = Math.max(top, layer);
  });
  return main ? top : -1;
}
