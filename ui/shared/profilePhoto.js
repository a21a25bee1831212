// Rules of profile photos and the Info line. Pure: no I/O; nothing here throws on bad input.

import { sha256Hex } from './digest.js';

/** The side of the square photo that is encoded, and what the encoder aims for. */
export const PHOTO_SIDE = 256;
export const PHOTO_TARGET_BYTES = 30_720;
/** The largest photo taken from anyone, decoded. */
export const PHOTO_MAX_BYTES = 65_536;
export const QUALITY_STEPS = [82, 72, 62, 50, 40];
export const ABOUT_MAX = 140;
const EMOJI_MAX = 4;
export const ABOUT_PRESETS = ['available', 'busy', 'meeting', 'battery', 'urgent'];

/** Who sees my photo and Info: all contacts, verified contacts only, or nobody. */
export const PRIVACY_VALUES = /** @type {const} */ (['all', 'verified', 'none']);
/** @typedef {typeof PRIVACY_VALUES[number]} Privacy */
/** @typedef {{s: string, e?: string}} About */
/** @typedef {{h: string, d: string}} PhotoPayload */

/** Any value that is not one of ours reads as "all". @param {unknown} value @returns {Privacy} */
export const asPrivacy = (value) =>
  PRIVACY_VALUES.includes(/** @type {any} */ (value)) ? /** @type {Privacy} */ (value) : 'all';

/** The base64 length of a photo of `bytes` bytes. */
export const maxB64Len = (bytes = PHOTO_MAX_BYTES) => Math.ceil(bytes / 3) * 4;

/** The next JPEG quality to try, or null at the last. @param {number} quality */
export function nextQuality(quality) {
  const at = QUALITY_STEPS.indexOf(quality);
  return at >= 0 && at < QUALITY_STEPS.length - 1 ? QUALITY_STEPS[at + 1] : null;
}

/** The centred square of an image, in its own units. @param {number} width @param {number} height */
export function squareCrop(width, height) {
  const side = Math.min(width, height);
  return { x: (width - side) / 2, y: (height - side) / 2, side };
}

/** The image kind by its first bytes, whatever type was claimed. @param {Uint8Array} bytes */
export function sniffImage(bytes) {
  const starts = (/** @type {number[]} */ magic, at = 0) => magic.every((byte, i) => bytes[at + i] === byte);
  if (starts([0xff, 0xd8, 0xff])) return 'jpeg';
  if (starts([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return 'png';
  if (starts([0x52, 0x49, 0x46, 0x46]) && starts([0x57, 0x45, 0x42, 0x50], 8)) return 'webp';
  return null;
}

/**
 * Checks a received photo in order: shape, size before decoding, alphabet, decoded size, magic, hash.
 * @param {unknown} payload
 * @returns {Promise<{ok: true, bytes: Uint8Array, h: string} | {ok: false, why: 'shape' | 'size' | 'format' | 'hash'}>}
 */
export async function checkPhoto(payload) {
  const { h, d } = /** @type {any} */ (payload ?? {});
  if (typeof payload !== 'object' || typeof h !== 'string' || !/^[0-9a-f]{64}$/.test(h) || typeof d !== 'string')
    return { ok: false, why: 'shape' };
  if (d.length > maxB64Len()) return { ok: false, why: 'size' };
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(d)) return { ok: false, why: 'shape' };
  let bytes;
  try {
    bytes = Uint8Array.from(atob(d), (char) => char.charCodeAt(0));
  } catch {
    return { ok: false, why: 'shape' };
  }
  return checkPhotoBytes(bytes, h);
}

/**
 * Checks the bytes of a photo against its hash: size, magic, hash.
 * @param {Uint8Array<ArrayBuffer>} bytes @param {string} h
 * @returns {Promise<{ok: true, bytes: Uint8Array<ArrayBuffer>, h: string} | {ok: false, why: 'size' | 'format' | 'hash'}>}
 */
export async function checkPhotoBytes(bytes, h) {
  if (bytes.length < 1 || bytes.length > PHOTO_MAX_BYTES) return { ok: false, why: 'size' };
  if (!sniffImage(bytes)) return { ok: false, why: 'format' };
  if ((await sha256Hex(bytes)) !== h) return { ok: false, why: 'hash' };
  return { ok: true, bytes, h };
}

/** @param {string} text @param {number} max code points */
const cutPoints = (text, max) => [...text].slice(0, max).join('');

/** One line of at most 140 code points and an emoji of at most 4; nothing left gives null. @param {unknown} info @returns {About | null} */
export function cleanAbout(info) {
  if (!info || typeof info !== 'object') return null;
  const { s, e } = /** @type {any} */ (info);
  const text = cutPoints(
    String(typeof s === 'string' ? s : '')
      .replace(/[\t\r\n]+/g, ' ')
      .trim(),
    ABOUT_MAX,
  ).trim();
  const emoji = typeof e === 'string' ? cutPoints(e.trim(), EMOJI_MAX) : '';
  if (!text && !emoji) return null;
  return emoji ? { s: text, e: emoji } : { s: text };
}

/**
 * Whether a contact may see my photo and Info.
 * @param {{request?: boolean, blocked?: boolean, revoked?: boolean, verified?: boolean}} contact @param {unknown} privacy
 */
export function mayShare(contact, privacy) {
  if (contact.request || contact.blocked || contact.revoked) return false;
  const chosen = asPrivacy(privacy);
  return chosen === 'all' || (chosen === 'verified' && Boolean(contact.verified));
}

/** Whether a contact's photo and Info are taken. @param {{request?: boolean, blocked?: boolean, revoked?: boolean}} contact */
export const mayReceive = (contact) => !contact.request && !contact.blocked && !contact.revoked;

/** An update replaces a stored copy only when it is newer; equal is a duplicate. @param {unknown} version @param {number} stored */
export const isNewer = (version, stored) =>
  typeof version === 'number' && Number.isFinite(version) && version > 0 && version > stored;

/** Channel photos are channel posts that begin with this marker and never show as posts. */
export const CHAN_PHOTO_PREFIX = '\u0001gpfp:';

/** The photo record of a channel post, or null. @param {unknown} text @returns {{v: number, ph: unknown} | null} */
export function parseChannelPhoto(text) {
  if (typeof text !== 'string' || !text.startsWith(CHAN_PHOTO_PREFIX)) return null;
  try {
    const record = JSON.parse(text.slice(CHAN_PHOTO_PREFIX.length));
    return record?.t === 'gpfp' && typeof record.v === 'number' ? { v: record.v, ph: record.ph ?? null } : null;
  } catch {
    return null;
  }
}

/** Only a channel's owner and admins change its photo. @param {{owner: string, admins: string[]}} channel @param {string} author */
export const mayChangeChannelPhoto = (channel, author) => author === channel.owner || channel.admins.includes(author);

/**
 * Who may change a group's photo: a member; when only admins may edit the group's info (the rule without a policy),
 * its creator or one of the policy's admins. The engine answers version 0 for a group that has no policy yet.
 * @param {{members: string[]}} group @param {{version?: number, infoAdmins?: boolean, admins?: string[]} | null} policy @param {string} author
 */
export function mayChangeGroupPhoto(group, policy, author) {
  if (!group.members.includes(author)) return false;
  const adminsOnly = policy && Number(policy.version) > 0 ? Boolean(policy.infoAdmins) : true;
  return !adminsOnly || group.members[0] === author || Boolean(policy?.admins?.includes(author));
}
