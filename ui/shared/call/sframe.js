// Media frame encryption with SFrame: AES-128-GCM with a SHA-256 key schedule, the engine's own frames byte for byte.

import { gcm } from '@noble/ciphers/aes';
import { expand, extract } from '@noble/hashes/hkdf';
import { sha256 } from '@noble/hashes/sha2';
import { concat, equal, u64be, utf8 } from './bytes.js';
import { senderBaseKey } from './keys.js';

export const SUITE_AES_128_GCM_SHA256_128 = 0x0004;
const TAG_BYTES = 16;
const WINDOW_BITS = 128n;

/** @typedef {{name: string, seal: (key: Uint8Array, nonce: Uint8Array, aad: Uint8Array, plaintext: Uint8Array) => Uint8Array, open: (key: Uint8Array, nonce: Uint8Array, aad: Uint8Array, sealed: Uint8Array) => Uint8Array}} SFrameAead */
/** @typedef {{key: Uint8Array, salt: Uint8Array}} SFrameKey */

/** @type {SFrameAead} */
export const nobleAead = {
  name: 'noble',
  seal: (key, nonce, aad, plaintext) => gcm(key, nonce, aad).encrypt(plaintext),
  open: (key, nonce, aad, sealed) => gcm(key, nonce, aad).decrypt(sealed),
};
let aead = nobleAead;
/** @param {SFrameAead} next */
export const setSFrameAead = (next) => void (aead = next);
export const getSFrameAead = () => aead;

/** @param {Uint8Array} baseKey @param {number | bigint} kid @returns {SFrameKey} */
export function deriveSFrameKey(baseKey, kid) {
  const secret = extract(sha256, baseKey, new Uint8Array(0));
  const context = concat(
    u64be(kid),
    Uint8Array.of(SUITE_AES_128_GCM_SHA256_128 >> 8, SUITE_AES_128_GCM_SHA256_128 & 0xff),
  );
  return {
    key: expand(sha256, secret, concat(utf8('SFrame 1.0 Secret key '), context), 16),
    salt: expand(sha256, secret, concat(utf8('SFrame 1.0 Secret salt '), context), 12),
  };
}

/** @param {number} senderIndex @param {number} epoch */
export const makeKid = (senderIndex, epoch) => senderIndex * 256 + (epoch & 0xff);

/** The fewest big-endian bytes that hold the value. @param {bigint} value */
function minimalBytes(value) {
  const out = [];
  for (let rest = value; rest > 0n; rest >>= 8n) out.unshift(Number(rest & 0xffn));
  return out.length ? out : [0];
}

/** @param {number | bigint} kid @param {number | bigint} counter */
export function encodeHeader(kid, counter) {
  const k = BigInt(kid);
  const c = BigInt(counter);
  let config = 0;
  const tail = [];
  if (k < 8n) config |= Number(k) << 4;
  else {
    const bytes = minimalBytes(k);
    config |= 0x80 | ((bytes.length - 1) << 4);
    tail.push(...bytes);
  }
  if (c < 8n) config |= Number(c);
  else {
    const bytes = minimalBytes(c);
    config |= 0x08 | (bytes.length - 1);
    tail.push(...bytes);
  }
  return Uint8Array.from([config, ...tail]);
}

/** @param {Uint8Array} frame @returns {{kid: bigint, ctr: bigint, length: number}} */
export function decodeHeader(frame) {
  if (frame.length === 0) throw new Error('empty frame');
  const config = frame[0];
  let at = 1;
  /** @param {boolean} extended @param {number} low */
  const field = (extended, low) => {
    if (!extended) return BigInt(low);
    const length = low + 1;
    if (at + length > frame.length) throw new Error('truncated header');
    let value = 0n;
    for (let i = 0; i < length; i++) value = (value << 8n) | BigInt(frame[at + i]);
    at += length;
    return value;
  };
  const kid = field((config & 0x80) !== 0, (config >> 4) & 7);
  const ctr = field((config & 0x08) !== 0, config & 7);
  return { kid, ctr, length: at };
}

/** @param {SFrameKey} key @param {bigint} counter */
function nonceOf(key, counter) {
  const nonce = key.salt.slice();
  const count = u64be(counter);
  for (let i = 0; i < 8; i++) nonce[4 + i] ^= count[i];
  return nonce;
}

/** @param {SFrameKey} key @param {number | bigint} kid @param {number | bigint} counter @param {Uint8Array} payload @param {Uint8Array} [metadata] */
export function sframeEncrypt(key, kid, counter, payload, metadata = new Uint8Array(0)) {
  const header = encodeHeader(kid, counter);
  return concat(header, aead.seal(key.key, nonceOf(key, BigInt(counter)), concat(header, metadata), payload));
}

/** @param {SFrameKey} key @param {Uint8Array} frame @param {Uint8Array} [metadata] */
export function sframeDecrypt(key, frame, metadata = new Uint8Array(0)) {
  const { kid, ctr, length } = decodeHeader(frame);
  if (frame.length < length + TAG_BYTES) throw new Error('frame too short');
  const header = frame.subarray(0, length);
  const payload = aead.open(key.key, nonceOf(key, ctr), concat(header, metadata), frame.subarray(length));
  return { kid, ctr, payload };
}

/** The highest counter seen for one KID and which of the 128 below it came. */
class ReplayWindow {
  top = -1n;
  seen = 0n;

  /** @param {bigint} ctr @returns {boolean} whether the counter is new; it is then marked */
  accept(ctr) {
    if (ctr > this.top) {
      const shift = this.top < 0n ? WINDOW_BITS : ctr - this.top;
      this.seen = shift >= WINDOW_BITS ? 1n : ((this.seen << shift) | 1n) & ((1n << WINDOW_BITS) - 1n);
      this.top = ctr;
      return true;
    }
    const behind = this.top - ctr;
    if (behind >= WINDOW_BITS) return false;
    const bit = 1n << behind;
    if (this.seen & bit) return false;
    this.seen |= bit;
    return true;
  }
}

/** One participant's media keys over the epochs it keeps. */
export class SFrameContext {
  /** @type {Map<number, Uint8Array>} */
  #epochs = new Map();
  /** @type {Map<bigint, SFrameKey>} */
  #keys = new Map();
  /** @type {Map<bigint, ReplayWindow>} */
  #windows = new Map();
  #counter = 0n;
  #current = -1;
  #sending = -1;

  constructor(keepEpochs = 3) {
    this.keepEpochs = keepEpochs;
  }

  get epoch() {
    return this.#current;
  }

  get sendingEpoch() {
    return this.#sending;
  }

  /**
   * Installs an epoch. The context owns the secret from here on: it is zeroed once it leaves the window, with the
   * keys drawn from it, so the caller hands over a copy of its own.
   * @param {number} epoch @param {Uint8Array} secret @param {boolean} [send]
   */
  setEpoch(epoch, secret, send = true) {
    const replaced = this.#epochs.get(epoch);
    if (replaced && replaced !== secret && equal(replaced, secret)) {
      // The same secret again, as a resync that keeps the epoch brings it: its keys and replay windows stay.
      secret.fill(0);
    } else {
      this.#epochs.set(epoch, secret);
      if (replaced && replaced !== secret) this.#dropKeys(BigInt(epoch & 0xff), replaced);
    }
    if (epoch > this.#current) this.#current = epoch;
    if (send || this.#sending < 0) this.useForSend(epoch);
    const kept = [...this.#epochs.keys()].sort((a, b) => b - a);
    for (const old of kept.slice(this.keepEpochs)) {
      const gone = /** @type {Uint8Array} */ (this.#epochs.get(old));
      this.#epochs.delete(old);
      this.#dropKeys(BigInt(old & 0xff), gone);
    }
  }

  /** Zeroes a secret that left the window and the keys of its low byte. @param {bigint} low @param {Uint8Array} gone */
  #dropKeys(low, gone) {
    gone.fill(0);
    for (const [kid, { key, salt }] of this.#keys) {
      if ((kid & 0xffn) !== low) continue;
      key.fill(0);
      salt.fill(0);
      this.#keys.delete(kid);
      this.#windows.delete(kid);
    }
    for (const kid of this.#windows.keys()) if ((kid & 0xffn) === low) this.#windows.delete(kid);
  }

  /** Moves the sending epoch forward, only to one that is installed. @param {number} epoch */
  useForSend(epoch) {
    if (this.#epochs.has(epoch) && epoch > this.#sending) this.#sending = epoch;
  }

  /** @param {bigint} kid */
  #keyFor(kid) {
    const cached = this.#keys.get(kid);
    if (cached) return cached;
    const low = Number(kid & 0xffn);
    const epoch = [...this.#epochs.keys()].find((one) => (one & 0xff) === low);
    if (epoch === undefined) throw new Error('unknown epoch for kid');
    const key = deriveSFrameKey(
      senderBaseKey(/** @type {Uint8Array} */ (this.#epochs.get(epoch)), Number(kid >> 8n)),
      kid,
    );
    this.#keys.set(kid, key);
    return key;
  }

  /** @param {number} senderIndex @param {Uint8Array} payload @param {Uint8Array} [metadata] */
  encrypt(senderIndex, payload, metadata) {
    const epoch = this.#epochs.has(this.#sending) ? this.#sending : this.#current;
    if (epoch < 0 || !this.#epochs.has(epoch)) throw new Error('no epoch');
    const kid = BigInt(makeKid(senderIndex, epoch));
    const frame = sframeEncrypt(this.#keyFor(kid), kid, this.#counter, payload, metadata);
    this.#counter += 1n;
    return frame;
  }

  /** @param {Uint8Array} frame @param {Uint8Array} [metadata] */
  decrypt(frame, metadata) {
    const { kid } = decodeHeader(frame);
    const opened = sframeDecrypt(this.#keyFor(kid), frame, metadata);
    const window = this.#windows.get(kid) ?? new ReplayWindow();
    this.#windows.set(kid, window);
    if (!window.accept(opened.ctr)) throw new Error('replay');
    return { senderIndex: Number(kid >> 8n), epochLow: Number(kid & 0xffn), payload: opened.payload };
  }

  wipe() {
    for (const secret of this.#epochs.values()) secret.fill(0);
    for (const { key, salt } of this.#keys.values()) {
      key.fill(0);
      salt.fill(0);
    }
    this.#epochs.clear();
    this.#keys.clear();
    this.#windows.clear();
    this.#current = -1;
    this.#sending = -1;
  }
}
