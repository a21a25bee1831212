// The rows of three small lists: starred messages, message requests and the account's devices.

import { asText, asTime, parseRecord } from './values.js';

/** @typedef {import('./records.js').Chat} Chat */

export const STAR_PREFIX = 'star.';
export const STAR_TEXT_MAX = 500;
const PHONE_NAME = /pixel|galaxy|android|redmi|xiaomi|oppo|vivo|samsung|realme|poco|infinix|phone/i;

/** @param {string} chatId @param {string} messageId */
export const starKey = (chatId, messageId) => `${STAR_PREFIX}${chatId}.${messageId}`;

/** The stars of the chats that are still listed, newest first. @param {Record<string, string>} meta @param {Chat[]} chats */
export function starredRows(meta, chats) {
  const names = new Map(chats.filter((chat) => !chat.deleted).map((chat) => [chat.id, chat.name]));
  const rows = Object.entries(meta).flatMap(([key, value]) => {
    const star = key.startsWith(STAR_PREFIX) ? parseRecord(value) : null;
    const chatName = names.get(star?.chatId);
    if (!star || chatName === undefined) return [];
    const author = asText(star.author);
    const title = author && author !== chatName ? `${author} · ${chatName}` : chatName;
    return {
      key,
      chatId: asText(star.chatId),
      id: asText(star.id),
      title,
      text: asText(star.text),
      ts: asTime(star.ts),
    };
  });
  return rows.sort((a, b) => b.ts - a.ts);
}

/** The requests that still wait for an answer: a deleted one is back only when they write again. @param {Chat[]} chats */
export const requestRows = (chats) =>
  chats.flatMap(({ contact, deleted }) => (contact?.request && !contact.blocked && !deleted ? [contact] : []));

/** @param {import('./records.js').Device[]} devices @param {(key: string) => string} t */
export const deviceRows = (devices, t) =>
  devices.map(({ device: id, name, this: self, revoked }) => {
    const phone = PHONE_NAME.test(name);
    const sort = t(phone ? 'phone' : 'computer');
    const title = self ? t('thisComputer') : name || sort;
    const ownSub = name && name !== title ? name : t('computer');
    return { id, title, sub: revoked ? t('removed') : self ? ownSub : sort, phone, revoked, self };
  });
