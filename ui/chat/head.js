// The head of a conversation.

import { html } from 'lit-html';
import { chatAvatar } from '../core/avatar.js';
import { t, tr } from '../core/i18n.js';
import { iconButton } from '../core/icons.js';
import { hooks, slots } from '../core/slots.js';
import { showsPresence } from '../core/state.js';
import { fmtWhen } from '../core/time.js';
import { asTime } from '../shared/values.js';
import { openChatActions } from './chatActions.js';
import { openContact } from './contact.js';
import { subLine, verifiedMark } from './chatRow.js';
import { typingIn } from './typing.js';

/** @typedef {import('../shared/records.js').Chat} Chat */

/** @param {Chat} chat */
function statusLine(chat) {
  const { contact } = chat;
  if (chat.type === 'meeting') return tr('mk', 'kind');
  if (!contact) return subLine(chat);
  if (!showsPresence(contact)) return t(contact.verified ? 'head.verified' : 'head.unverified');
  if (contact.online) return t('head.online');
  return contact.lastRouteAt
    ? t('head.lastSeen', { time: fmtWhen(asTime(contact.lastRouteAt * 1000)) })
    : t('head.away');
}

/** @param {Chat} chat */
export function headView(chat) {
  const activity = typingIn(chat) || slots.headLine.first(chat);
  const openInfo = () => (chat.contact ? openContact(chat.contact.identity) : hooks.openGroupInfo?.(chat));
  return html`<header class="pane-head">
    <button class="head-who" ?disabled=${chat.saved} @click=${openInfo}>
      ${chatAvatar(chat, 'small')}
      <span class="row-text">
        <span class="row-line"><bdi class="pane-title">${chat.name}</bdi>${verifiedMark(chat)}</span>
        <span class="pane-sub ${activity ? 'accent-text' : ''}">${activity || statusLine(chat)}</span>
      </span>
    </button>
    ${slots.headButtons.all(chat)} ${iconButton('more', t('chat.actions'), () => openChatActions(chat))}
  </header>`;
}
