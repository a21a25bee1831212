// Meeting passcodes: the hash, the one-use challenge answers, and where passcode material may travel.

import { sha256Hex } from '../digest.js';

/**
 * @param {string} meetingId
 * @param {string} passcode
 * @returns {Promise<string>} the hash of kdf 1
 */
export function passcodeHash(meetingId, passcode) {
  return sha256Hex(`tavrin-meet-pc-v1|${meetingId}|${passcode.trim()}`);
}

/**
 * @param {string} meetingId
 * @returns {string} the salt for the engine's slow hash (kdf 2)
 */
export function passcodeSaltV2(meetingId) {
  return `tavrin-meet-pc-v2|${meetingId}`;
}

/**
 * @param {string} hash
 * @param {string} nonce
 * @param {string} joiner
 * @returns {Promise<string>}
 */
export function challengeAnswer(hash, nonce, joiner) {
  return sha256Hex(`tavrin-meet-pc-chal-v1|${hash}|${nonce}|${joiner}`);
}

/**
 * @param {{k?: unknown, pc?: unknown}} body a control body
 * @returns {boolean} whether it carries passcode material
 */
export function isSecretCtl(body) {
  return body.k === 'challenge' || body.k === 'pch' || (body.k === 'knock' && body.pc !== undefined);
}

/**
 * Where a control body goes. Whoever holds the hash can answer every challenge, so passcode material
 * never goes to the group: without a one-to-one chat with its recipient it is not sent at all.
 * @param {{k?: unknown, pc?: unknown}} body
 * @param {string | undefined} to the single recipient
 * @param {boolean} hasDirect whether a one-to-one chat with the recipient exists
 * @returns {'group' | 'direct' | null}
 */
export function ctlRoute(body, to, hasDirect) {
  if (!isSecretCtl(body)) return 'group';
  return to && hasDirect ? 'direct' : null;
}

/**
 * Takes the one answer expected from a joiner: it is used once, whether right or wrong.
 * @param {Record<string, string>} challenges joiner -> expected answer; changed in place
 * @param {string} joiner
 * @param {string} answer
 * @returns {boolean}
 */
export function takeAnswer(challenges, joiner, answer) {
  const expected = Object.hasOwn(challenges, joiner) ? challenges[joiner] : undefined;
  delete challenges[joiner];
  return expected !== undefined && expected === answer;
}
