// What a call session runs on: a clock and message links to its peers. The wall clock gives the times and first
// sequence numbers that other devices compare with theirs; a byte stream becomes a message link by prefixing
// every message with its length.

import { MAX_FRAME } from '../call/wire.js';

export { MAX_FRAME };

/**
 * A link as a transport hands it over: messages in, messages out, and its end reported once.
 * @typedef {{remoteId: string, send: (bytes: Uint8Array) => boolean, onMessage: (fn: (bytes: Uint8Array) => void) => void,
 *   onClose: (fn: () => void) => void, close: () => void}} PeerLink
 * @typedef {{write: (bytes: Uint8Array) => unknown, destroy: () => void,
 *   on: (event: string, fn: (chunk?: any) => void) => unknown}} ByteStream
 */

/** Unix time in milliseconds, so that envelope times and sequence numbers mean the same on every device. */
export const realClock = {
  now: () => Date.now(),
  setTimeout: (/** @type {() => void} */ fn, /** @type {number} */ ms) => setTimeout(fn, ms),
  clearTimeout: (/** @type {any} */ timer) => clearTimeout(timer),
};

const HEADER = 4;

/**
 * A peer link over a byte stream: each message goes as a 4-byte big-endian length and the message. A length
 * above `MAX_FRAME` is a broken or hostile peer: the stream is destroyed rather than waited on. The stream is
 * read only once someone listens for messages, so nothing that arrives first is lost.
 * @param {string} remoteId the authenticated id of the other end @param {ByteStream} stream
 * @returns {PeerLink}
 */
export function framedLink(remoteId, stream) {
  /** @type {((bytes: Uint8Array) => void)[]} */
  const listeners = [];
  /** @type {(() => void)[]} */
  const closers = [];
  /** @type {Uint8Array[]} */
  let chunks = [];
  let have = 0;
  let need = -1;
  let ended = false;

  const end = () => {
    if (ended) return;
    ended = true;
    chunks = [];
    for (const fn of closers) fn();
  };

  /** The next `n` bytes of what has arrived. @param {number} n */
  const take = (n) => {
    const out = new Uint8Array(n);
    let at = 0;
    while (at < n) {
      const head = chunks[0];
      const part = Math.min(head.length, n - at);
      out.set(head.subarray(0, part), at);
      at += part;
      if (part === head.length) chunks.shift();
      else chunks[0] = head.subarray(part);
    }
    have -= n;
    return out;
  };

  const onData = (/** @type {Uint8Array} */ chunk) => {
    if (ended || !chunk?.length) return;
    chunks.push(new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength));
    have += chunk.length;
    while (!ended) {
      if (need < 0) {
        if (have < HEADER) return;
        const head = take(HEADER);
        need = ((head[0] << 24) | (head[1] << 16) | (head[2] << 8) | head[3]) >>> 0;
        if (need > MAX_FRAME) {
          stream.destroy();
          end();
          return;
        }
      }
      if (have < need) return;
      const message = take(need);
      need = -1;
      for (const fn of listeners) fn(message);
    }
  };

  stream.on('close', end);
  stream.on('end', end);
  stream.on('error', end);

  return {
    remoteId,
    send(bytes) {
      if (ended || bytes.length > MAX_FRAME) return false;
      const framed = new Uint8Array(HEADER + bytes.length);
      new DataView(framed.buffer).setUint32(0, bytes.length);
      framed.set(bytes, HEADER);
      stream.write(framed);
      return true;
    },
    onMessage(fn) {
      listeners.push(fn);
      if (listeners.length === 1) stream.on('data', onData);
    },
    onClose(fn) {
      closers.push(fn);
    },
    close() {
      if (ended) return;
      stream.destroy();
      end();
    },
  };
}
