// Saved Messages, the account's chat with itself, and the bodies that forwarding makes.

import { nextForwardCount } from './micro.js';
import { clip } from './values.js';

/** @typedef {import('./fold.js').Message} Message */
/** @typedef {import('./records.js').Info} Info */

const ORIGIN_MAX = 64;

/** @param {Info | null} info @param {string | null} id */
export const isSavedId = (info, id) => Boolean(id) && info?.saved === id;

/** Who may edit or delete a row: in Saved Messages, any own device. @param {boolean} saved @param {string} author */
export const authorKeyFor = (saved, author) => (saved ? '*self' : author);

/** @template {{saved?: boolean}} T @param {T[]} rows */
export const savedFirst = (rows) => [...rows.filter((row) => row.saved), ...rows.filter((row) => !row.saved)];

/**
 * The devices that a file in Saved Messages may be downloaded from.
 * @param {Info} info
 * @param {import('./records.js').Contact[]} contacts
 * @param {string} author
 */
export function ownSources(info, contacts, author) {
  const devices = contacts.filter((contact) => info.account && contact.account === info.account && !contact.revoked);
  return [...new Set([author, ...devices.map((device) => device.identity)])].filter((id) => id !== info.identity);
}

/**
 * The first sender of a message, kept along a chain of forwards.
 * @param {Message} message
 * @param {string} myName
 * @param {string} authorName
 */
export const forwardOrigin = (message, myName, authorName) =>
  clip(message.ff?.trim() || (message.mine ? myName : authorName).trim(), ORIGIN_MAX);

/** The keys that mark a body as forwarded. @param {Message} message @param {string} origin */
export const forwardKeys = (message, origin) => ({ fw: 1, ff: origin, fc: nextForwardCount(message) });

/**
 * The body that forwards a message, or null when it needs more than a body (a file) or is never forwarded.
 * @param {Message} message
 * @param {string} origin
 * @returns {import('./bodies.js').Body | null}
 */
export function forwardBody(message, origin) {
  const { sticker, loc, card, text, linkPreview } = message;
  const keys = forwardKeys(message, origin);
  if (sticker) return { t: 'sticker', id: sticker, ...keys };
  if (loc) return { t: 'loc', lat: loc.lat, lon: loc.lon, ...(loc.acc ? { acc: loc.acc } : {}), ...keys };
  if (card) return { t: 'card', ...card, ...keys };
  if (message.kind === 'text' && text) return { t: 'text', text, ...(linkPreview && { lp: linkPreview }), ...keys };
  return null;
}
