// Who somebody is within one call or meeting: a key pair to sign with and one to be sealed to, both from a seed.
// The engine derives the same signing key and id from the same seed.

import { randomBytes } from '@noble/ciphers/webcrypto';
import { ed25519, x25519 } from '@noble/curves/ed25519';
import { sha256 } from '@noble/hashes/sha2';
import { concat, toHex, utf8 } from './bytes.js';

/**
 * @typedef {object} Identity
 * @property {string} id
 * @property {Uint8Array} sigPriv
 * @property {Uint8Array} sigPub
 * @property {Uint8Array} dhPriv
 * @property {Uint8Array} dhPub
 */
/** @typedef {{name: string, sign: (priv: Uint8Array, message: Uint8Array) => Uint8Array, verify: (pub: Uint8Array, message: Uint8Array, sig: Uint8Array) => boolean}} SigBackend */

export const MEMO_MAX = 50_000;

/** @type {SigBackend} */
export const nobleSig = {
  name: 'noble',
  sign: (priv, message) => ed25519.sign(message, priv),
  verify: (pub, message, sig) => ed25519.verify(sig, message, pub),
};
let backend = nobleSig;
/** @type {Map<string, boolean>} */
const memo = new Map();

/** @param {SigBackend} next */
export function setSigBackend(next) {
  backend = next;
  memo.clear();
}

/** @param {Uint8Array} sigPub */
export const idFromSigPub = (sigPub) => toHex(sha256(sigPub).subarray(0, 8));

/** @param {Uint8Array} [seed] 32 bytes; random when absent @returns {Identity} */
export function createIdentity(seed = randomBytes(32)) {
  const sigPriv = sha256(concat(seed, Uint8Array.of(1)));
  const dhPriv = sha256(concat(seed, Uint8Array.of(2)));
  const sigPub = ed25519.getPublicKey(sigPriv);
  return { id: idFromSigPub(sigPub), sigPriv, sigPub, dhPriv, dhPub: x25519.getPublicKey(dhPriv) };
}

/** @param {Identity} identity */
export const publicOf = ({ id, sigPub, dhPub }) => ({ id, sigPub, dhPub });

/** @param {Identity} identity @param {Uint8Array | string} message */
export const sign = (identity, message) =>
  backend.sign(identity.sigPriv, typeof message === 'string' ? utf8(message) : message);

/** @param {Uint8Array} pub @param {Uint8Array | string} message @param {Uint8Array} sig */
export function verify(pub, message, sig) {
  if (sig?.length !== 64 || pub?.length !== 32) return false;
  const bytes = typeof message === 'string' ? utf8(message) : message;
  const key = toHex(sha256(concat(pub, sig, bytes)));
  const known = memo.get(key);
  if (known !== undefined) return known;
  let good = false;
  try {
    good = backend.verify(pub, bytes, sig) === true;
  } catch {
    good = false;
  }
  if (memo.size >= MEMO_MAX) memo.clear();
  memo.set(key, good);
  return good;
}
