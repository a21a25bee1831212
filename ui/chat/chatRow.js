// One row of the chat list.

import { html, nothing } from 'lit-html';
import { guard } from 'lit-html/directives/guard.js';
import { chatAvatar } from '../core/avatar.js';
import { currentLocale, t, tr } from '../core/i18n.js';
import { labelledIcon } from '../core/icons.js';
import { openChat } from '../core/navigation.js';
import { hooks, slots } from '../core/slots.js';
import { showsPresence } from '../core/state.js';
import { fmtWhen } from '../core/time.js';
import { draftLine } from '../shared/micro.js';
import { searchText } from '../shared/search.js';
import { capped } from '../shared/shortcuts.js';
import { clip } from '../shared/values.js';
import { draftOf } from './drafts.js';
import { typingIn } from './typing.js';

/** @typedef {import('../shared/records.js').Chat} Chat */

const HIT_TEXT_MAX = 200;

/** @param {Chat} chat */
export const verifiedMark = (chat) => (chat.contact?.verified ? labelledIcon('verified', t('head.verified')) : nothing);

/** What describes a chat apart from its messages; "" for a direct chat. @param {Chat} chat */
export function subLine(chat) {
  if (chat.sub) return chat.sub;
  if (chat.type === 'meeting') return tr('mk', 'kind');
  if (chat.left) return t('list.left');
  return chat.members ? t('list.members', { n: chat.members.length }) : '';
}

/** @param {Chat} chat */
function typeBadge({ type, live }) {
  if (type === 'chat') return nothing;
  const label = type === 'meeting' ? tr('mk', live ? 'now' : 'kind') : t(`type.${type}`);
  return html`<span class="type-badge ${type} ${live ? 'running' : ''}">${label}</span>`;
}

/** What the second line says: a typing note, a draft, or the newest message. @param {Chat} chat @param {boolean} open */
function secondLine(chat, open) {
  const typing = typingIn(chat);
  if (typing) return { typing };
  const draft = open ? '' : draftLine(draftOf(chat.id));
  if (draft) return { draft };
  if (chat.request) return { text: t('list.request') };
  return { text: chat.last ? chat.last.text : subLine(chat) || t('list.noMessages') };
}

/** @param {ReturnType<typeof secondLine>} line */
function lineView({ typing, draft, text }) {
  if (typing) return html`<span class="accent-text">${typing}</span>`;
  if (draft) return html`<span class="danger-text">${tr('micro', 'draft')}</span> ${draft}`;
  return text;
}

/**
 * Everything a row shows, as plain values: a row whose values are the same as at the last draw is left as it is,
 * so that a change to one chat touches one row.
 * @param {Chat} chat @param {boolean} open @param {boolean} tabStop
 */
function faceOf(chat, open, tabStop) {
  const { typing = '', draft = '', text = '' } = secondLine(chat, open);
  const who = chat.contact;
  return [
    currentLocale(),
    chat.id,
    chat.name,
    chat.type,
    Boolean(chat.live),
    Boolean(chat.saved),
    Boolean(who?.verified),
    who?.identity ?? '',
    Boolean(who?.online && showsPresence(who)),
    hooks.photoOf?.(who?.identity ?? chat.id) ?? '',
    Boolean(hooks.hasStatusRing?.(who?.identity ?? chat.id)),
    chat.last?.ts ? fmtWhen(chat.last.ts) : '',
    typing,
    draft,
    text,
    Boolean(chat.muted),
    Boolean(chat.pinned),
    open ? 0 : chat.unread,
    open,
    tabStop,
    chat.open,
  ];
}

/** @param {Chat} chat @param {boolean} open @param {boolean} tabStop */
function rowButton(chat, open, tabStop) {
  const unread = open ? 0 : chat.unread;
  return html`<button
    class="row"
    data-chat=${chat.id}
    aria-current=${open}
    tabindex=${tabStop ? 0 : -1}
    @click=${() => (chat.open ? chat.open() : openChat(chat.id))}
  >
    ${chatAvatar(chat)}
    <span class="row-text">
      <span class="row-line">
        <bdi class="row-name">${chat.name}</bdi>${verifiedMark(chat)}${typeBadge(chat)}
        <span class="row-time">${chat.last?.ts ? fmtWhen(chat.last.ts) : ''}</span>
      </span>
      <span class="row-line">
        <bdi class="row-preview">${lineView(secondLine(chat, open))}</bdi>
        ${chat.muted ? labelledIcon('bellOff', t('list.muted')) : nothing}
        ${chat.pinned ? labelledIcon('pin', t('list.pinned'), true) : nothing}
        ${unread > 0 ? html`<span class="count ${chat.muted ? 'quiet' : ''}" role="img" aria-label=${tr('micro', 'unread', { n: unread })}>${capped(unread, 99)}</span>` : nothing}
      </span>
    </span>
  </button>`;
}

/** @param {Chat} chat @param {boolean} open @param {boolean} tabStop */
export function chatRow(chat, open, tabStop) {
  return html`<div class="row-wrap">
    ${guard(faceOf(chat, open, tabStop), () => rowButton(chat, open, tabStop))} ${slots.rowButtons.all(chat)}
  </div>`;
}

/** @param {Chat} chat @param {import('../shared/fold.js').Message} message @param {() => unknown} open */
export const hitRow = (chat, message, open) =>
  html`<button class="row hit" @click=${open}>
    ${chatAvatar(chat, 'small')}
    <span class="row-text">
      <span class="row-line"
        ><bdi class="row-name">${chat.name}</bdi><span class="row-time">${fmtWhen(message.ts)}</span></span
      >
      <span class="row-line"><bdi class="row-preview">${clip(searchText(message), HIT_TEXT_MAX)}</bdi></span>
    </span>
  </button>`;
