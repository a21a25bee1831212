// Starts the engine and keeps the page's state in step with its events.

import { html } from 'lit-html';
import { parseBody, signalsOnly } from '../shared/bodies.js';
import { createDirectConsent } from '../shared/directConsent.js';
import { parseRecord } from '../shared/values.js';
import { invoke, listen, req } from './bridge.js';
import { refreshChats, refreshNet, softRefresh } from './chats.js';
import { markChanged, rowsOf, syncRows, threadsRefolded } from './conversations.js';
import { toastErr } from './errors.js';
import { arrivals, attempt, engineEvents, onBody, onEngine } from './events.js';
import { t } from './i18n.js';
import { metaUnder, setMeta } from './meta.js';
import { markRead } from './navigation.js';
import { isSheetOpen, sheet } from './sheets.js';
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

/**
 * Asks whether to show a contact this computer's address. Waiting is the default: a stray Enter keeps it hidden.
 * @param {string} name @param {boolean} nearby @returns {Promise<boolean>}
 */
function chooseDirect(name, nearby) {
  return new Promise((resolve) => {
    sheet(
      html`<h2>${t('direct.title', { name })}</h2>
        <p class="muted">${t(nearby ? 'direct.nearby' : 'direct.body', { name })}</p>
        <div class="actions">
          <button data-close @click=${() => resolve(true)}>${t('direct.confirm')}</button>
          <button class="primary" data-close data-focus>${t('direct.wait')}</button>
        </div>`,
      () => resolve(false),
      'cdlg',
    );
  });
}

/** Where the user hides this computer's address from everyone, says so: no choice here would change it. @param {string} name */
function sayRelayOnly(name) {
  return new Promise((resolve) => {
    sheet(
      html`<h2>${t('direct.relayTitle', { name })}</h2>
        <p class="muted">${t('direct.relayBody', { name })}</p>
        <div class="actions"><button class="primary" data-close data-focus>${t('common.ok')}</button></div>`,
      () => resolve(null),
      'cdlg',
    );
  });
}

/** A line in the chat that this contact is reached through relays alone, in place of any earlier one. @param {string} identity */
export async function noteRelayOnly(identity) {
  const contact = contactOf(identity);
  if (!contact?.chatId) return;
  const prefix = `notice.${contact.chatId}.`;
  for (const [time, value] of metaUnder(prefix)) {
    if (parseRecord(value)?.kind === 'relayOnly') await setMeta(prefix + time, '');
  }
  await setMeta(`${prefix}${Date.now()}`, JSON.stringify({ kind: 'relayOnly', name: contact.name }));
  softRefresh();
}

/** @param {string} identity */
async function nameFor(identity) {
  // A contact that has just been added may not be in the list yet.
  if (!contactOf(identity)?.name) await attempt(refreshChats);
  return nameOf(identity);
}

const askDirect = createDirectConsent({
  ready: windowFree,
  mode: async () => (await req('ip.mode')).mode,
  ask: async (identity, nearby) => chooseDirect(await nameFor(identity), nearby),
  tell: async (identity) => sayRelayOnly(await nameFor(identity)),
  allow: (identity) => req('ip.verified', { identity, on: true }),
  waits: noteRelayOnly,
  failed: toastErr(),
});

export function installEngineEvents() {
  threadsRefolded.on(() => redraw());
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
