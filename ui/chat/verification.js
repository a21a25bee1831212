// Marking a contact as verified: by their code, by hand, or because they verified us.

import { req } from '../core/bridge.js';
import { refreshChats } from '../core/chats.js';
import { digitsOf, groupDigits, parseVerifyInput } from '../shared/verify.js';

/** @typedef {import('../shared/records.js').Contact} Contact */

/**
 * After a key change the engine neither sends nor verifies until the new key is acknowledged. That must wait for
 * the user's word or a matching code.
 * @param {Contact} contact
 * @param {string} [code]
 * @returns {Promise<boolean>}
 */
export async function markVerified({ identity, keyChanged }, code) {
  if (keyChanged) await req('contact.ackKey', { identity });
  const { verified } = await req('contact.verify', { identity, on: true, code, attest: true });
  await refreshChats();
  return verified;
}

/** @param {Contact} contact */
export async function unmarkVerified({ identity }) {
  await req('contact.verify', { identity, on: false });
  await refreshChats();
}

/** @param {Contact} contact @returns {Promise<boolean>} */
export async function verifyBack({ identity }) {
  const answer = await req('contact.acceptAttest', { identity }).catch(() => null);
  await refreshChats();
  return Boolean(answer?.verified);
}

/** Checks a scanned or pasted code. @param {Contact} contact @param {string} input */
export async function checkCode(contact, input) {
  const code = parseVerifyInput(input);
  if (!code) return 'unreadable';
  if (code.identity && code.identity !== contact.identity) return 'otherPerson';
  if (contact.keyChanged && code.digits !== digitsOf(contact.safetyCode)) return 'mismatch';
  // The engine compares the code as it writes it, blanks included.
  return (await markVerified(contact, groupDigits(code.digits).join(' '))) ? 'verified' : 'mismatch';
}
