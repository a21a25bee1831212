// The one road on which bodies, files and typing notices leave the page.

import { mayAnnounceTyping, typingThrottle } from '../shared/micro.js';
import { mimeOf } from '../shared/preview.js';
import { parseRecord } from '../shared/values.js';
import { req } from './bridge.js';
import { addSent, isLoaded, rowsOf, syncRows } from './conversations.js';
import { errorText, userError } from './errmap.js';
import { attempt, bodySent } from './events.js';
import { t } from './i18n.js';
import { setMeta } from './meta.js';
import { pref, prefOn } from './prefs.js';
import { S, chatOf, contactOfChat, myName } from './state.js';
import { sleep } from './timing.js';
import { redraw } from './view.js';

/** @typedef {import('../shared/bodies.js').Body} Body */
/** @typedef {import('../shared/fold.js').Row} Row */

// Right after pairing, the conversation may not exist yet on the inviter's side.
const SEND_ATTEMPTS = 5;
const SEND_RETRY_MS = 600;

const MINUTE_MS = 60_000;

// The engine holds a message body of at most this many bytes.
const BODY_MAX_BYTES = 65_536;
const utf8 = new TextEncoder();

/** The body as the engine stores it. @param {Body} body */
const wireBody = (body) => JSON.stringify({ ...body, n: body.n ?? myName() });

/** Whether a body fits in one message. @param {Body} body */
export const fitsOneMessage = (body) => utf8.encode(wireBody(body)).length <= BODY_MAX_BYTES;

/** Whether a text could fit in one message at all; each UTF-16 unit takes at least one byte. @param {string} text */
export const textMayFit = (text) => text.length <= BODY_MAX_BYTES && utf8.encode(text).length <= BODY_MAX_BYTES;

/**
 * Whether a thread drawn from `shown` would look the same drawn from `rows`: the same rows in the same delivery
 * states, at the same minutes.
 * @param {Row[]} shown @param {Row[]} rows
 */
const showSame = (shown, rows) =>
  shown.length === rows.length &&
  rows.every(
    ({ id, state, ts }, at) =>
      id === shown[at].id &&
      state === shown[at].state &&
      Math.floor(ts / MINUTE_MS) === Math.floor(shown[at].ts / MINUTE_MS),
  );

/** @param {Body} body @param {string} conv @returns {Promise<{id: string, state: string}>} */
async function post(body, conv) {
  // The marker of a circle carries the circle's name under the key that otherwise names the sender.
  const params = { conv, peer: contactOfChat(conv)?.identity, body: wireBody(body) };
  if (utf8.encode(params.body).length > BODY_MAX_BYTES) throw userError(t('composer.tooLong'));
  for (let tries = 1; ; tries += 1) {
    try {
      const result = await req('send', params);
      if (isLoaded(conv)) {
        // The bubble shows with the engine's answer; the engine's copy of the row follows.
        await attempt(() => addSent(conv, { ...result, body: params.body }));
        attempt(async () => {
          const shown = rowsOf(conv);
          await syncRows(conv, result.id);
          if (!showSame(shown, rowsOf(conv))) redraw();
        });
      } else {
        await attempt(() => syncRows(conv, result.id));
      }
      bodySent.emit({ conv, id: result.id, body });
      return result;
    } catch (error) {
      if (tries === SEND_ATTEMPTS || !errorText(error).includes('SEND_FAILED')) throw error;
      await sleep(SEND_RETRY_MS);
    }
  }
}

/** @param {Body} body @param {string | null} [conv] the open chat when not given */
export async function sendBody(body, conv = S.current) {
  if (!conv) throw new Error('no conversation to send to');
  const result = await post(body, conv);
  redraw();
  return result;
}

/**
 * Sends one body into many conversations, skipping those that fail, and redraws once.
 * @param {Body} body
 * @param {string[]} convs
 * @returns {Promise<string[]>} those it was sent to
 */
export async function sendToEach(body, convs) {
  const reached = [];
  for (const conv of convs) if (await post(body, conv).catch(() => null)) reached.push(conv);
  redraw();
  return reached;
}

/** Where this computer holds a message's file, or "". @param {{conv: string, id: string}} message @returns {string} */
export const savedPath = ({ conv, id }) => parseRecord(S.meta[`file.${conv}.${id}`])?.path ?? '';

/** @param {{conv: string, id: string}} message @param {string} path */
export const rememberPath = ({ conv, id }, path) => setMeta(`file.${conv}.${id}`, JSON.stringify({ path }));

/**
 * Offers a local file in a conversation.
 * @param {string} path
 * @param {string} conv
 * @param {{name: string, [key: string]: unknown}} fields of the body; the type follows the name unless given
 */
export async function shareFile(path, conv, fields) {
  const { size, manifest } = await req('file.share', { path });
  const result = await sendBody({ t: 'file', mime: mimeOf(fields.name), ...fields, size, manifest }, conv);
  await rememberPath({ conv, id: result.id }, path);
  return result;
}

/** The last "on" notice of each conversation. @type {Map<string, {kind: string, at: number}>} */
const announced = new Map();

/** Lets the next keystroke announce itself at once; the other side's indicator ends by itself. @param {string} conv */
export const forgetTyping = (conv) => announced.delete(conv);

/** @param {string} conv @param {import('../shared/micro.js').TypingKind | null} kind null to stop */
export function sendTyping(conv, kind) {
  if (!mayAnnounceTyping(chatOf(conv), pref('presence') === 'none', prefOn('typing'))) return;
  if (kind) {
    const last = announced.get(conv);
    const at = typingThrottle(last?.at ?? 0, Date.now(), last?.kind !== kind);
    if (at === null) return;
    announced.set(conv, { kind, at });
  } else if (!forgetTyping(conv)) {
    return;
  }
  attempt(() => req('typing', { conv, on: kind !== null, state: kind ?? 'off' }));
}
