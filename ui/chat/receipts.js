// Who has received and read an own message, as far as this run of the page has heard.

import { html } from 'lit-html';
import { avatar } from '../core/avatar.js';
import { onEngine } from '../core/events.js';
import { tr } from '../core/i18n.js';
import { prefOn } from '../core/prefs.js';
import { sheet } from '../core/sheets.js';
import { me, nameOf } from '../core/state.js';
import { fmtDateTime } from '../core/time.js';
import { receiptApply, receiptRows } from '../shared/micro.js';

/** @typedef {import('../shared/fold.js').Message} Message */
/** @typedef {import('../shared/records.js').Chat} Chat */

/** By message id. @type {Map<string, import('../shared/micro.js').ReceiptLog>} */
const RECEIPTS = new Map();
/** @type {Record<string, string>} */
const WORDS = { read: 'infoRead', delivered: 'infoDelivered' };

/** @param {Message} message @param {Chat} chat */
function recipients({ id, state }, { contact, members = [] }) {
  const rows = receiptRows(
    RECEIPTS.get(id) ?? {},
    contact ? [contact.identity] : members.filter((who) => who !== me()),
  );
  // A direct message's own state outlasts a restart; only its time is then unknown.
  return rows.map((row) => (contact && row.state === 'waiting' ? { ...row, state } : row));
}

/** @param {{who: string, state: string, at: number | null}} recipient */
function recipientRow({ who, state, at }) {
  const shown = state === 'read' && !prefOn('receipts') ? 'delivered' : state;
  return html`<div class="list-row">
    ${avatar(who, nameOf(who), { size: 'small' })}<bdi class="grow">${nameOf(who)}</bdi>
    <span class="muted"
      >${tr('micro', WORDS[shown] ?? 'infoWaiting')}${at && shown === state ? ` · ${fmtDateTime(at)}` : ''}</span
    >
  </div>`;
}

/** @param {Message} message @param {Chat} chat @param {string} summary */
export function openMsgInfo(message, chat, summary) {
  sheet(
    () =>
      html`<h2>${tr('micro', 'info')}</h2>
        <p class="note" dir="auto">${summary}</p>
        <p class="hint">${tr('micro', 'infoSent')} · ${fmtDateTime(message.ts)}</p>
        ${recipients(message, chat).map(recipientRow)}`,
  );
}

export function installReceipts() {
  onEngine('status', ({ id, to, state }) => {
    if (id && to && state) RECEIPTS.set(id, receiptApply(RECEIPTS.get(id) ?? {}, to, state, Date.now()));
  });
}
