// Starts the engine and keeps the page's state in step with its events.

import { parseBody, signalsOnly } from '../shared/bodies.js';
import { createDirectConsent } from '../shared/directConsent.js';
import { parseRecord } from '../shared/values.js';
import { invoke, listen, req } from './bridge.js';
import { refreshChats, refreshNet, softRefresh } from './chats.js';
import { markChanged, rowsOf, syncRows } from './conversations.js';
import { arrivals, attempt, engineEvents, onBody, onEngine } from './events.js';
import { t } from './i18n.js';
import { setMeta } from './meta.js';
import { markRead } from './navigation.js';
import { confirmBox, isSheetOpen } from './sheets.js';
import { S, chatOf, contactOf, contactOfChat, nameOf } from './state.js';
import { withTimeLimit } from './timing.js';
import { toast } from './toast.js';
import { redraw } from './view.js';

/** @typedef {import('./events.js').EngineEvent} EngineEvent */

const START_LIMIT_MS = 20_000;
const SHEET_FREE_CHECK_MS = 1000;
const LIST_EVENTS = [
  'contact',
  'contactAgain',
  'connected',
  'disconnected',
  'profile',
  'groupJoined',
  'groupChanged',
  'devicesChanged',
  'account',
  'verifyAttested',
];

/** A burst of messages shares one reading of the rows, and so one read mark. @type {unknown} */
let rowsMarkedRead;

/** @param {EngineEvent} event */
async function onMessage({ conv, id, from, body: text }) {
  await attempt(() => syncRows(conv, id));
  if (!contactOfChat(conv) && !chatOf(conv) && !S.groups.some((group) => group.id === conv)) softRefresh();
  if (conv === S.current && document.hasFocus() && rowsOf(conv) !== rowsMarkedRead) {
    rowsMarkedRead = rowsOf(conv);
    markRead(conv);
  }
  const body = parseBody(text);
  if (body) arrivals.emit({ conv, id, from, body });
  // The call screen redraws itself; a chat that shows nothing new need not.
  if (!body || !signalsOnly(body)) redraw();
}

/** A group message has one state for all its recipients, which only the engine knows. @param {EngineEvent} event */
async function onStatus({ id }) {
  // A row that is not known yet is one whose sending is still being answered, most likely in the open chat.
  const conv = markChanged(id) ?? S.current;
  if (!conv || conv !== S.current) return;
  await syncRows(conv);
  redraw();
}

/** @param {EngineEvent} event */
async function onKeyChanged({ identity }) {
  await refreshChats();
  const contact = contactOf(identity);
  if (!contact) return;
  await setMeta(
    `notice.${contact.chatId}.${Date.now()}`,
    JSON.stringify({ kind: 'safetyChanged', name: contact.name }),
  );
  // The notice is a line of the conversation, which may be open.
  softRefresh();
}

/** Settles once the window is shown and no other card is open. @returns {Promise<void>} */
function windowFree() {
  return new Promise((resolve) => {
    const check = () => {
      if (document.visibilityState === 'hidden') return;
      if (isSheetOpen()) return void setTimeout(check, SHEET_FREE_CHECK_MS);
      document.removeEventListener('visibilitychange', check);
      resolve();
    };
    document.addEventListener('visibilitychange', check);
    check();
  });
}

const askDirect = createDirectConsent({
  ready: windowFree,
  ask: async (identity, nearby) => {
    // A contact that has just been added may not be in the list yet.
    if (!contactOf(identity)?.name) await attempt(refreshChats);
    const name = nameOf(identity);
    return confirmBox(
      t('direct.title', { name }),
      t(nearby ? 'direct.nearby' : 'direct.body', { name }),
      t('direct.confirm'),
      false,
      t('direct.wait'),
    );
  },
  allow: (identity) => req('ip.verified', { identity, on: true }).catch(() => {}),
});

export function installEngineEvents() {
  onEngine('message', onMessage);
  onEngine('status', onStatus);
  onEngine('keyChanged', onKeyChanged);
  onEngine('selfRevoked', () => toast(t('link.selfRevoked')));
  onEngine('directConsentNeeded', ({ identity, nearby }) => askDirect(identity, nearby));
  for (const type of LIST_EVENTS) {
    onEngine(type, () => {
      softRefresh();
      refreshNet();
    });
  }
  onBody('priv', ({ from, body }) => setMeta(`hidepres.${from}`, body.p === 'none' ? '1' : ''));
}

/**
 * The engine delivers its backlog while it starts, so the page listens first and holds the events back.
 * @returns {Promise<() => void>} lets them through, once the page is ready for them
 */
export async function startEngine() {
  /** @type {EngineEvent[] | null} */
  let held = [];
  listen('engine', (payload) => {
    const event = /** @type {EngineEvent | null} */ (parseRecord(payload));
    if (typeof event?.type !== 'string') return;
    if (held) held.push(event);
    else engineEvents.emit(event);
  });
  const started = invoke('engine_start');
  // The shell's automation hook: it answers null, so the page stays as a user sees it.
  await attempt(() => invoke('e2e_get'));
  S.info = JSON.parse(await withTimeLimit(started, START_LIMIT_MS, 'The engine did not start within 20 seconds.'));
  return () => {
    const backlog = held ?? [];
    held = null;
    for (const event of backlog) engineEvents.emit(event);
  };
}
