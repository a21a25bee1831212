// What the main pane shows, and the read marks that follow from it.

import { isSavedId } from '../shared/saved.js';
import { req } from './bridge.js';
import { loadRows, rowsOf, syncRows } from './conversations.js';
import { attempt, chatSwitched, createTopic } from './events.js';
import { setMeta } from './meta.js';
import { prefOn } from './prefs.js';
import { S, contactOfChat } from './state.js';
import { redraw, redrawNow } from './view.js';

/** Asks the open conversation to scroll to a message. @type {import('./events.js').Topic<string>} */
export const jumpRequested = createTopic();

/** @param {string | null} conv @param {import('./state.js').Pane | null} pane */
function switchTo(conv, pane) {
  const leaving = S.pane;
  Object.assign(S, { current: conv, pane });
  if (leaving?.id !== pane?.id) leaving?.onClose?.();
  chatSwitched.emit(conv);
}

/** A message bears its sender's time: were that clock a little ahead, it would stay unread while being read. */
const CLOCK_SKEW_MS = 60_000;

/** Marks the conversation read here, and tells the sender unless they are a request not yet accepted. @param {string} conv */
export async function markRead(conv) {
  const newest = rowsOf(conv)
    .filter((row) => !row.mine)
    .at(-1);
  const tell = prefOn('receipts') && !isSavedId(S.info, conv) && !contactOfChat(conv)?.request;
  if (newest && tell) attempt(() => req('read', { conv, id: newest.id }));
  const now = Date.now();
  const readAt = newest && newest.ts <= now + CLOCK_SKEW_MS ? Math.max(now, newest.ts) : now;
  await attempt(() => setMeta(`readAt.${conv}`, String(readAt)));
}

/** Shows a message of the open conversation, reading back to it when it is old. @param {string} id */
export async function jumpTo(id) {
  const conv = S.current;
  if (!conv) return;
  await attempt(() => loadRows(conv, (rows) => rows.some((row) => row.id === id)));
  if (S.current === conv) jumpRequested.emit(id);
}

/** @param {string} conv @param {string} [messageId] */
export async function openChat(conv, messageId) {
  switchTo(conv, null);
  // The rows that the list already has fill the screen; the rest are read behind it.
  redrawNow();
  await attempt(() => syncRows(conv));
  if (S.current !== conv) return;
  markRead(conv);
  if (messageId) await jumpTo(messageId);
  await attempt(() => loadRows(conv));
  redraw();
}

/** Empties the main pane. @param {string} [id] only when it shows this conversation or pane */
export function closeChat(id) {
  if (id === undefined || id === S.current || id === S.pane?.id) switchTo(null, null);
  redraw();
}

/** @param {import('./state.js').Pane} pane */
export function openPane(pane) {
  switchTo(null, pane);
  redrawNow();
}
