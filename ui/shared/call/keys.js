// The key schedule of a meeting: epoch secrets, the keys drawn from them, sealed boxes and the safety code.

import { xchacha20poly1305 } from '@noble/ciphers/chacha';
import { randomBytes } from '@noble/ciphers/webcrypto';
import { x25519 } from '@noble/curves/ed25519';
import { expand, extract, hkdf } from '@noble/hashes/hkdf';
import { sha256 } from '@noble/hashes/sha2';
import { concat, u32be, u64be, utf8 } from './bytes.js';

const LABEL = 'tavrin call v1 ';
const NONCE_BYTES = 24;
const TAG_BYTES = 16;

/** @param {Uint8Array} secret @param {string} word @param {number} [length] @param {Uint8Array} [context] */
export const derive = (secret, word, length = 32, context = new Uint8Array(0)) =>
  expand(sha256, secret, concat(utf8(LABEL + word), context), length);

/** @param {Uint8Array} epochSecret @param {Uint8Array} commitSecret */
export const nextEpochSecret = (epochSecret, commitSecret) =>
  extract(sha256, commitSecret, derive(epochSecret, 'init'));

/** @param {Uint8Array} epochSecret @param {number} senderIndex */
export const senderBaseKey = (epochSecret, senderIndex) =>
  derive(derive(epochSecret, 'sframe'), 'sender', 32, u32be(senderIndex));

/** @param {Uint8Array} epochSecret */
export const chatKey = (epochSecret) => derive(epochSecret, 'chat');
/** @param {Uint8Array} epochSecret */
export const commitKey = (epochSecret) => derive(epochSecret, 'commit');
export const freshSecret = () => randomBytes(32);

/** @param {Uint8Array} key @param {Uint8Array} plaintext @param {Uint8Array} [aad] */
export function aeadSeal(key, plaintext, aad = new Uint8Array(0)) {
  const nonce = randomBytes(NONCE_BYTES);
  return concat(nonce, xchacha20poly1305(key, nonce, aad).encrypt(plaintext));
}

/** @param {Uint8Array} key @param {Uint8Array} box @param {Uint8Array} [aad] */
export function aeadOpen(key, box, aad = new Uint8Array(0)) {
  if (box.length < NONCE_BYTES + TAG_BYTES) throw new Error('box too short');
  return xchacha20poly1305(key, box.subarray(0, NONCE_BYTES), aad).decrypt(box.subarray(NONCE_BYTES));
}

/** @param {Uint8Array} shared @param {Uint8Array} eph @param {Uint8Array} dhPub */
const sealKey = (shared, eph, dhPub) => hkdf(sha256, shared, concat(eph, dhPub), utf8(`${LABEL}seal`), 32);

/**
 * One box per recipient, all under one fresh ephemeral key.
 * @param {{id: string, dhPub: Uint8Array}[]} recipients
 * @param {Uint8Array} plaintext
 * @param {Uint8Array} [aad]
 */
export function sealToMany(recipients, plaintext, aad) {
  const secret = x25519.utils.randomPrivateKey();
  const eph = x25519.getPublicKey(secret);
  /** @type {Record<string, Uint8Array>} */
  const boxes = {};
  for (const { id, dhPub } of recipients) {
    boxes[id] = aeadSeal(sealKey(x25519.getSharedSecret(secret, dhPub), eph, dhPub), plaintext, aad);
  }
  return { eph, boxes };
}

/** @param {{dhPriv: Uint8Array, dhPub: Uint8Array}} identity @param {Uint8Array} eph @param {Uint8Array} box @param {Uint8Array} [aad] */
export const openSealed = (identity, eph, box, aad) =>
  aeadOpen(sealKey(x25519.getSharedSecret(identity.dhPriv, eph), eph, identity.dhPub), box, aad);

/** @param {string} meetingId @param {number} epoch @param {Uint8Array} rosterHash */
export const commitAad = (meetingId, epoch, rosterHash) => concat(utf8(meetingId), u64be(epoch), rosterHash);

export const EMOJI = [
  ...'🍎🍌🍇🍉🍒🍍🥕🌽🍄🌵🌲🌻🌙⭐🔥🌊⚡❄🌈☂🎈🎁🎵🎲🏀⚽🚲🚗🚀⛵✈🏠',
  ...'🔑🔔📌📎✏📚💡🔭🐶🐱🐭🐰🦊🐻🐼🐨🐯🦁🐮🐷🐸🐵🐔🐧🐦🦉🐢🐍🐙🐬🐳🦋',
];

/** What every member in the same epoch and roster sees. @param {Uint8Array} epochSecret @param {Uint8Array} rosterHash */
export function safetyCode(epochSecret, rosterHash) {
  const b = hkdf(sha256, epochSecret, rosterHash, utf8(`${LABEL}safety`), 16);
  const emoji = Array.from(b.subarray(0, 5), (byte) => EMOJI[byte & 63]);
  let number = 0n;
  for (const byte of b.subarray(5, 13)) number = (number << 8n) | BigInt(byte);
  const digits = (number % 10n ** 12n).toString().padStart(12, '0');
  return { emoji, digits: digits.match(/.{4}/g)?.join(' ') ?? digits };
}
