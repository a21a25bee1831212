// 24-hour status posts: who gets them, and which ones are still live. Pure: no I/O.

import { asIdentities, asText, isRecord, parseJson } from './values.js';

/**
 * A live post as the screens show it: `sid` is the status id its author gave it, `author` the author's identity,
 * `chatId` the chat with the author (empty for mine).
 * @typedef {{key: string, sid: string, text: string, bg: number, ts: number, media: boolean, who: string, author: string, chatId: string, mine: boolean, seen: boolean}} StatusItem
 */

export const STATUS_MS = 24 * 3600_000;
export const STATUS_TEXT_MAX = 700;
export const STATUS_COLOURS = ['#0866FF', '#0B1B3A', '#0F7040', '#8C2457', '#8A3F12', '#1D5566'];
const PRIVACY_MAX = 5000;

/** The stored "status.privacy" record; anything malformed counts as everyone. @param {string | undefined} stored */
export function statusPrivacy(stored) {
  const value = parseJson(stored);
  const mode = isRecord(value) && ['all', 'except', 'only'].includes(value.mode) ? value.mode : 'all';
  return { mode, ids: mode === 'all' ? [] : asIdentities(value.ids, PRIVACY_MAX) };
}

/**
 * Who gets a new post: "except" leaves the listed ones out, "only" keeps only them, so nobody when none is listed.
 * @template {{identity: string}} T
 * @param {T[]} contacts the accepted contacts
 * @param {{mode: string, ids: string[]}} privacy
 */
export function statusAudience(contacts, { mode, ids }) {
  const listed = new Set(ids);
  if (mode === 'except') return contacts.filter((contact) => !listed.has(contact.identity));
  if (mode === 'only') return contacts.filter((contact) => listed.has(contact.identity));
  return contacts;
}

/**
 * A received "status" body as a card, or null when it is gone or broken.
 * @param {any} body @param {{chatId: string, id: string, ts: number}} where @param {number} now
 */
export function statusCard(body, { chatId, id, ts }, now) {
  if (body?.t !== 'status' || typeof body.text !== 'string' || now - ts >= STATUS_MS) return null;
  const bg = Number.isInteger(body.bg) && body.bg >= 0 && body.bg < STATUS_COLOURS.length ? body.bg : 0;
  return { key: `${chatId}.${id}`, text: asText(body.text, STATUS_TEXT_MAX), bg, ts, media: Boolean(body.media) };
}

/**
 * The stories row: one cell per contact with live posts, oldest post first within a cell; contacts with a post not
 * seen yet come first, then by their latest post, newest first.
 * @param {StatusItem[]} items
 * @returns {{author: string, who: string, items: StatusItem[], unseen: boolean, latest: number}[]}
 */
export function storyCells(items) {
  /** @type {Map<string, StatusItem[]>} */
  const by = new Map();
  for (const item of items) if (!item.mine) by.set(item.author, [...(by.get(item.author) ?? []), item]);
  return [...by.values()]
    .map((own) => {
      const sorted = [...own].sort((a, b) => a.ts - b.ts);
      const latest = sorted.at(-1);
      return {
        author: sorted[0].author,
        who: sorted[0].who,
        items: sorted,
        unseen: sorted.some((item) => !item.seen),
        latest: latest?.ts ?? 0,
      };
    })
    .sort((a, b) => Number(b.unseen) - Number(a.unseen) || b.latest - a.latest);
}
