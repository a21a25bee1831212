// Gets saved files ready to be shown: the page can load only what the shell has staged in its cache.

import { fileSrc, invoke } from '../../core/bridge.js';
import { savedPath } from '../../core/send.js';
import { sha256Hex } from '../../shared/digest.js';
import { hasPdfSignature, previewKind } from '../../shared/preview.js';

/**
 * @typedef {object} Item
 * @property {string} id the message's
 * @property {string} name
 * @property {string} mime
 * @property {number} size
 * @property {string} hash the manifest, so that the same content shares one staged copy
 * @property {string} path
 * @property {import('../../shared/preview.js').PreviewKind} kind
 */

/** @type {Map<string, Promise<string>>} */
const staged = new Map();
/** @type {Map<string, Promise<number>>} */
const pageCounts = new Map();

/** Null unless the message's file is on this computer. @param {import('../../shared/fold.js').Message} message @returns {Item | null} */
export function itemOf(message) {
  const path = message.file && savedPath(message);
  if (!message.file || !path) return null;
  const { name, mime, size, manifest } = message.file;
  return { id: message.id, name, mime, size, hash: manifest, path, kind: previewKind(name, mime) };
}

/** The first 256 KiB of a file, and a little more. @param {Item} item */
export const headOf = async ({ path }) => new Uint8Array(await invoke('preview_text', { path }));

/** The URL that shows a file. A failure is not remembered: the next call asks again. @param {Pick<Item, 'path' | 'hash'>} item */
export function stage({ path, hash }) {
  const key = `${hash}|${path}`;
  let url = staged.get(key);
  if (!url) {
    url = sha256Hex(hash || path)
      .then((digest) => invoke('preview_stage', { path, hash: digest }))
      .then(fileSrc);
    url.catch(() => staged.delete(key));
    staged.set(key, url);
  }
  return url;
}

/** The URL for a frame, or null when the file only claims to be a PDF. @param {Item} item */
export const stagePdf = async (item) => (hasPdfSignature(await headOf(item)) ? stage(item) : null);

/** 0 when it cannot be read. @param {Item} item */
export function pageCount({ path }) {
  let count = pageCounts.get(path);
  if (!count) pageCounts.set(path, (count = invoke('pdf_pages', { path }).catch(() => 0)));
  return count;
}
