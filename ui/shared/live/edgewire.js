// The messages between two nodes of the audience tree, and the key bundles they pass down: each one sealed with
// the key that a parent and its child share.

import { x25519 } from '@noble/curves/ed25519';
import { hkdf } from '@noble/hashes/hkdf';
import { sha256 } from '@noble/hashes/sha2';
import { concat, fromB64, toB64, utf8 } from '../call/bytes.js';
import { aeadOpen, aeadSeal } from '../call/keys.js';
import { F_EDGE } from '../call/wire.js';

export const SPARE_MAX = 100_000;
export const EDGE_FRAME_MAX = 65_536;

/** @typedef {Map<number, Map<number, Uint8Array>>} KeySets epoch → sender index → base key */

const KINDS_OF_EDGE = new Set(['hello', 'welcome', 'redirect', 'keys', 'card', 'up', 'beat', 'bye']);

/** One edge message as a frame: the type byte, then its JSON with the keys in order. @param {Record<string, any>} message */
export function encodeEdge(message) {
  /** @type {Record<string, any>} */
  const out = {};
  const put = (/** @type {string} */ key, /** @type {any} */ value) => void (out[key] = value);
  put('t', message.t);
  switch (message.t) {
    case 'hello':
      put('d', message.d);
      if (message.low) put('low', true);
      put('hop', message.hop ?? 0);
      if (message.fo) put('fo', true);
      break;
    case 'welcome':
      put('d', message.d);
      put('low', Boolean(message.low));
      if (message.a) put('a', true);
      put('up', message.up ?? []);
      put('sb', message.sb ?? []);
      if (message.card) put('card', { c: message.card.c, s: message.card.s });
      if (message.chain) put('chain', message.chain);
      put('keys', message.keys);
      break;
    case 'redirect':
      put('to', message.to ?? []);
      break;
    case 'keys':
      put('keys', message.keys);
      break;
    case 'card':
      put('card', { c: message.card.c, s: message.card.s });
      if (message.chain) put('chain', message.chain);
      break;
    case 'up':
      put('up', message.up ?? []);
      put('sb', message.sb ?? []);
      break;
    case 'beat':
      put('spare', message.spare ?? 0);
      put('lo', Boolean(message.lo));
      break;
    default:
      break;
  }
  /** @type {Record<string, any>} */
  const sorted = {};
  for (const key of Object.keys(out).sort()) sorted[key] = out[key];
  return concat(Uint8Array.of(F_EDGE), utf8(JSON.stringify(sorted)));
}

const names = (/** @type {unknown} */ value) =>
  Array.isArray(value) && value.every((item) => typeof item === 'string') ? /** @type {string[]} */ (value) : null;
const cardOf = (/** @type {any} */ value) =>
  value && typeof value === 'object' && typeof value.c === 'string' && typeof value.s === 'string'
    ? { c: value.c, s: value.s }
    : null;
const chainOf = (/** @type {unknown} */ value) =>
  Array.isArray(value) && value.every((cert) => cert && typeof cert === 'object' && !Array.isArray(cert))
    ? value
    : null;
const isWhole = (/** @type {unknown} */ value) => typeof value === 'number' && Number.isInteger(value);

/**
 * Reads one edge frame, or null for anything malformed.
 * @param {Uint8Array} frame @param {number} [limit]
 * @returns {Record<string, any> | null}
 */
export function decodeEdge(frame, limit = EDGE_FRAME_MAX) {
  if (!(frame instanceof Uint8Array) || frame.length < 2 || frame.length > limit || frame[0] !== F_EDGE) return null;
  let value;
  try {
    value = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(frame.subarray(1)));
  } catch {
    return null;
  }
  if (!value || typeof value !== 'object' || Array.isArray(value) || !KINDS_OF_EDGE.has(value.t)) return null;
  const t = value.t;
  switch (t) {
    case 'hello': {
      if (typeof value.d !== 'string') return null;
      const hop = isWhole(value.hop) && value.hop >= 0 ? Math.min(value.hop, 1000) : 0;
      return { t, d: value.d, low: value.low === true, hop, fo: value.fo === true };
    }
    case 'welcome': {
      const up = names(value.up);
      if (typeof value.d !== 'string' || !up || typeof value.keys !== 'string') return null;
      return {
        t,
        d: value.d,
        low: value.low === true,
        a: value.a === true,
        up,
        sb: names(value.sb) ?? [],
        card: cardOf(value.card),
        chain: chainOf(value.chain),
        keys: value.keys,
      };
    }
    case 'redirect': {
      const to = names(value.to);
      return to ? { t, to } : null;
    }
    case 'keys':
      return typeof value.keys === 'string' ? { t, keys: value.keys } : null;
    case 'card': {
      const card = cardOf(value.card);
      return card ? { t, card, chain: chainOf(value.chain) } : null;
    }
    case 'up': {
      const up = names(value.up);
      return up ? { t, up, sb: names(value.sb) ?? [] } : null;
    }
    case 'beat': {
      const spare = typeof value.spare === 'number' ? Math.trunc(Math.min(SPARE_MAX, Math.max(0, value.spare))) : 0;
      return { t, spare, lo: value.lo === true };
    }
    default:
      return { t };
  }
}

const LINK_INFO = 'tavrin-edge-link|';
const KEYS_AAD = utf8('keys');

/**
 * The key that a parent and a child share, from their two tree keys.
 * @param {Uint8Array} secret @param {Uint8Array} peerPub @param {Uint8Array} childPub @param {Uint8Array} parentPub
 * @param {string} meetingId
 */
export function edgeLinkKey(secret, peerPub, childPub, parentPub, meetingId) {
  const shared = x25519.getSharedSecret(secret, peerPub);
  const key = hkdf(sha256, shared, concat(childPub, parentPub), utf8(LINK_INFO + meetingId), 32);
  shared.fill(0);
  return key;
}

/** @param {Uint8Array} linkKey @param {KeySets} sets */
export function sealKeySets(linkKey, sets) {
  const list = [...sets.keys()]
    .sort((a, b) => a - b)
    .map((e) => ({
      e,
      k: [.../** @type {Map<number, Uint8Array>} */ (sets.get(e))]
        .sort(([a], [b]) => a - b)
        .map(([index, key]) => [index, toB64(key)]),
    }));
  return toB64(aeadSeal(linkKey, utf8(JSON.stringify(list)), KEYS_AAD));
}

/** The sets of a bundle, or null when it does not open or breaks its shape anywhere. @param {Uint8Array} linkKey @param {string} text @returns {KeySets | null} */
export function openKeySets(linkKey, text) {
  try {
    const box = fromB64(text);
    if (box.length < 40) return null;
    const list = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(aeadOpen(linkKey, box, KEYS_AAD)));
    if (!Array.isArray(list)) return null;
    /** @type {KeySets} */
    const sets = new Map();
    for (const item of list) {
      if (!item || typeof item !== 'object' || !isWhole(item.e) || !Array.isArray(item.k)) return null;
      const set = sets.get(item.e) ?? new Map();
      for (const pair of item.k) {
        if (!Array.isArray(pair) || pair.length < 2 || !isWhole(pair[0]) || pair[0] < 0) return null;
        if (typeof pair[1] !== 'string') return null;
        set.set(pair[0], fromB64(pair[1]));
      }
      sets.set(item.e, set);
    }
    return sets;
  } catch {
    return null;
  }
}

/** The session's viewer keys ([{e, k: [[index, key]]}]) as key sets. @param {{e: number, k: [number, Uint8Array][]}[]} list */
export const keySetsOf = (list) => new Map(list.map(({ e, k }) => [e, new Map(k)]));
