// Rules of groups and events that need no engine: default names, the event list and the reminder queue.

import { parseJson } from './values.js';

export const MAX_EVENTS = 50;
export const EVENT_HOURS = [3, 6, 24, 0];
export const GUEST_CODE_MS = 12 * 3600_000;
export const GROUP_LINK_MS = 7 * 24 * 3600_000;

/**
 * The name of a group created without one: the first words of the first two people's names.
 * @param {string} typed @param {string[]} people their names, in the order chosen @param {string} fallback
 */
export function groupName(typed, people, fallback) {
  const name = typed.trim();
  if (name) return name;
  const words = people
    .slice(0, 2)
    .map((person) => person.trim().split(/\s+/)[0] ?? '')
    .filter(Boolean);
  return words.length > 0 ? words.join(', ') : fallback;
}

/**
 * Whether one member could have taken another out of a group, as the engine lets a commit do it: nobody takes out
 * the creator; where the policy names admins, only the creator and the admins may, and never an admin; else any
 * member may. Another device of the creator's or an admin's account counts as the creator or that admin.
 * @param {{members: string[]}} group @param {{admins?: unknown, creator?: unknown}} policy the engine's
 * @param {string} author @param {string} who
 * @param {(identity: string) => string | null | undefined} [accountOf] the account of a device, where it is known
 */
export function mayRemoveMember(group, policy, author, who, accountOf = () => null) {
  const creator = typeof policy.creator === 'string' ? policy.creator : group.members[0];
  const admins = Array.isArray(policy.admins) ? policy.admins : [];
  if (!creator || !who || who === creator || who === author) return false;
  if (admins.length === 0) return true;
  const standsFor = (/** @type {string} */ device) => {
    const account = accountOf(device);
    return (/** @type {unknown} */ admin) =>
      admin === device || (Boolean(account) && typeof admin === 'string' && accountOf(admin) === account);
  };
  const isAdmin = (/** @type {string} */ device) => [creator, ...admins].some(standsFor(device));
  return isAdmin(author) && !isAdmin(who);
}

/**
 * @typedef {{id: string, name: string, created: number, until: number, mine: boolean}} EventEntry
 */

/**
 * The stored event list with one event put in front; `hours` 0 means no end.
 * @param {string | undefined} stored @param {{id: string, name: string, created: number, hours: number}} event
 * @returns {EventEntry[]}
 */
export function addEvent(stored, { id, name, created, hours }) {
  const known = parseJson(stored);
  const list = Array.isArray(known) ? known.filter((entry) => entry && entry.id !== id) : [];
  const until = hours > 0 ? created + hours * 3600_000 : 0;
  return [{ id, name, created, until, mine: true }, ...list].slice(0, MAX_EVENTS);
}

/** @typedef {{id: string, chatId: string, text: string, at: number}} Reminder */

/**
 * Splits the queue into what is due now and what waits, the soonest first.
 * @param {unknown} queue @param {number} now
 */
export function dueReminders(queue, now) {
  const valid = (Array.isArray(queue) ? queue : []).filter(
    (entry) => entry && typeof entry.chatId === 'string' && typeof entry.text === 'string' && Number.isFinite(entry.at),
  );
  return {
    due: /** @type {Reminder[]} */ (valid.filter((entry) => entry.at <= now)),
    waiting: /** @type {Reminder[]} */ (valid.filter((entry) => entry.at > now).sort((a, b) => a.at - b.at)),
  };
}

/** A reminder's id: the time in base 36 and four random base-36 characters. @param {number} now @param {() => number} random */
export const reminderId = (now, random = Math.random) =>
  now.toString(36) + Array.from({ length: 4 }, () => Math.floor(random() * 36).toString(36)).join('');
