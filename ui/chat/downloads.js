// Fetching the files of messages.
//
// The engine resumes a download after a restart, always into the path it was first given. So a running download is
// a meta record, "download.CHAT.MESSAGE" with its `file` id and `path`, and not only a memory of this page.

import { invoke, removeCache, req } from '../core/bridge.js';
import { rowsForgotten } from '../core/conversations.js';
import { fe } from '../core/errors.js';
import { appEntered, attempt, onEngine } from '../core/events.js';
import { t } from '../core/i18n.js';
import { metaUnder, setMeta } from '../core/meta.js';
import { rememberPath, savedPath } from '../core/send.js';
import { S } from '../core/state.js';
import { toast } from '../core/toast.js';
import { redraw } from '../core/view.js';
import { downloadsItself } from '../shared/fileActions.js';
import { isSavedId, ownSources } from '../shared/saved.js';
import { parseRecord } from '../shared/values.js';

/** @typedef {import('../shared/fold.js').Message} Message */
/** @typedef {import('../shared/bodies.js').SharedFile} SharedFile */

const PREFIX = 'download.';
/** Cache names are cut at their end; a shorter name keeps its extension. */
const CACHE_NAME_TAIL = 60;

/** Downloads that began by themselves and still run, at most; the engine takes more, up to its own bound. */
const MAX_AUTOMATIC = 32;

/** Keys of the downloads that the engine has not accepted yet. @type {Set<string>} */
const starting = new Set();
/** Keys of the downloads that began by themselves: each gets one try. @type {Set<string>} */
const triedInline = new Set();
/** Percent done, by file id. @type {Map<string, number>} */
const progress = new Map();
/** Why a download stopped, by file id: the engine could not write it. @type {Map<string, string>} */
const stopped = new Map();

/** @param {{conv: string, id: string}} message */
const keyOf = ({ conv, id }) => `${PREFIX}${conv}.${id}`;

/** @param {string} unique @param {string} name */
export const cacheName = (unique, name) => `${unique}-${name.slice(-CACHE_NAME_TAIL)}`;

const pending = () =>
  metaUnder(PREFIX).map(([rest, value]) => {
    const [conv, id] = rest.split('.');
    const { file = '', path = '' } = parseRecord(value) ?? {};
    return { conv, id, file, path };
  });

/** How far a message's download is, or null when none runs. @param {Message} message */
export function percentOf(message) {
  const record = parseRecord(S.meta[keyOf(message)]);
  if (record) return progress.get(record.file) ?? 0;
  return starting.has(keyOf(message)) ? 0 : null;
}

/** @param {string} file @param {{have: number, total: number}} chunks */
function noteProgress(file, { have, total }) {
  const percent = Math.floor((have / Math.max(total, 1)) * 100);
  if (progress.get(file) !== percent) redraw();
  progress.set(file, percent);
}

/** Why a message's download stopped, or null while it runs or when none does. @param {Message} message */
export function stoppedOf(message) {
  const record = parseRecord(S.meta[keyOf(message)]);
  return (record && stopped.get(record.file)) || null;
}

/** @param {string} file @param {string | undefined} reason */
function noteStopped(file, reason) {
  // Only the downloads of messages are remembered, so that the table stays as small as their records.
  const next = reason && pending().some((record) => record.file === file) ? reason : '';
  if ((stopped.get(file) ?? '') === next) return;
  if (next) stopped.set(file, next);
  else stopped.delete(file);
  redraw();
}

/** @param {string} file */
async function finishDownload(file) {
  progress.delete(file);
  stopped.delete(file);
  for (const waiting of pending().filter((record) => record.file === file)) {
    await rememberPath(waiting, waiting.path);
    await setMeta(keyOf(waiting), '');
  }
}

/** @param {string} file @returns {Promise<boolean>} */
async function isRunning(file) {
  const state = await req('file.progress', { file });
  if (state.active) noteProgress(file, state);
  noteStopped(file, state.active ? state.error : '');
  return state.active;
}

/** @param {Message} message @param {SharedFile} shared @param {boolean} inline */
async function start(message, { name, size, manifest, holders }, inline) {
  const dest = await (inline
    ? invoke('cache_path', { name: cacheName(message.id, name) })
    : invoke('save_path', { name }));
  if (dest) await fetchInto(message, { size, manifest, holders }, dest, inline);
}

/**
 * @param {Message} message @param {Pick<SharedFile, 'size' | 'manifest' | 'holders'>} shared @param {string} dest
 * @param {boolean} inline begun by itself: the record says so, for the bound that holds across restarts
 */
async function fetchInto(message, { size, manifest, holders }, dest, inline) {
  const own = S.info && isSavedId(S.info, message.conv) && ownSources(S.info, S.contacts, message.author);
  const from = own || [message.author, ...holders];
  // The manifest may name far more bytes than the size that the user, or the rule for small files, agreed to.
  const { file } = await req('file.download', { manifest, dest, from, maxSize: size || undefined });
  const path = pending().find((record) => record.file === file)?.path ?? dest;
  await setMeta(keyOf(message), JSON.stringify({ file, path, ...(inline && { auto: true }) }));
  if (!(await isRunning(file))) await finishDownload(file);
}

/**
 * Fetches into the cache, silently, a file that comes by itself (a small image or voice note of stated size), and
 * leaves any other for a click.
 * @param {Message} message
 */
export function downloadIfSmall(message) {
  if (!message.file || !downloadsItself(message.file)) return;
  // A file that no holder serves stays unfinished: such files must not take up every place that a Save needs. The
  // engine resumes them after a restart, so their records count, not only what this page began. One over the bound
  // is tried at a later redraw.
  const running = new Set([...starting].filter((key) => triedInline.has(key)));
  for (const [rest, value] of metaUnder(PREFIX)) if (parseRecord(value)?.auto) running.add(PREFIX + rest);
  if (running.size < MAX_AUTOMATIC) download(message, true);
}

/** @param {Message} message @param {boolean} inline into the cache and silently, else where the user chooses */
export async function download(message, inline) {
  const key = keyOf(message);
  if (!message.file || percentOf(message) !== null || (inline && triedInline.has(key))) return;
  if (inline) triedInline.add(key);
  starting.add(key);
  redraw();
  try {
    await start(message, message.file, inline);
  } catch (error) {
    if (!inline) toast(t('file.stopped', { reason: fe(error) }));
  }
  starting.delete(key);
  redraw();
}

/** Asks again for a download that stopped: the engine goes on where it was. @param {Message} message */
export async function retry(message) {
  const record = parseRecord(S.meta[keyOf(message)]);
  if (!message.file || !record) return;
  try {
    await fetchInto(message, message.file, record.path, Boolean(record.auto));
  } catch (error) {
    toast(t('file.stopped', { reason: fe(error) }));
  }
}

/**
 * Forgets the downloads that the engine no longer runs. A file at their path may be only partly written (the engine
 * writes in place, and a restored profile knows none of its downloads), so it is not offered to open: the message
 * offers its download again.
 */
export async function resumeDownloads() {
  for (const record of pending()) {
    await attempt(async () => {
      if (!(await isRunning(record.file))) await setMeta(keyOf(record), '');
    });
  }
}

/** Whether a path is a file of the cache, which only the page put there. @param {string} path */
async function isCached(path) {
  const name = path.split(/[\\/]/).at(-1) ?? '';
  return Boolean(name) && (await invoke('cache_path', { name }).catch(() => '')) === path;
}

/**
 * What forgotten messages brought goes with them: their downloads stop, their records go, and a cached copy that no
 * other message points at is deleted. A file kept elsewhere (one the user saved or sent from a folder) stays.
 * @param {{conv: string, ids: string[]}} forgotten
 */
export async function dropFilesOf({ conv, ids }) {
  for (const id of ids) {
    const message = { conv, id };
    const running = parseRecord(S.meta[keyOf(message)]);
    const path = running?.path || savedPath(message);
    if (running) {
      await setMeta(keyOf(message), '');
      if (!pending().some((record) => record.file === running.file)) await req('file.cancel', { file: running.file });
    }
    if (savedPath(message)) await setMeta(`file.${conv}.${id}`, '');
    const stillShown = metaUnder('file.').some(([, value]) => parseRecord(value)?.path === path);
    if (path && !stillShown && !pending().some((record) => record.path === path) && (await isCached(path)))
      await removeCache(path);
  }
}

export function installDownloads() {
  rowsForgotten.on((forgotten) => attempt(() => dropFilesOf(forgotten)));
  onEngine('progress', ({ file, have, total }) => noteProgress(file, { have, total }));
  onEngine('fileStatus', ({ file, error }) => noteStopped(file, error));
  onEngine('fileComplete', ({ file }) => finishDownload(file));
  appEntered.on(resumeDownloads);
}
