// Chat history from the account's other devices: a file that the phone offers, or the engine's own sync.

import { html } from 'lit-html';
import { invoke, req } from '../core/bridge.js';
import { fromContact, refreshChats } from '../core/chats.js';
import { reloadRows } from '../core/conversations.js';
import { fe } from '../core/errors.js';
import { onBody, onEngine } from '../core/events.js';
import { t, tr } from '../core/i18n.js';
import { loadMeta } from '../core/meta.js';
import { slots } from '../core/slots.js';
import { contactOf, isOwnDevice } from '../core/state.js';
import { debounce, sleep } from '../core/timing.js';
import { toast } from '../core/toast.js';
import { redraw } from '../core/view.js';
import { isHex } from '../shared/values.js';

const POLL_MS = 500;
const STALLED_POLLS_MAX = 600;
const FINISHED_SHOWN_MS = 4000;

/** The sync that the bar shows. @type {import('../core/events.js').EngineEvent | null} */
let sync = null;
/** @type {import('../shared/records.js').Device[]} */
let devices = [];

async function showImported() {
  await Promise.all([loadMeta(), reloadRows()]);
  await refreshChats();
}

/** Waits as long as the download advances. @param {string} file */
async function untilDownloaded(file) {
  for (let stalled = 0, had = 0; stalled < STALLED_POLLS_MAX;) {
    const { active, have } = await req('file.progress', { file });
    if (!active) return;
    stalled = have > had ? 0 : stalled + 1;
    had = have;
    await sleep(POLL_MS);
  }
  throw new Error('the history download stalled');
}

/** @param {import('../core/events.js').Arrival} arrival */
export async function importHistory({ conv, from, body: { m: manifest, k: key } }) {
  if (typeof manifest !== 'string' || !isHex(key, 64)) return;
  // Only another device of mine offers its history; the engine's device list then says which.
  if (!(await fromContact(conv, from))) return;
  const sender = contactOf(from);
  if (!sender || !isOwnDevice(sender)) return;
  devices = await req('devices');
  if (!devices.some((own) => own.device === from && !own.revoked && !own.this)) return;
  try {
    const path = await invoke('cache_path', { name: `history-${Date.now()}.bin` });
    toast(t('history.copying'));
    const { file } = await req('file.download', { manifest, dest: path, from: [from] });
    await untilDownloaded(file);
    const { messages, chats } = await req('history.import', { from, path, key });
    toast(t('history.done', { messages, chats }));
    await showImported();
  } catch (error) {
    toast(t('history.failed', { reason: fe(error) }));
  }
}

const hideFinished = debounce(FINISHED_SHOWN_MS, () => {
  if (sync?.done || sync?.failed) sync = null;
  redraw();
});

/** @param {import('../core/events.js').EngineEvent} event */
async function onSync(event) {
  const begins = sync?.from !== event.from;
  sync = event;
  redraw();
  if (event.done || event.failed) hideFinished();
  if (begins) devices = await req('devices').finally(redraw);
  if (event.done && !event.failed) await showImported();
}

function syncBar() {
  if (!sync) return null;
  const { from, have, total, done, failed, chats, messages } = sync;
  const name = devices.find((own) => own.device === from)?.name || tr('recov', 'otherDevice');
  const text = tr('recov', failed ? 'syncFailed' : done ? 'syncDone' : 'syncing', { name, chats, messages });
  const percent = done ? 100 : Math.min(99, Math.floor((have / Math.max(total, 1)) * 100));
  return html`<div class="sync-bar popover" role="status">
    ${text}<progress max="100" value=${percent} aria-label=${text} ?hidden=${failed}></progress>
  </div>`;
}

export function installHistory() {
  onBody('hist', importHistory);
  onEngine('historySync', onSync);
  slots.overlays.add(syncBar);
}
