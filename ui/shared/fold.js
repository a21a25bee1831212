// Turns a conversation's stored rows into what the reader sees: edits, deletions and reactions applied.

import { kindOf } from './bodies.js';
import { FORWARD_COUNT_MAX } from './micro.js';
import { authorKeyFor } from './saved.js';
import { asAmount, asText } from './values.js';

/**
 * A stored message.
 * @typedef {object} Row
 * @property {string} id
 * @property {string} author
 * @property {boolean} mine
 * @property {number} lamport
 * @property {number} ts milliseconds
 * @property {string} state delivery state of an own message
 * @property {import('./bodies.js').Body | null} body parsed; null when it is no body
 */

/**
 * @typedef {object} Envelope
 * @property {string} id
 * @property {string} conv
 * @property {string} kind
 * @property {number} ts
 * @property {boolean} mine
 * @property {boolean} [changeable] this device may edit it or delete it for everyone: readers apply a change only
 *   from the device that wrote the message, or in Saved Messages from any of the account's devices
 * @property {string} author
 * @property {string} claimedName the name the author gave; shown only for people who are not contacts
 * @property {string} state
 * @property {string} text
 * @property {boolean} counts
 * @property {Map<string, string[]>} [reactions] emoji to the identities that chose it
 * @property {boolean} [deleted]
 * @property {boolean} [edited]
 * @property {boolean} [fw] forwarded
 * @property {number} [fc] how often
 * @property {string} [ff] name of the first sender
 * @property {string} [replyTo]
 * @property {Message} [reply] the quoted message, when it is still there
 */

/** @typedef {Envelope & import('./bodies.js').Content} Message */

/**
 * @typedef {object} Thread
 * @property {Message[]} messages bubbles and system lines, oldest first
 * @property {Map<string, Message>} byId
 * @property {number} staleAt when the next disappearing message goes
 */

const EMOJI_MAX = 32;

/**
 * What hidden bodies do to other messages, wherever in the conversation they stand.
 * @param {Row[]} rows
 * @param {boolean} saved
 */
function collectChanges(rows, saved) {
  const authors = new Map(rows.map((row) => [row.id, authorKeyFor(saved, row.author)]));
  const changes = { deleted: new Set(), edits: new Map(), listened: new Set(), pollRevisions: new Map() };
  for (const { body, author } of rows) {
    if (!body) continue;
    const actor = authorKeyFor(saved, author);
    if (body.t === 'del' && authors.get(body.target) === actor) {
      changes.deleted.add(body.target);
    } else if (body.t === 'edit' && authors.get(body.target) === actor && typeof body.text === 'string') {
      changes.edits.set(body.target, body.text);
    } else if (body.t === 'feed' && body.o === 'vp' && authors.has(body.p) && authors.get(body.p) !== actor) {
      changes.listened.add(body.p);
    } else if (body.t === 'vote' || body.t === 'pollclose') {
      changes.pollRevisions.set(body.poll, (changes.pollRevisions.get(body.poll) ?? 0) + 1);
    }
  }
  return changes;
}

/** @param {Message} target @param {string} author @param {string} emoji empty to take the reaction back */
function applyReaction(target, author, emoji) {
  const reactions = (target.reactions ??= new Map());
  for (const [earlier, authors] of reactions) {
    if (authors.includes(author)) authors.splice(authors.indexOf(author), 1);
    if (authors.length === 0) reactions.delete(earlier);
  }
  if (emoji) reactions.set(emoji, [...(reactions.get(emoji) ?? []), author]);
}

/** @param {unknown} value */
function forwardCount(value) {
  return Math.min(FORWARD_COUNT_MAX, Math.max(1, Math.floor(asAmount(value))));
}

/**
 * @param {string} conv
 * @param {Row} row
 * @param {import('./bodies.js').Body} body
 * @param {ReturnType<typeof collectChanges>} changes
 * @param {Set<string>} own
 * @param {boolean} saved
 * @returns {Message | null}
 */
function toMessage(conv, { id, ts, mine, author, state }, body, changes, own, saved) {
  const kind = kindOf(body.t);
  const content = kind.read?.(body);
  if (!content) return null;
  const claimedName = asText(body.n, 64);
  /** @type {Message} */
  const message = {
    id,
    conv,
    kind: body.t,
    ts,
    // What this account's other devices wrote is the user's own, though their device identity signs it.
    mine: mine || own.has(author),
    changeable: mine || saved,
    author,
    claimedName,
    state,
    text: '',
    counts: Boolean(kind.counts),
  };
  if (changes.deleted.has(id) && !content.sys) return Object.assign(message, { deleted: true });

  Object.assign(message, content);
  if (changes.edits.has(id) && body.t === 'text') Object.assign(message, { text: changes.edits.get(id), edited: true });
  if (message.file) message.file.listened = changes.listened.has(id);
  if (message.poll) message.poll.revision = changes.pollRevisions.get(id) ?? 0;
  if (kind.replies && typeof body.r === 'string') message.replyTo = body.r;
  if (kind.forwards && body.fw === 1) {
    Object.assign(message, { fw: true, fc: forwardCount(body.fc), ff: asText(body.ff, 64) });
  }
  return message;
}

/**
 * @param {Row[]} rows in stored order
 * @param {{conv: string, saved: boolean, now: number, own?: Set<string>, mayRemove?: (author: string, who: string, id: string) => boolean}} context
 *   `saved`: these are the rows of Saved Messages; `own`: the identities of this account's other devices;
 *   `mayRemove`: whether the author's removal of that member, in the row with that id, shows (by default none does)
 * @returns {Thread}
 */
export function fold(rows, { conv, saved, now, own = new Set(), mayRemove = () => false }) {
  const changes = collectChanges(rows, saved);
  /** @type {Thread} */
  const thread = { messages: [], byId: new Map(), staleAt: Infinity };
  for (const row of rows) {
    const { body } = row;
    if (!body) continue;
    if (body.t === 'react') {
      const target = thread.byId.get(body.target);
      if (target && !target.sys && !target.deleted) applyReaction(target, row.author, asText(body.e, EMOJI_MAX));
      continue;
    }
    if (body.t === 'removed' && !mayRemove(row.author, asText(body.who, 64), row.id)) continue;
    if (kindOf(body.t).disappears && asAmount(body.x)) {
      const goneAt = row.ts + body.x * 1000;
      if (goneAt <= now) continue;
      thread.staleAt = Math.min(thread.staleAt, goneAt);
    }
    const message = toMessage(conv, row, body, changes, own, saved);
    if (!message) continue;
    thread.messages.push(message);
    thread.byId.set(message.id, message);
  }
  // A body that carries no name (a member's leaving, say) goes by the name its author last gave in this chat.
  const names = new Map();
  for (const message of thread.messages) if (message.claimedName) names.set(message.author, message.claimedName);
  for (const message of thread.messages) {
    if (message.replyTo) message.reply = thread.byId.get(message.replyTo);
    if (!message.claimedName) message.claimedName = names.get(message.author) ?? '';
  }
  return thread;
}
