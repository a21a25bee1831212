// Simulcast layers: what a sender publishes, what a receiver asks for and what a forwarder lets through; and the
// signed native media packet that the engine's meeting media path carries between peers.

import { concat, toHex, utf8 } from '../call/bytes.js';
import { sign, verify } from '../call/identity.js';
import { decodeHeader } from '../call/sframe.js';

export const LAYERS = Object.freeze([
  { rid: 'q', kbps: 150, height: 180 },
  { rid: 'm', kbps: 500, height: 360 },
  { rid: 'h', kbps: 1500, height: 720 },
]);
export const HD = 2;
export const AUDIO_KBPS = 32;
export const MAX_AUDIO = 3;
export const MAX_VIDEO = 9;
export const NATIVE_HDR = 14;
export const SIGNED = 0x80;
const SIGNATURE_BYTES = 64;
const SIGNING_CONTEXT = utf8('tavrin-mm|');

/** @typedef {{main: number, thumb: number, thumbs: number}} Demand */

export const topBit = (/** @type {any} */ mask) => (mask > 0 ? 31 - Math.clz32(mask & 7) : -1);
export const maskKbps = (/** @type {any} */ mask) =>
  LAYERS.reduce((sum, layer, i) => (mask & (1 << i) ? sum + layer.kbps : sum), 0);

/** The layers a sender's uplink can carry, the lowest one at least. */
export function senderMask(/** @type {any} */ uploadKbps, share = 0.7) {
  const budget = uploadKbps * share - AUDIO_KBPS;
  let mask = 7;
  while (mask && maskKbps(mask) > budget) mask &= ~(1 << topBit(mask));
  return mask || 1;
}

/** @returns {Demand} the best main layer that still leaves room for the gallery */
export function receiverDemand(/** @type {any} */ downlinkKbps, tiles = 8, share = 0.8) {
  const budget = downlinkKbps * share - MAX_AUDIO * AUDIO_KBPS;
  for (let layer = HD; layer >= 0; layer--) {
    if (LAYERS[layer].kbps + tiles * LAYERS[0].kbps <= budget) return { main: 1 << layer, thumb: 1, thumbs: tiles };
  }
  return { main: 1, thumb: 0, thumbs: 0 };
}

/** @param {Demand} a @param {Demand} b @returns {Demand} */
export const mergeDemand = (a, b) => ({
  main: a.main | b.main,
  thumb: a.thumb | b.thumb,
  thumbs: Math.max(a.thumbs, b.thumbs),
});

/** Only tiles that carry video now count, so absent tiles reserve nothing. */
export const demandKbps = (/** @type {any} */ demand, /** @type {any} */ liveTiles) =>
  maskKbps(demand.main) + Math.min(demand.thumbs, liveTiles) * maskKbps(demand.thumb) + MAX_AUDIO * AUDIO_KBPS;

/**
 * Fits the children's wishes into a forwarder's budget, taking the top main layer from the costliest child first.
 * @param {number} budgetKbps @param {Map<string, Demand>} demands @returns {Map<string, Demand>}
 */
export function allocate(budgetKbps, demands, liveTiles = 8) {
  const allowed = new Map([...demands].map(([id, demand]) => [id, { ...demand }]));
  const total = () => [...allowed.values()].reduce((sum, demand) => sum + demandKbps(demand, liveTiles), 0);
  for (let pass = 0; pass < 1000 && total() > budgetKbps; pass++) {
    let costliest = null;
    for (const demand of allowed.values()) {
      if (topBit(demand.main) <= 0) continue;
      if (!costliest || demandKbps(demand, liveTiles) > demandKbps(costliest, liveTiles)) costliest = demand;
    }
    if (!costliest) break;
    const top = topBit(costliest.main);
    costliest.main = (costliest.main & ~(1 << top)) | (1 << (top - 1));
  }
  return allowed;
}

/** For each wanted layer the nearest one at or below it that arrives, else the lowest above it. */
export function pickLayers(/** @type {any} */ wanted, /** @type {any} */ available) {
  let picked = 0;
  for (let b = 0; b <= HD; b++) {
    if (!(wanted & (1 << b))) continue;
    let pick = -1;
    for (let l = b; l >= 0 && pick < 0; l--) if (available & (1 << l)) pick = l;
    for (let l = b + 1; l <= HD && pick < 0; l++) if (available & (1 << l)) pick = l;
    if (pick >= 0) picked |= 1 << pick;
  }
  return picked;
}

/** @param {import('../call/identity.js').Identity} identity @param {Uint8Array} packet */
export function signNativePacket(identity, packet) {
  const body = packet.slice();
  body[12] |= SIGNED;
  return concat(body, sign(identity, concat(SIGNING_CONTEXT, body)));
}

/**
 * @param {Map<string, [number, Uint8Array]>} card origin (16 hex digits) to sender index and call key
 * @param {Uint8Array} packet
 * @returns {undefined | 'malformed' | 'unknown' | 'unsigned' | 'bad-signature' | 'kid-mismatch'}
 */
export function checkNativePacket(card, packet) {
  if (packet.length < NATIVE_HDR) return 'malformed';
  const entry = card.get(toHex(packet.subarray(0, 8)));
  if (!entry) return 'unknown';
  if (packet.length < NATIVE_HDR + SIGNATURE_BYTES || !(packet[12] & SIGNED)) return 'unsigned';
  const body = packet.subarray(0, packet.length - SIGNATURE_BYTES);
  if (!verify(entry[1], concat(SIGNING_CONTEXT, body), packet.subarray(body.length))) return 'bad-signature';
  let kid;
  try {
    kid = decodeHeader(body.subarray(NATIVE_HDR)).kid;
  } catch {
    return 'malformed';
  }
  return Number(kid >> 8n) === entry[0] ? undefined : 'kid-mismatch';
}

/** The packet that a platform decoder gets: without the signature and its flag. */
export function unsignedView(/** @type {any} */ packet) {
  if (packet.length < NATIVE_HDR + SIGNATURE_BYTES || !(packet[12] & SIGNED)) return packet;
  const view = packet.slice(0, packet.length - SIGNATURE_BYTES);
  view[12] &= ~SIGNED;
  return view;
}
