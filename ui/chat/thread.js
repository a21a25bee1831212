// The messages of the open conversation, with their day separators and the way back to the newest.

import { html, nothing } from 'lit-html';
import { repeat } from 'lit-html/directives/repeat.js';
import { hasOlder, threadOf } from '../core/conversations.js';
import { systemLine } from '../core/describe.js';
import { t, tr } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { fmtDay, sameDay } from '../core/time.js';
import { arrowKeys } from '../core/view.js';
import { capped } from '../shared/shortcuts.js';
import { bubbleView } from './bubble.js';
import { focusComposer } from './composer.js';
import { goToNewest, onScroll, windowOf } from './scroller.js';
import { view } from './viewState.js';

/** @typedef {import('../shared/fold.js').Message} Message */
/** @typedef {import('../shared/records.js').Chat} Chat */

const RUN_GAP_MS = 300_000;

/** @param {Message | undefined} earlier @param {Message | undefined} later */
function sameRun(earlier, later) {
  if (!earlier || !later || earlier.sys || later.sys || later.id === view.dividerId) return false;
  return earlier.author === later.author && later.ts - earlier.ts < RUN_GAP_MS && sameDay(earlier.ts, later.ts);
}

/** @param {Chat} chat @param {Message} message @param {Message | undefined} previous @param {Message | undefined} next */
function entry(chat, message, previous, next) {
  const place = {
    opensRun: !sameRun(previous, message),
    closesRun: !sameRun(message, next),
    tabStop: !next || Boolean(next.sys),
  };
  return html`${previous && sameDay(previous.ts, message.ts) ? nothing : html`<div class="day">${fmtDay(message.ts)}</div>`}
  ${message.id === view.dividerId ? html`<div class="divider">${tr('micro', 'unread', { n: view.unreadAtOpen })}</div>` : nothing}
  ${message.sys ? html`<div class="sys" dir="auto">${systemLine(message)}</div>` : bubbleView(message, chat, place)}`;
}

/** @param {Chat} chat */
const emptyThread = (chat) =>
  html`<div class="empty">
    <span class="empty-glyph">${icon(chat.saved ? 'bookmark' : 'lock')}</span>
    <p>${chat.saved ? tr('saved', 'empty') : t('thread.empty')}</p>
  </div>`;

/** @param {Message[]} messages */
function newestButton(messages) {
  if (!view.awayFrom) return nothing;
  const at = messages.findIndex((message) => message.id === view.awayFrom);
  const arrived = at < 0 ? 0 : messages.slice(at + 1).filter((message) => !message.mine && !message.sys).length;
  const go = () => {
    focusComposer();
    goToNewest();
  };
  return html`<button
    class="icon-button to-newest"
    aria-label=${t('thread.newest')}
    title=${t('thread.newest')}
    @click=${go}
  >
    ${icon('down')}${arrived > 0 ? html`<span class="count">${capped(arrived, 99)}</span>` : nothing}
  </button>`;
}

/** @param {Chat} chat */
export function threadView(chat) {
  const { messages } = threadOf(chat.id);
  const { shown, before } = windowOf(messages);
  return html`<div class="thread-frame">
    <div id="thread" class="thread" @scroll=${onScroll}>
      <div
        class="messages ${view.sel ? 'selecting' : ''}"
        role="log"
        aria-label=${t('list.messages')}
        @keydown=${arrowKeys('.message')}
      >
        ${messages.length === 0 && !hasOlder(chat.id) ? emptyThread(chat) : nothing}
        ${repeat(
          shown,
          (message) => message.id,
          (message, at) => entry(chat, message, shown[at - 1] ?? before, shown[at + 1]),
        )}
      </div>
    </div>
    ${newestButton(messages)}
  </div>`;
}
