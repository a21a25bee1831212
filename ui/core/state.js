// What the page knows of the engine and where the user is. Change it, then call `redraw`.

import { req } from './bridge.js';
import { t } from './i18n.js';
import { pref } from './prefs.js';

/** @typedef {import('../shared/records.js').Contact} Contact */
/** @typedef {import('../shared/records.js').Chat} Chat */

/**
 * Something other than a conversation in the main pane: a channel, the feed.
 * @typedef {object} Pane
 * @property {string} id marks the chat-list row with the same id as open
 * @property {() => unknown} view
 * @property {() => void} [onClose]
 */

export const S = {
  /** @type {import('../shared/records.js').Info | null} */
  info: null,
  /** @type {Contact[]} */
  contacts: [],
  /** @type {import('../shared/records.js').Group[]} */
  groups: [],
  /** Every conversation that is not blocked or a circle, deleted ones too; newest first. @type {Chat[]} */
  chats: [],
  /** The engine's meta records: loaded once, then kept in step by `setMeta`. @type {Record<string, string>} */
  meta: {},
  /** The last answer to "net". @type {Record<string, any> | null} */
  net: null,
  /** The conversation on screen. @type {string | null} */
  current: null,
  /** @type {Pane | null} */
  pane: null,
  filter: 'all',
  query: '',
  /** Whether the chat screen is up. */
  entered: false,
};

/** @type {WeakMap<Contact[], Map<string, Contact>>} */
const contactIndexes = new WeakMap();

/** @param {string | undefined} identity */
export function contactOf(identity) {
  let index = contactIndexes.get(S.contacts);
  if (!index)
    contactIndexes.set(S.contacts, (index = new Map(S.contacts.map((contact) => [contact.identity, contact]))));
  return index.get(identity ?? '');
}

/** The other person of a direct chat, blocked or not. @param {string | null} chatId */
export const contactOfChat = (chatId) => S.contacts.find((contact) => contact.chatId === chatId);

/** @param {string | null} id */
export const chatOf = (id) => S.chats.find((chat) => chat.id === id);

/** This device's identity. */
export const me = () => S.info?.identity ?? '';

export const myName = () => S.info?.name ?? '';

export async function refreshInfo() {
  return (S.info = /** @type {import('../shared/records.js').Info} */ (await req('info')));
}

/** Whether this device belongs to an account that another device made. @param {typeof S.info} info */
export const isLinked = (info) => Boolean(info?.account && !info.holdsRoot && !info.revoked);

/** @param {string} identity @param {string} [claimed] the name in their message; never trusted over a contact's */
export function nameOf(identity, claimed = '') {
  if (identity === me()) return t('name.you');
  return contactOf(identity)?.name || claimed || t('name.member', { id: identity.slice(0, 6) });
}

/** An active device of this account: one that was revoked (a lost laptop, say) no longer speaks as the user. @param {Contact} contact */
export const isOwnDevice = (contact) =>
  Boolean(contact.account) && contact.account === S.info?.account && !contact.revoked;

/** The identities of this account's other active devices. */
export const ownDevices = () => new Set(S.contacts.filter(isOwnDevice).map((contact) => contact.identity));

/**
 * Whether the user deleted this contact, and the person has not written since: until then the person is in none of
 * the audiences of what this computer tells its contacts. @param {Contact} contact
 */
export function isDeletedContact(contact) {
  let deleted = deletedContactChats.get(S.chats);
  if (!deleted) {
    deleted = new Set(S.chats.filter((chat) => chat.contactDeleted).map((chat) => chat.id));
    deletedContactChats.set(S.chats, deleted);
  }
  return deleted.has(contact.chatId);
}

/** @type {WeakMap<Chat[], Set<string>>} */
const deletedContactChats = new WeakMap();

/** The contacts who are other people, accepted, not blocked and not deleted: the audience of presence, status and profile. */
export const acceptedContacts = () =>
  S.contacts.filter(
    (contact) =>
      !contact.request && !contact.blocked && !contact.revoked && !isOwnDevice(contact) && !isDeletedContact(contact),
  );

/** Whether "online" and "last seen" may be shown. @param {Contact} contact */
export const showsPresence = (contact) =>
  pref('presence') !== 'none' && !contact.blocked && !contact.request && S.meta[`hidepres.${contact.identity}`] !== '1';
