// What can be done to a whole chat.

import { req } from '../core/bridge.js';
import { refreshChats } from '../core/chats.js';
import { forgetAll } from '../core/conversations.js';
import { toastErr } from '../core/errors.js';
import { t } from '../core/i18n.js';
import { setMeta } from '../core/meta.js';
import { closeChat } from '../core/navigation.js';
import { confirmBox, menuSheet } from '../core/sheets.js';
import { slots } from '../core/slots.js';
import { toast } from '../core/toast.js';
import { askBlock } from './blocking.js';
import { openContact } from './contact.js';

/** @typedef {import('../shared/records.js').Chat} Chat */
/** @typedef {import('../core/sheets.js').MenuItem} MenuItem */

const HOUR_MS = 3_600_000;
const MUTE_LENGTHS = { hours: 8 * HOUR_MS, week: 7 * 24 * HOUR_MS, always: 1e13 };

/** Forgets a chat's messages and hides it until a new one arrives. @param {string} id */
export async function clearChat(id) {
  await forgetAll(id);
  await setMeta(`chatdel.${id}`, String(Date.now()));
  closeChat(id);
}

/** Deletes the chat and stops offering the person among the contacts until they write again. @param {string} id */
export async function deleteContact(id) {
  await clearChat(id);
  await setMeta(`contactdel.${id}`, String(Date.now()));
}

/** @param {Chat} chat */
const leave = ({ id }) => req('group.leave', { conv: id, id });

/** Runs an action, says how it went and refreshes the list. @param {() => unknown} action */
async function perform(action, done = '') {
  try {
    await action();
    toast(done);
  } catch (error) {
    toastErr()(error);
  }
  await refreshChats();
}

/**
 * A menu item that asks first. Its texts are "chat.NAME" with ".title", ".body" and ".confirm".
 * @param {string} name
 * @param {string} icon
 * @param {() => unknown} action
 * @param {{done?: string, body?: string, who?: string}} [options] those with a `done` text cannot be undone
 * @returns {MenuItem}
 */
function confirmed(name, icon, action, { done = '', body = t(`chat.${name}.body`), who = '' } = {}) {
  const danger = Boolean(done);
  const ask = () => confirmBox(t(`chat.${name}.title`, { name: who }), body, t(`chat.${name}.confirm`), danger);
  return { label: t(`chat.${name}`), icon, danger, run: async () => (await ask()) && perform(action, done) };
}

/** @param {Chat} chat */
function openMute({ id, name }) {
  const choices = Object.entries(MUTE_LENGTHS).map(([length, ms]) => ({
    label: t(`chat.mute.${length}`),
    run: () => perform(() => setMeta(`muted.${id}`, String(Date.now() + ms)), t('chat.mute.done')),
  }));
  menuSheet(t('chat.mute.title', { name }), t('chat.mute.body'), choices);
}

/** @param {Chat} chat @returns {MenuItem[]} */
function arrangements(chat) {
  const { id, pinned, muted, archived } = chat;
  const archive = async () => {
    await setMeta(`archived.${id}`, archived ? '' : '1');
    if (!archived) closeChat(id);
  };
  return [
    confirmed(pinned ? 'unpin' : 'pin', 'pin', () => setMeta(`pin.${id}`, pinned ? '' : '1')),
    muted
      ? confirmed('unmute', 'bell', () => setMeta(`muted.${id}`, ''))
      : { label: t('chat.mute'), icon: 'bellOff', run: () => openMute(chat) },
    confirmed(archived ? 'unarchive' : 'archive', 'archive', archive),
  ];
}

/** @param {Chat} chat @returns {MenuItem[]} */
function removals(chat) {
  const { id, contact, kind, left } = chat;
  const items = [
    confirmed('clear', 'erase', () => forgetAll(id), { done: t('chat.clear.done') }),
    confirmed('delete', 'trash', () => clearChat(id), { done: t('chat.delete.done') }),
  ];
  if (contact) {
    const who = contact.name || t('name.thisContact');
    items.push(
      { label: t('block.block'), icon: 'block', danger: true, run: () => askBlock(contact) },
      confirmed('deleteContact', 'person', () => deleteContact(id), { done: t('chat.deleteContact.done'), who }),
    );
  }
  if (kind !== 'group') return items;
  if (!left) items.push(confirmed('leave', 'leave', () => leave(chat), { done: t('chat.leave.done') }));
  const remove = async () => {
    if (!left) await leave(chat).catch(console.warn);
    await clearChat(id);
  };
  const body = t(left ? 'chat.deleteGroup.bodyLeft' : 'chat.deleteGroup.body');
  return [...items, confirmed('deleteGroup', 'group', remove, { done: t('chat.deleteGroup.done'), body })];
}

/** @param {Chat} chat */
export function openChatActions(chat) {
  const { contact } = chat;
  menuSheet(chat.name, '', [
    ...arrangements(chat),
    contact && { label: t('chat.verify'), icon: 'shield', run: () => openContact(contact.identity) },
    ...slots.chatActions.all(chat),
    ...removals(chat),
  ]);
}
