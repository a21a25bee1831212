// The page's only door to the shell, and through it to the engine.

import { lastPart } from '../shared/values.js';

/** The code word that an engine or shell error begins with, or "". @param {string} text */
const codeOf = (text) => /^([A-Z][A-Z_]+):/.exec(text)?.[1] ?? '';

/**
 * Runs a shell command. A failure is an Error with the shell's text as `message` and its code word as `code`.
 * @param {string} command
 * @param {object | Uint8Array} [args] named arguments, or a raw body
 * @param {{headers?: Record<string, string>}} [options]
 * @returns {Promise<any>}
 */
export async function invoke(command, args = {}, options = undefined) {
  try {
    return await tavrinShell.invoke(command, args, options);
  } catch (failure) {
    const text = failure instanceof Error ? failure.message : String(failure);
    throw Object.assign(new Error(text), { code: codeOf(text) });
  }
}

/** Asks the engine. There is no time limit and no retry. @param {string} method @returns {Promise<any>} */
export const req = async (method, params = {}) => JSON.parse(await invoke('engine_request', { method, params }));

/** Subscribes to a window event; the result unsubscribes. @param {string} event @param {(payload: any) => void} handler */
export const listen = (event, handler) => tavrinShell.listen(event, handler);

/** An argument through which a command streams bytes to the page. @param {(bytes: ArrayBuffer) => void} onMessage */
export const channel = (onMessage) => tavrinShell.channel(onMessage);

/** The URL of a file in the cache folder. @param {string} path */
export const fileSrc = (path) => tavrinShell.assetUrl(path);

/** @param {string} name */
const named = (name) => ({ headers: { 'x-name': encodeURIComponent(name) } });

/** Creates or replaces a cache file. @param {string} name @param {Uint8Array} bytes @returns {Promise<string>} its path */
export const writeCache = (name, bytes) => invoke('write_cache', bytes, named(name));

/** Forgets a file that the page cached; a missing one is no error. @param {string} path as `writeCache` answered it */
export const removeCache = (path) => invoke('remove_cache', { name: lastPart(path) });

/** Saves through the save dialog. @param {string} name @param {Uint8Array} bytes @returns {Promise<string | null>} */
export const saveBytes = (name, bytes) => invoke('save_bytes', bytes, named(name));

/** Opens a link outside the program. Links from peers go through chat/text.js, which asks first. @param {string} url */
export const openUrl = (url) => invoke('open_url', { url });

/** @param {string} path */
export const revealFile = (path) => invoke('reveal_item_in_dir', { path });

/** The links that the program was started with. @returns {Promise<string[]>} */
export const startLinks = async () => (await invoke('deep_link_current')) ?? [];

/** @param {number} count 0 removes the badge */
export const setBadge = (count) => invoke('set_badge', { count });

/**
 * Reads a file of the page itself, which `fetch` cannot do on our scheme: JSON, or the bytes as an ArrayBuffer.
 * @param {string} path @param {'json' | 'arraybuffer'} [type] @returns {Promise<any>}
 */
export function loadAsset(path, type = 'json') {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open('GET', path);
    request.responseType = type;
    request.onloadend = () => (request.response ? resolve(request.response) : reject(new Error(`cannot load ${path}`)));
    request.send();
  });
}
