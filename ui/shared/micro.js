// Small rules of a conversation: typing, drafts, forward counts, receipts.

import { clip } from './values.js';

/** @typedef {'typing' | 'recording'} TypingKind */
/** @typedef {{who: string, kind: TypingKind, until: number}} TypingEntry */
/** @typedef {Record<string, TypingEntry[]>} TypingMap */
/** @typedef {Record<string, {delivered?: number, read?: number}>} ReceiptLog */

export const TYPING_TTL = 6000;
export const TYPING_EVERY = 4000;
export const DRAFT_MAX = 4000;
export const FREQUENT_AT = 5;
export const FORWARD_COUNT_MAX = 255;
export const HEART = '❤️';
export const SPEEDS = [1, 1.5, 2];
const DRAFT_LINE_MAX = 80;

/** @param {{state?: string, on?: boolean}} event @returns {TypingKind | null} null when they stopped */
export function typingKindOf({ state, on }) {
  if (state === 'recording') return 'recording';
  return state === 'off' || on === false ? null : 'typing';
}

/** @param {TypingMap} map @param {string} chatId @param {number} now */
export const typingActive = (map, chatId, now) => (map[chatId] ?? []).filter((entry) => entry.until > now);

/**
 * @param {TypingMap} map
 * @param {string} chatId
 * @param {string} who
 * @param {TypingKind | null} kind
 * @param {number} now
 */
export function typingApply(map, chatId, who, kind, now) {
  const entries = typingActive(map, chatId, now).filter((entry) => entry.who !== who);
  if (kind) entries.push({ who, kind, until: now + TYPING_TTL });
  const next = { ...map, [chatId]: entries };
  if (entries.length === 0) delete next[chatId];
  return next;
}

/**
 * @param {TypingEntry[]} entries
 * @param {boolean} direct
 * @param {(identity: string) => string} nameOf
 * @param {(key: string, variables?: Record<string, string | number>) => string} words
 */
export function typingLine(entries, direct, nameOf, words) {
  const [first, second] = entries;
  if (!first) return '';
  if (direct) return words(entries.some((entry) => entry.kind === 'recording') ? 'recording' : 'typing');
  if (!second) return words(first.kind === 'recording' ? 'oneRecording' : 'oneTyping', { name: nameOf(first.who) });
  if (entries.length === 2) return words('twoTyping', { a: nameOf(first.who), b: nameOf(second.who) });
  return words('manyTyping', { n: entries.length });
}

/** @param {import('./records.js').Chat | undefined} chat @param {boolean} presenceHidden @param {boolean} enabled */
export function mayAnnounceTyping(chat, presenceHidden, enabled) {
  if (!chat || chat.saved || chat.left || presenceHidden || !enabled) return false;
  const { contact } = chat;
  return !contact || !(contact.request || contact.blocked || contact.revoked || contact.keyChanged);
}

/** The new time of the last announcement, or null to skip this one. @param {number} last @param {number} now @param {boolean} kindChanged */
export const typingThrottle = (last, now, kindChanged) => (!kindChanged && now - last < TYPING_EVERY ? null : now);

/** @param {Record<string, string>} map @param {string} chatId @param {string} text */
export function draftSet(map, chatId, text) {
  const next = { ...map, [chatId]: clip(text, DRAFT_MAX) };
  if (!text.trim()) delete next[chatId];
  return next;
}

/** @param {string} text */
export const draftLine = (text) => clip(text.replace(/\s+/g, ' ').trim(), DRAFT_LINE_MAX);

/** @param {{fw?: boolean, fc?: number}} previous the message being forwarded */
export const nextForwardCount = ({ fw, fc }) => (fw ? Math.min(FORWARD_COUNT_MAX, (fc || 1) + 1) : 1);

export const isFrequent = (fc = 0) => fc >= FREQUENT_AT;

/** @param {ReceiptLog} log @param {string} member @param {string} state @param {number} now @returns {ReceiptLog} */
export function receiptApply(log, member, state, now) {
  if (state !== 'delivered' && state !== 'read') return log;
  return { ...log, [member]: { delivered: now, ...(state === 'read' && { read: now }), ...log[member] } };
}

/** Those who read first, then those who have it, each newest first. @param {ReceiptLog} log @param {string[]} members */
export function receiptRows(log, members) {
  const order = ['read', 'delivered', 'waiting'];
  return members
    .map((who) => {
      const { read, delivered } = log[who] ?? {};
      return { who, state: read ? 'read' : delivered ? 'delivered' : 'waiting', at: read ?? delivered ?? null };
    })
    .sort((a, b) => order.indexOf(a.state) - order.indexOf(b.state) || (b.at ?? 0) - (a.at ?? 0));
}

/** @param {{ts: number, author: string, text: string}[]} messages @param {(ts: number) => string} format */
export const copyLines = (messages, format) =>
  messages
    .filter((message) => message.text)
    .sort((a, b) => a.ts - b.ts)
    .map(({ ts, author, text }) => `[${format(ts)}] ${author}: ${text}`)
    .join('\n');

/** @param {number} speed */
export const nextSpeed = (speed) => SPEEDS[(SPEEDS.indexOf(speed) + 1) % SPEEDS.length];

/**
 * The voice note that plays on after `id`: the very next message, when it is an incoming one.
 * @param {{id: string, mine: boolean, voice: boolean}[]} list
 * @param {string} id
 */
export function nextVoice(list, id) {
  const at = list.findIndex((message) => message.id === id);
  const next = at < 0 ? undefined : list[at + 1];
  return next?.voice && !next.mine ? next.id : null;
}

/** @param {{chatId?: string | null, phase: string} | null} call @param {string} chatId */
export const inCallWith = (call, chatId) => call?.chatId === chatId && call.phase !== 'ended' && call.phase !== 'idle';
