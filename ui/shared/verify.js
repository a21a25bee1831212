// Safety codes: sixty digits that two contacts compare, by QR code or by hand.

/** @param {string} code */
export const digitsOf = (code) => code.replace(/\D/g, '');

/** @param {string} identity our own @param {string} code */
export const verifyQr = (identity, code) => `tavrin-safety:${identity}:${digitsOf(code)}`;

/** @param {string} code @returns {string[]} */
export const groupDigits = (code) => digitsOf(code).match(/\d{1,5}/g) ?? [];

/** Reads a scanned or pasted code; only the QR form says whose it is. @param {string} input */
export function parseVerifyInput(input) {
  const text = input.trim();
  const payload = /^tavrin-safety:([0-9a-f]{64}):(\d{60})$/.exec(text);
  if (payload) return { identity: payload[1], digits: payload[2] };
  const digits = digitsOf(text);
  return /^[\d\s.,-]*$/.test(text) && digits.length === 60 ? { identity: null, digits } : null;
}
