// Select mode: copying or forwarding several messages at once.

import { html } from 'lit-html';
import { copyText } from '../core/clipboard.js';
import { threadOf } from '../core/conversations.js';
import { authorName, summaryOf } from '../core/describe.js';
import { t } from '../core/i18n.js';
import { icon, iconButton } from '../core/icons.js';
import { fmtDateTime } from '../core/time.js';
import { redraw } from '../core/view.js';
import { copyLines } from '../shared/micro.js';
import { focusComposer } from './composer.js';
import { canForward, openForward } from './forward.js';
import { view } from './viewState.js';

/** The first choice starts select mode; taking back the last one ends it. @param {string} id */
export function toggleSelected(id) {
  view.sel ??= new Set();
  if (!view.sel.delete(id)) view.sel.add(id);
  if (view.sel.size === 0) view.sel = null;
  redraw();
}

export function endSelection() {
  view.sel = null;
  focusComposer();
}

/** @param {import('../shared/records.js').Chat} chat @param {Set<string>} ids */
export function selectionBar(chat, ids) {
  const chosen = threadOf(chat.id).messages.filter((message) => ids.has(message.id) && !message.deleted);
  const forwardable = chosen.filter(canForward);
  const copy = () => {
    const lines = chosen.map((message) => ({ ts: message.ts, author: authorName(message), text: summaryOf(message) }));
    copyText(copyLines(lines, fmtDateTime));
    endSelection();
  };
  const forward = () => {
    openForward(forwardable);
    endSelection();
  };
  return html`<div class="selection-bar">
    ${iconButton('close', t('common.cancel'), endSelection)}
    <b class="grow" role="status">${t('select.count', { n: ids.size })}</b>
    <button ?disabled=${chosen.length === 0} @click=${copy}>${icon('copy')}${t('common.copy')}</button>
    <button ?disabled=${forwardable.length === 0} @click=${forward}>${icon('forward')}${t('message.forward')}</button>
  </div>`;
}
