// Finds links and mentions in a peer's text. Everything here takes time linear in the length of the text.

/** @typedef {{k: 'text' | 'url' | 'email' | 'phone' | 'mention', v: string}} Part */

const WEB = /https?:\/\/[^\s<>"']+|www\.[^\s<>"']+\.[^\s<>"']+/;
// The look-behind tries an address only from the start of a run of its characters, not again from each of them.
const EMAIL = /(?<![\w.%+-])[\w.%+-]+@[a-z\d.-]+\.[a-z]{2,}/;
const PHONE = /(?:\+|\b0)\d[\d -]{6,15}\d/;
const LINK = new RegExp(`(${WEB.source})|(${EMAIL.source})|${PHONE.source}`, 'gi');
const TRAILING = '.,!?;:)]';
const PHONE_DIGITS_MIN = 8;

/** @param {string} text */
function withoutTrailing(text) {
  let end = text.length;
  while (end > 0 && TRAILING.includes(text[end - 1])) end -= 1;
  return text.slice(0, end);
}

/**
 * Fills the gaps between found parts with plain ones.
 * @param {string} text
 * @param {(Part & {at: number})[]} found in order, not overlapping
 */
function withPlainParts(text, found) {
  /** @type {Part[]} */
  const parts = [];
  let done = 0;
  for (const { k, v, at } of found) {
    if (at > done) parts.push({ k: 'text', v: text.slice(done, at) });
    parts.push({ k, v });
    done = at + v.length;
  }
  if (done < text.length) parts.push({ k: 'text', v: text.slice(done) });
  return parts;
}

/** @param {string} text */
export function linkify(text) {
  /** @type {(Part & {at: number})[]} */
  const found = [];
  for (const { 0: match, 1: web, 2: email, index: at } of text.matchAll(LINK)) {
    if (web || email) found.push({ k: web ? 'url' : 'email', v: withoutTrailing(match), at });
    else if (match.replace(/\D/g, '').length >= PHONE_DIGITS_MIN) found.push({ k: 'phone', v: match, at });
  }
  return withPlainParts(text, found);
}

/** Splits a text at each "@" followed by one of the names. @param {string} text @param {string[]} names */
export function splitMentions(text, names) {
  const longestFirst = [...new Set(names)].filter(Boolean).sort((a, b) => b.length - a.length);
  /** @type {(Part & {at: number})[]} */
  const found = [];
  for (let at = text.indexOf('@'); at >= 0; at = text.indexOf('@', at + 1)) {
    const name = longestFirst.find((candidate) => text.startsWith(candidate, at + 1));
    if (!name) continue;
    found.push({ k: 'mention', v: `@${name}`, at });
    at += name.length;
  }
  return withPlainParts(text, found);
}

/** @param {string} href */
function parseUrl(href) {
  try {
    return new URL(href);
  } catch {
    return null;
  }
}

/** Where a part leads, or null when it stays text. @param {Part} part */
export function hrefOf({ k, v }) {
  if (k === 'email') return `mailto:${v}`;
  if (k === 'phone') return `tel:${v.replace(/[ -]/g, '')}`;
  if (k !== 'url') return null;
  return parseUrl(/^https?:\/\//i.test(v) ? v : `https://${v}`)?.href ?? null;
}

/** The host as the browser will see it: look-alike letters show as punycode. @param {string} href */
export const hostOf = (href) => parseUrl(href)?.host ?? '';

/** @param {string} href @param {string[]} trusted */
export const needsConfirm = (href, trusted) => /^https?:/i.test(href) && !trusted.includes(hostOf(href).toLowerCase());
