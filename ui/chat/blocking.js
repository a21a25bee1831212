// Blocking and unblocking contacts.

import { html } from 'lit-html';
import { avatar } from '../core/avatar.js';
import { req } from '../core/bridge.js';
import { refreshChats } from '../core/chats.js';
import { toastErr } from '../core/errors.js';
import { t } from '../core/i18n.js';
import { setMeta } from '../core/meta.js';
import { closeChat } from '../core/navigation.js';
import { confirmBox, sheet } from '../core/sheets.js';
import { S } from '../core/state.js';
import { toast } from '../core/toast.js';

/** @typedef {import('../shared/records.js').Contact} Contact */

export const blockedContacts = () => S.contacts.filter((contact) => contact.blocked);

/** @param {Contact} contact @param {boolean} on */
export async function setBlocked({ identity, chatId }, on) {
  await req('contact.block', { identity, on });
  await setMeta(`blocked.${chatId}`, on ? '1' : '');
  if (on) closeChat(chatId);
  toast(t(on ? 'block.block.done' : 'block.unblock.done'));
  await refreshChats();
}

/** Blocks, or unblocks a blocked contact, after asking. @param {Contact} contact */
export async function askBlock(contact) {
  const on = !contact.blocked;
  const key = on ? 'block.block' : 'block.unblock';
  const name = contact.name || t('name.thisContact');
  // What they wrote meanwhile waited at their end, and comes once they may reach us again.
  const body = on ? t(`${key}.body`) : `${t(`${key}.body`)} ${t('block.unblock.late')}`;
  if (await confirmBox(t(`${key}.title`, { name }), body, t(key), on)) await setBlocked(contact, on).catch(toastErr());
}

/** @param {Contact} contact */
function blockedRow(contact) {
  const name = contact.name || t('name.newContact');
  return html`<div class="list-row">
    ${avatar(contact.identity, name, { size: 'small' })}<bdi class="grow">${name}</bdi>
    <button @click=${() => askBlock(contact).then(openBlocked)}>${t('block.unblock')}</button>
  </div>`;
}

export function openBlocked() {
  sheet(() => {
    const blocked = blockedContacts();
    return html`<h2>${t('block.list')}</h2>
      ${blocked.length > 0 ? blocked.map(blockedRow) : html`<p class="muted">${t('block.none')}</p>`}`;
  });
}
