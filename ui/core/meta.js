// The page's durable state: texts under text keys in the engine's encrypted store. "" means absent.

import { req } from './bridge.js';
import { createTopic } from './events.js';
import { S } from './state.js';
import { redraw } from './view.js';

/** Told the key of each record that the page changed. @type {import('./events.js').Topic<string>} */
export const metaChanged = createTopic();

/** Reads every record into `S.meta`: at the start, and when the engine itself has written some. */
export async function loadMeta() {
  S.meta = await req('meta.all', { prefix: '' });
}

/** @param {string} key @param {string} value */
function remember(key, value) {
  if (value) S.meta[key] = value;
  else delete S.meta[key];
  metaChanged.emit(key);
  redraw();
}

/** The newest write of each key that is still under way. @type {Map<string, Promise<unknown>>} */
const writes = new Map();

/** Shows a value at once and stores it; when storing fails, the old value is back. @param {string} key @param {string} value */
export async function setMeta(key, value) {
  const before = S.meta[key] ?? '';
  remember(key, value);
  // Requests may overtake each other, so writes to one key wait in line.
  const put = () => req('meta.put', { key, value });
  const write = writes.get(key)?.then(put, put) ?? put();
  writes.set(key, write);
  try {
    await write;
  } catch (error) {
    if (writes.get(key) === write) remember(key, before);
    throw error;
  } finally {
    if (writes.get(key) === write) writes.delete(key);
  }
}

/** The known records under a prefix, as [rest of the key, value]. @param {string} prefix @returns {[string, string][]} */
export const metaUnder = (prefix) =>
  Object.keys(S.meta)
    .filter((key) => key.startsWith(prefix))
    .map((key) => [key.slice(prefix.length), S.meta[key]]);

/** The store itself, for what must not go by `S.meta`. */
export const meta = {
  /** @param {string} key @returns {Promise<string | null>} */
  get: async (key) => (await req('meta.get', { key })).value,
  put: setMeta,
  /** @param {string} prefix @returns {Promise<Record<string, string>>} */
  all: (prefix) => req('meta.all', { prefix }),
};
