// Chat lines of a call session: sealed under the chat key of an epoch and bound to their sender and that epoch,
// so that a forwarder can neither read a line nor pass it off as someone else's or as from another epoch.

import { fromB64, toB64, utf8 } from '../call/bytes.js';
import { aeadOpen, aeadSeal, chatKey } from '../call/keys.js';

/** What a chat box is bound to: its sender and its epoch. @param {string} from @param {number} epoch */
const chatAad = (from, epoch) => utf8(`${from}|${epoch}`);

/**
 * A chat line sealed under the current epoch's chat key, as the body that the session floods; null before the
 * first epoch. @param {any} session @param {string} text
 */
export function sealChat(session, text) {
  const secret = session.secrets.get(session.epoch);
  if (!secret) return null;
  const box = aeadSeal(chatKey(secret), utf8(text), chatAad(session.me.id, session.epoch));
  return { k: 'chat', epoch: session.epoch, box: toB64(box) };
}

/** The text of a chat body from `from`, or null when no kept epoch opens it. @param {any} session */
export function openChat(session, /** @type {string} */ from, /** @type {any} */ body) {
  const secret = session.secrets.get(body?.epoch);
  if (!secret || typeof body.box !== 'string') return null;
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(
      aeadOpen(chatKey(secret), fromB64(body.box), chatAad(from, body.epoch)),
    );
  } catch {
    return null;
  }
}
