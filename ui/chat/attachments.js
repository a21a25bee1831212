// Sending files: picked, dropped or pasted.

import { invoke, writeCache } from '../core/bridge.js';
import { fe, toastErr } from '../core/errors.js';
import { t } from '../core/i18n.js';
import { shareFile } from '../core/send.js';
import { S } from '../core/state.js';
import { toast } from '../core/toast.js';
import { pastedName } from '../shared/compose.js';
import { toHex } from '../shared/values.js';
import { cacheName } from './downloads.js';

const PASTED_MAX = 30;

/** @param {string} name */
const notSent = (name) => (/** @type {unknown} */ error) => toast(t('file.notSent', { name, reason: fe(error) }));

/** @param {string} path @param {string} conv */
export function sendFile(path, conv, name = path.slice(path.lastIndexOf('/') + 1)) {
  return shareFile(path, conv, { name }).catch(notSent(name));
}

/** @param {string} conv */
export async function pickFiles(conv) {
  for (const path of (await invoke('pick_files').catch(toastErr())) ?? []) await sendFile(path, conv);
}

/** @param {string[]} paths dropped on the window */
export async function sendDropped(paths) {
  const conv = S.current;
  if (!conv) return toast(t('file.dropWhere'));
  for (const path of paths) await sendFile(path, conv);
}

/** @param {File[]} files @param {string} conv */
export async function sendBlobs(files, conv) {
  for (const file of files.slice(0, PASTED_MAX)) {
    const name = pastedName(file, Date.now());
    // An earlier paste of the same name may still be on its way to somebody.
    const unique = cacheName(toHex(crypto.getRandomValues(new Uint8Array(8))), name);
    try {
      await sendFile(await writeCache(unique, new Uint8Array(await file.arrayBuffer())), conv, name);
    } catch (error) {
      notSent(name)(error);
    }
  }
}
