// A base64 byte helper under the global name that shared byte code looks for, where the web view has none.

const PIECE = 32_768;

/** @param {Uint8Array} bytes */
function wrap(bytes) {
  const out = /** @type {any} */ (bytes);
  out.toString = (/** @type {string | undefined} */ encoding) => {
    let text = '';
    for (let at = 0; at < bytes.length; at += PIECE) text += String.fromCharCode(...bytes.subarray(at, at + PIECE));
    return encoding === 'base64' ? btoa(text) : text;
  };
  return out;
}

export const Buffer = {
  /**
   * @param {string | ArrayBuffer | ArrayLike<number>} from base64 text, a byte buffer, or a list of bytes
   * @param {string | number} [encodingOrOffset] @param {number} [length]
   */
  from(from, encodingOrOffset, length) {
    if (typeof from === 'string') return wrap(Uint8Array.from(atob(from), (char) => char.charCodeAt(0)));
    if (from instanceof ArrayBuffer) {
      const offset = Number(encodingOrOffset ?? 0);
      return wrap(new Uint8Array(from.slice(offset, length === undefined ? undefined : offset + length)));
    }
    return wrap(Uint8Array.from(/** @type {ArrayLike<number>} */ (from)));
  },
};

/** Puts the helper in place unless the web view brings its own. */
export function installBuffer() {
  const scope = /** @type {any} */ (globalThis);
  scope.Buffer ??= Buffer;
}
