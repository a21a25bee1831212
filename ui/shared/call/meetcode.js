// The security code that everyone in a meeting sees: the same digits on every screen when nobody sits between
// the links, whether the group gives a secret or only the fingerprints that people announced.

import { sha256 } from '@noble/hashes/sha2';
import { utf8 } from './bytes.js';

/** Six digits as three, a blank and three. @param {number} n */
const sixDigits = (n) => {
  const digits = String(n % 1_000_000).padStart(6, '0');
  return `${digits.slice(0, 3)} ${digits.slice(3)}`;
};

/** @param {string} secretHex */
export function meetingCodeFrom(secretHex) {
  return sixDigits(parseInt(secretHex.slice(0, 12), 16));
}

/** The DTLS fingerprint a description carries, as "SHA-256 AB:CD:…", or null. @param {string} sdp */
export function sdpFingerprint(sdp) {
  const match = /^a=fingerprint:(\S+) ([0-9A-Fa-f:]+)\s*$/m.exec(String(sdp));
  return match ? `${match[1]} ${match[2]}`.toUpperCase() : null;
}

/**
 * The meeting code when the group gives no secret: made from the fingerprints people announced, so that a link whose
 * far end is someone else shows up, either as a warning here or as different digits on the screens.
 * @param {string} me
 * @param {string | null} mine my certificate's fingerprint
 * @param {Record<string, string>} announced id -> the fingerprint that person announced
 * @param {Record<string, string | null>} linked id -> the fingerprint seen on my link to that person
 * @returns {{code: string | null, mitm: string | null}}
 */
export function fingerprintCode(me, mine, announced, linked) {
  const ids = Object.keys(linked).sort();
  const mitm = ids.find((id) => linked[id] && announced[id] && linked[id] !== announced[id]);
  if (mitm) return { code: null, mitm };
  const known = ids.filter((id) => linked[id] && announced[id]);
  if (!mine || !known.length) return { code: null, mitm: null };
  const entries = [...known.map((id) => `${id}=${announced[id]}`), `${me}=${mine}`].sort().join('|');
  const digest = sha256(utf8(`tavrin-meet-sas-v2|${entries}`));
  return { code: sixDigits(digest.subarray(0, 5).reduce((n, byte) => n * 256 + byte, 0)), mitm: null };
}
