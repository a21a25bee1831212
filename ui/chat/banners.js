// The notices above and below a thread: verification, a first chat, a contact request.

import { html, nothing } from 'lit-html';
import { req } from '../core/bridge.js';
import { refreshChats } from '../core/chats.js';
import { threadOf } from '../core/conversations.js';
import { toastErr } from '../core/errors.js';
import { t, tr } from '../core/i18n.js';
import { icon, iconButton } from '../core/icons.js';
import { setMeta } from '../core/meta.js';
import { markRead } from '../core/navigation.js';
import { slots } from '../core/slots.js';
import { S } from '../core/state.js';
import { redraw } from '../core/view.js';
import { setBlocked } from './blocking.js';
import { attestBanner, openContact } from './contact.js';
import { view } from './viewState.js';

/** @typedef {import('../shared/records.js').Chat} Chat */

/** @param {Chat} chat */
function verificationBanner({ id, name, contact }) {
  if (!contact) return nothing;
  const verify = html`<button @click=${() => openContact(contact.identity)}>${t('chat.verify')}</button>`;
  if (contact.keyChanged) {
    return html`<div class="banner warn">
      ${icon('warning')}<span class="grow">${tr('verify', 'changed', { name })}</span>${verify}
    </div>`;
  }
  if (contact.verified) return nothing;
  if (contact.attestPending && !view.attestDismissed) {
    return attestBanner(contact, () => {
      view.attestDismissed = true;
      redraw();
    });
  }
  const heardFrom = threadOf(id).messages.some((message) => !message.mine && !message.sys);
  if (contact.request || heardFrom || S.meta[`firstwarn.${id}`]) return nothing;
  return html`<div class="banner">
    ${icon('shield')}<span class="grow">${t('banner.first', { name })}</span>${verify}
    ${iconButton('close', t('common.dismiss'), () => setMeta(`firstwarn.${id}`, '1').catch(toastErr()))}
  </div>`;
}

/** @param {Chat} chat */
export const bannersView = (chat) => html`${slots.banners.all(chat)}${verificationBanner(chat)}`;

/** @param {Chat} chat */
export function requestBar({ name, contact }) {
  if (!contact?.request) return nothing;
  // What the open chat showed before Accept counts as read from then on.
  const accept = () =>
    req('contact.accept', { identity: contact.identity })
      .then(refreshChats)
      .then(() => markRead(contact.chatId))
      .catch(toastErr());
  return html`<div class="banner request">
    <span class="grow">${t('banner.request', { name })}</span>
    <button class="danger" @click=${() => setBlocked(contact, true).catch(toastErr())}>${t('block.block')}</button>
    <button class="primary" @click=${accept}>${t('common.accept')}</button>
  </div>`;
}
