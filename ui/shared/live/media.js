// The media packet of a call session on peer links, and the pieces that the edge client shares with it.

import { concat, utf8 } from '../call/bytes.js';
import { decodeHeader } from '../call/sframe.js';
import { F_MEDIA } from '../call/wire.js';

export const KIND_MASK = 0x3f;
export const FLAG_SIGNED = 0x40;
export const FLAG_LEVEL_INSIDE = 0x80;
/** The highest media kind a frame may carry: audio, video, screen, and code. */
export const CODE_KIND = 3;
export const KINDS = Object.freeze({ audio: 0, video: 1, screen: 2, code: CODE_KIND });
export const MAX_HOPS = 32;
const FIXED = 18;
const SIGNATURE_BYTES = 64;

/**
 * @typedef {{kindByte: number, kind: number, signed: boolean, levelInside: boolean, layer: number, hops: number,
 *   level: number, wireSize: number, sentAt: number, src: string, frame: Uint8Array, signature: Uint8Array | null}} MediaHeader
 */

/**
 * @param {{kindByte: number, layer: number, hops: number, level: number, wireSize: number, sentAt: number,
 *   src: string, frame: Uint8Array}} fields
 */
export function buildMediaPacket({ kindByte, layer, hops, level, wireSize, sentAt, src, frame }) {
  const id = utf8(src);
  const head = new Uint8Array(FIXED + id.length);
  const view = new DataView(head.buffer);
  head.set([F_MEDIA, kindByte, layer, hops, level]);
  view.setUint32(5, wireSize >>> 0);
  view.setFloat64(9, sentAt);
  head[17] = id.length;
  head.set(id, FIXED);
  return concat(head, frame);
}

/** @param {Uint8Array} packet @returns {MediaHeader} */
export function parseMediaHeader(packet) {
  if (packet.length < FIXED || packet[0] !== F_MEDIA) throw new Error('not a media packet');
  const view = new DataView(packet.buffer, packet.byteOffset, packet.byteLength);
  const kindByte = packet[1];
  const signed = (kindByte & FLAG_SIGNED) !== 0;
  const idEnd = FIXED + packet[17];
  const end = packet.length - (signed ? SIGNATURE_BYTES : 0);
  if (end <= idEnd) throw new Error('media packet too short');
  return {
    kindByte,
    kind: kindByte & KIND_MASK,
    signed,
    levelInside: (kindByte & FLAG_LEVEL_INSIDE) !== 0,
    layer: Math.min(packet[2], 2),
    hops: packet[3],
    level: packet[4],
    wireSize: view.getUint32(5),
    sentAt: view.getFloat64(9),
    src: new TextDecoder('utf-8', { fatal: true }).decode(packet.subarray(FIXED, idEnd)),
    frame: packet.subarray(idEnd, end),
    signature: signed ? packet.subarray(end) : null,
  };
}

/** What the source signs: the packet without its signature, with the hop count at 0, the only byte relays change. */
export function signedPart(/** @type {any} */ packet, signed = (packet[1] & FLAG_SIGNED) !== 0) {
  const part = packet.slice(0, packet.length - (signed ? SIGNATURE_BYTES : 0));
  part[3] = 0;
  return part;
}

/** The frame's authenticated but unencrypted metadata. @param {MediaHeader | {kindByte: number, layer: number, level: number, src: string}} h */
export const mediaMeta = (h) =>
  concat(Uint8Array.of((h.kindByte & (KIND_MASK | FLAG_LEVEL_INSIDE)) | 0, h.layer, h.level), utf8(h.src));

/** The SFrame counter and sender index of a frame. @param {Uint8Array} frame */
export function frameIds(frame) {
  const { kid, ctr } = decodeHeader(frame);
  return { senderIndex: Number(kid >> 8n), ctr };
}

/** Duplicates per source: 256 counters below the highest; it starts over when the sender's index changes. */
export class SeenWindow {
  index = -1;
  top = -1n;
  /** @type {Set<bigint>} */
  seen = new Set();

  /** @param {number} senderIndex @param {bigint} ctr */
  accept(senderIndex, ctr) {
    if (senderIndex !== this.index) {
      this.index = senderIndex;
      this.top = -1n;
      this.seen.clear();
    }
    if (ctr <= this.top - 256n || this.seen.has(ctr)) return false;
    this.seen.add(ctr);
    if (ctr > this.top) this.top = ctr;
    if (this.seen.size > 512) for (const one of this.seen) if (one <= this.top - 256n) this.seen.delete(one);
    return true;
  }
}

/** The smallest padded payload of a sound frame that hides its level. */
export const AUDIO_PAD = 160;

/**
 * A sound frame whose level travels inside: [level][length, 2 bytes][data], padded with zeros.
 * @param {number} level @param {Uint8Array} payload
 */
export function hideLevel(level, payload) {
  const out = new Uint8Array(Math.max(AUDIO_PAD, payload.length + 3));
  out.set([level, payload.length >> 8, payload.length & 0xff]);
  out.set(payload, 3);
  return out;
}

/**
 * The level and the data of a decrypted sound frame with its level inside, or null when it does not hold one.
 * @param {Uint8Array} padded
 */
export function revealLevel(padded) {
  if (padded.length < 3) return null;
  const length = (padded[1] << 8) | padded[2];
  if (3 + length > padded.length) return null;
  return { level: Math.min(127, padded[0]), payload: padded.subarray(3, 3 + length) };
}
