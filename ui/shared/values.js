// Readers for values that came from another device or from storage: whatever does not fit becomes a default.

/** The latest time that `Date` and `Intl` accept. */
const LATEST_TIME = 8.64e15;

/**
 * The first `max` UTF-16 units of a text, without half a surrogate pair at the end.
 * @param {string} text
 * @param {number} max
 */
export function clip(text, max) {
  if (text.length <= max) return text;
  return text.slice(0, /[\ud800-\udbff]/.test(text[max - 1]) ? max - 1 : max);
}

/** @param {unknown} value */
export const asText = (value, max = Infinity) => (typeof value === 'string' ? clip(value, max) : '');

/** A finite number above zero, else 0. @param {unknown} value */
export const asAmount = (value) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0);

/** Milliseconds that can be formatted as a date, else 0. @param {unknown} value */
export const asTime = (value) => Math.min(asAmount(value), LATEST_TIME);

/** @param {unknown} value @returns {any[]} */
export const asList = (value) => (Array.isArray(value) ? value : []);

/** @param {unknown} value @param {number} max @returns {value is string} */
export const isText = (value, max) => typeof value === 'string' && value.length <= max;

/** @param {unknown} value @returns {value is Record<string, any>} */
export const isRecord = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

/** Whether a value is exactly that many lower-case hex digits. @param {unknown} value @param {number} digits */
export const isHex = (value, digits) =>
  typeof value === 'string' && value.length === digits && /^[0-9a-f]*$/.test(value);

/** The distinct identities of a list. @param {unknown} value @param {number} max @returns {string[]} */
export const asIdentities = (value, max) => [...new Set(asList(value).filter((id) => isHex(id, 64)))].slice(0, max);

/** The parsed value, or null when the text is missing or not JSON. @param {string | null | undefined} text */
export function parseJson(text) {
  try {
    return text ? JSON.parse(text) : null;
  } catch {
    return null;
  }
}

/** The parsed JSON object, or null for anything else. @param {string | null | undefined} text */
export function parseRecord(text) {
  const value = parseJson(text);
  return isRecord(value) ? value : null;
}

/** The last part of a path, after its last "/" or "\". @param {string} path */
export const lastPart = (path) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

/** @param {Uint8Array} bytes */
export const toHex = (bytes) => Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');

/** `bytes` random bytes as lower-case hex. @param {number} bytes */
export const randomHex = (bytes) => toHex(crypto.getRandomValues(new Uint8Array(bytes)));
