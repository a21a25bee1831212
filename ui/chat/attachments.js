// Sending files: picked, dropped or pasted.

import { invoke, writeCache } from '../core/bridge.js';
import { fe, toastErr } from '../core/errors.js';
import { t } from '../core/i18n.js';
import { shareFile } from '../core/send.js';
import { S } from '../core/state.js';
import { toast } from '../core/toast.js';
import { redraw } from '../core/view.js';
import { pastedName } from '../shared/compose.js';
import { lastPart, toHex } from '../shared/values.js';
import { cacheName } from './downloads.js';

const PASTED_MAX = 30;

/** @param {string} name */
const notSent = (name) => (/** @type {unknown} */ error) => toast(t('file.notSent', { name, reason: fe(error) }));

/**
 * The files of each chat that are being read before they are offered: a large one takes seconds to hash.
 * @type {Map<string, {name: string}[]>}
 */
const preparing = new Map();

/** @param {string} conv @returns {readonly {name: string}[]} oldest first */
export const preparingIn = (conv) => preparing.get(conv) ?? [];

/**
 * Shows the files as being prepared at once, then shares them one after another, each as it is ready.
 * @template T
 * @param {T[]} items @param {(item: T) => string} nameOf @param {string} conv
 * @param {(item: T, name: string) => Promise<unknown>} share
 */
async function sendEach(items, nameOf, conv, share) {
  if (!items.length) return;
  const entries = items.map((item) => ({ item, name: nameOf(item) }));
  preparing.set(conv, [...preparingIn(conv), ...entries]);
  redraw();
  for (const entry of entries) {
    await share(entry.item, entry.name).catch(notSent(entry.name));
    const left = preparingIn(conv).filter((one) => one !== entry);
    if (left.length) preparing.set(conv, left);
    else preparing.delete(conv);
    redraw();
  }
}

/** @param {string[]} paths @param {string} conv */
const sendPaths = (paths, conv) => sendEach(paths, lastPart, conv, (path, name) => shareFile(path, conv, { name }));

/** @param {string} conv */
export async function pickFiles(conv) {
  await sendPaths((await invoke('pick_files').catch(toastErr())) ?? [], conv);
}

/** @param {string[]} paths dropped on the window */
export async function sendDropped(paths) {
  const conv = S.current;
  if (!conv) return toast(t('file.dropWhere'));
  await sendPaths(paths, conv);
}

let lastStamp = 0;
/** The time in milliseconds, one later than the last one given: files pasted together get names of their own. */
const stamp = () => (lastStamp = Math.max(Date.now(), lastStamp + 1));

/** @param {File[]} files @param {string} conv */
export async function sendBlobs(files, conv) {
  await sendEach(
    files.slice(0, PASTED_MAX),
    (file) => pastedName(file, stamp()),
    conv,
    async (file, name) => {
      // An earlier paste of the same name may still be on its way to somebody.
      const unique = cacheName(toHex(crypto.getRandomValues(new Uint8Array(8))), name);
      await shareFile(await writeCache(unique, new Uint8Array(await file.arrayBuffer())), conv, { name });
    },
  );
}
