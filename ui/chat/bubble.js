// One message: its bubble, its reactions and the tools that appear over it.

import { html, nothing } from 'lit-html';
import { classMap } from 'lit-html/directives/class-map.js';
import { authorName, summaryOf } from '../core/describe.js';
import { t, tr } from '../core/i18n.js';
import { icon, iconButton, labelledIcon } from '../core/icons.js';
import { jumpTo } from '../core/navigation.js';
import { prefOn } from '../core/prefs.js';
import { me, nameOf } from '../core/state.js';
import { fmtTime } from '../core/time.js';
import { HEART, isFrequent } from '../shared/micro.js';
import { clip } from '../shared/values.js';
import { startReply } from './composer.js';
import { contentView } from './content.js';
import { openMsgMenu, react, retry } from './messageActions.js';
import { toggleSelected } from './selection.js';
import { isStarred } from './stars.js';
import { view } from './viewState.js';

/** @typedef {import('../shared/fold.js').Message} Message */
/** @typedef {import('../shared/records.js').Chat} Chat */

const QUICK_REACTIONS = ['👍', HEART, '😂', '😮', '🙏'];
const QUOTE_MAX = 140;
/** @type {Record<string, string>} */
const TICKS = { queued: 'clock', sent: 'check', delivered: 'checks', read: 'checks', failed: 'alert' };

/** @param {Message} message */
function quote({ reply }) {
  if (!reply || reply.sys) return nothing;
  return html`<button class="quote" @click=${() => jumpTo(reply.id)}>
    <bdi class="quote-name">${authorName(reply)}</bdi><bdi class="quote-text">${clip(summaryOf(reply), QUOTE_MAX)}</bdi>
  </button>`;
}

/** @param {Message} message */
function forwardLabel({ fw, fc, ff }) {
  if (!fw) return nothing;
  if (isFrequent(fc)) return html`<div class="forwarded">${t('message.forwardedOften')}</div>`;
  return html`<div class="forwarded">
    ${icon('forward')}${ff ? tr('saved', 'fwdFrom', { name: ff }) : t('message.forwarded')}
  </div>`;
}

/** @param {Message} message */
function metaLine(message) {
  const state = message.state === 'read' && !prefOn('receipts') ? 'delivered' : message.state;
  return html`<span class="meta" data-state=${state || nothing}>
    ${isStarred(message.conv, message.id) ? labelledIcon('star', tr('ux', 'starred'), true) : nothing}
    <span>${message.edited ? `${t('message.edited')} · ` : ''}${fmtTime(message.ts)}</span>
    ${message.mine && TICKS[state] ? labelledIcon(TICKS[state], t(`state.${state}`)) : nothing}
  </span>`;
}

/** @param {Message} message */
function reactions(message) {
  if (!message.reactions?.size) return nothing;
  const chip = (/** @type {[string, string[]]} */ [emoji, authors]) =>
    html`<button
      class="reaction"
      aria-pressed=${authors.includes(me())}
      title=${authors.map((author) => nameOf(author)).join(', ')}
      @click=${() => react(message, emoji)}
    >
      <span class="reaction-emoji">${emoji}</span>${authors.length > 1 ? authors.length : ''}
    </button>`;
  return html`<div class="reactions">${[...message.reactions].map(chip)}</div>`;
}

/** @param {Message} message @param {Chat} chat */
function tools(message, chat) {
  const quick = (/** @type {string} */ emoji) =>
    html`<button class="icon-button" aria-label=${t('message.react', { emoji })} @click=${() => react(message, emoji)}>
      ${emoji}
    </button>`;
  const answerable = !message.deleted && !chat.left;
  return html`<div class="tools">
    ${answerable ? [...QUICK_REACTIONS.map(quick), iconButton('reply', t('message.reply'), () => startReply(message))] : nothing}
    ${iconButton('more', t('message.more'), () => openMsgMenu(message, chat))}
  </div>`;
}

/** The handlers of a message's row. In select mode a click only chooses it. @param {Message} message @param {Chat} chat */
function gestures(message, chat) {
  return {
    click: {
      capture: true,
      handleEvent(/** @type {Event} */ event) {
        if (!view.sel) return;
        event.preventDefault();
        event.stopPropagation();
        toggleSelected(message.id);
      },
    },
    doubleClick(/** @type {Event} */ event) {
      const onControl = /** @type {Element} */ (event.target).closest('a, button, audio, [role=slider]');
      if (!onControl && !view.sel && !message.deleted && !chat.left) react(message, HEART);
    },
    key(/** @type {KeyboardEvent} */ event) {
      if (event.target !== event.currentTarget || (event.key !== 'Enter' && event.key !== ' ')) return;
      event.preventDefault();
      if (view.sel) toggleSelected(message.id);
      else openMsgMenu(message, chat);
    },
  };
}

/**
 * @param {Message} message
 * @param {Chat} chat
 * @param {{opensRun: boolean, closesRun: boolean, tabStop: boolean}} place
 */
export function bubbleView(message, chat, { opensRun, closesRun, tabStop }) {
  const { id, mine } = message;
  const on = gestures(message, chat);
  const classes = {
    mine,
    'opens-run': opensRun,
    'closes-run': closesRun,
    highlight: id === view.highlight,
    fresh: id === view.newId,
    selected: Boolean(view.sel?.has(id)),
  };
  const failed = mine && message.state === 'failed' && message.kind === 'text' && !message.deleted;
  return html`<article
    class="message ${classMap(classes)}"
    data-id=${id}
    tabindex=${tabStop ? 0 : -1}
    aria-label=${authorName(message)}
    @click=${on.click}
    @keydown=${on.key}
  >
    ${view.sel ? html`<span class="select-mark" role="checkbox" aria-checked=${classes.selected} aria-label=${t('message.select')}>${icon('check')}</span>` : nothing}
    <div class="message-column">
      ${opensRun && !mine && chat.kind === 'group' ? html`<bdi class="author">${authorName(message)}</bdi>` : nothing}
      <div
        class="bubble"
        data-kind=${message.deleted ? 'deleted' : message.unknown ? 'unknown' : message.kind}
        @dblclick=${on.doubleClick}
      >
        ${forwardLabel(message)}${quote(message)}${contentView(message, chat)}${metaLine(message)}
        ${view.sel ? nothing : tools(message, chat)}
      </div>
      ${failed ? html`<button class="link danger" @click=${() => retry(message)}>${tr('micro', 'retry')}</button>` : nothing}
      ${reactions(message)}
    </div>
  </article>`;
}
