import { toHex } from './values.js';

/** The SHA-256 of bytes, or of a text in UTF-8, as lower-case hex. @param {string | BufferSource} data */
export async function sha256Hex(data) {
  const bytes = typeof data === 'string' ? new TextEncoder().encode(data) : data;
  return toHex(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)));
}

/**
 * Twelve digits, in three groups, that two devices compute on their own: equal digits mean an unchanged message.
 * @param {import('./fold.js').Message} message
 */
export async function messageSeal({ id, author, ts, sticker, file, text }) {
  const digest = await sha256Hex(['tavrin-seal-v1', id, author, ts, sticker || file?.manifest || text].join('|'));
  const digits = String(BigInt(`0x${digest.slice(0, 16)}`) % 10n ** 12n).padStart(12, '0');
  return digits.replace(/\d{4}(?!$)/g, '$& ');
}
