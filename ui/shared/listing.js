// The order, the filters and the counts of the chat list.

import { savedFirst } from './saved.js';

/** @typedef {import('./records.js').Chat} Chat */
/** @typedef {import('./fold.js').Message} Message */

export const FILTERS = ['all', 'group', 'meeting', 'channel', 'event'];

/** The newest message that counts, and how many arrived after `readAt`. @param {Message[]} messages @param {number} readAt */
export function summarize(messages, readAt) {
  /** @type {Message | undefined} */
  let newest;
  let unread = 0;
  for (const message of messages) {
    if (!message.counts) continue;
    newest = message;
    if (!message.mine && message.ts > readAt) unread += 1;
  }
  return { newest, unread };
}

/**
 * What the user chose for a chat.
 * @param {Record<string, string>} meta
 * @param {string} id
 * @param {number} lastTs time of its newest message: one after the deletion brings the chat back
 * @param {number} now
 */
export function chatFlags(meta, id, lastTs, now) {
  const until = (/** @type {string} */ key) => Number(meta[key]) > 0 && lastTs <= Number(meta[key]);
  return {
    pinned: meta[`pin.${id}`] === '1',
    archived: meta[`archived.${id}`] === '1',
    muted: Number(meta[`muted.${id}`]) > now,
    deleted: until(`chatdel.${id}`),
    // Deleting only the chat keeps the person among the contacts that New and the people sheets offer.
    contactDeleted: until(`contactdel.${id}`),
  };
}

/** When a row last had news: its newest message, or a time of its own (a meeting room's start). @param {Chat} chat */
export const newsAt = (chat) => chat.sortAt ?? chat.last?.ts ?? 0;

/** Saved Messages, then the pinned chats, then the rest; newest first. @param {Chat[]} chats */
export function listRows(chats) {
  const rows = chats.filter((chat) => !chat.deleted);
  rows.sort((a, b) => Number(!a.pinned) - Number(!b.pinned) || newsAt(b) - newsAt(a));
  return savedFirst(rows);
}

/** @param {Chat[]} rows @param {string} filter one of FILTERS, or "archived" @param {string} query */
export function filterRows(rows, filter, query) {
  const wanted = query.trim().toLowerCase();
  return rows.filter((row) => {
    const shown = filter === 'archived' ? row.archived : !row.archived && (filter === 'all' || row.type === filter);
    return shown && row.name.toLowerCase().includes(wanted);
  });
}

/** The id of the oldest of the `unread` newest incoming messages. @param {Message[]} messages @param {number} unread */
export function dividerBefore(messages, unread) {
  const incoming = messages.filter((message) => message.counts && !message.mine);
  return unread > 0 ? (incoming.slice(-unread)[0]?.id ?? null) : null;
}

/** An invite link that also names the group behind it, and what sort of group. @param {string} link @param {string} group */
export const withGroup = (link, group, event = false, circle = false, meeting = false) =>
  `${link}?g=${group}${event ? '&e=1' : ''}${circle ? '&c=1' : ''}${meeting ? '&m=1' : ''}`;

const GROUP_SUFFIX = /\?g=([0-9a-f]{32})(&e=1)?(&c=1)?(&m=1)?$/;

/** Undoes `withGroup`: the engine takes only the bare link. @param {string} text */
export function splitInvite(text) {
  const whole = text.trim();
  const match = GROUP_SUFFIX.exec(whole);
  const [, group = null, event, circle, meeting] = match ?? [];
  const link = whole.slice(0, match?.index);
  return { link, group, event: Boolean(event), circle: Boolean(circle), meeting: Boolean(meeting) };
}

/** Whether a link from outside the program has the form of an invite and nothing more. @param {string} url */
export const isInviteLink = (url) =>
  url === url.trim() && /^tavrin:\/\/i\/[\w.~%-]{8,1200}$/.test(splitInvite(url).link);
