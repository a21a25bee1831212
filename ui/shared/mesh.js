// Texts that came over the local mesh while the real message is still on its way. Pure: no I/O.

import { asText, asTime, isHex, parseRecord } from './values.js';

export const MESH_TEXT_MAX = 8000;
const NAME_MAX = 60;

// A mesh copy is kept under the id of the message it copies, which a peer names: it must look like one of
// our message ids, since it also becomes part of a record's key.
const isMessageId = (/** @type {unknown} */ id) => isHex(id, 32);

/**
 * What to keep of a "mesh.message" event: the id it is kept under and the copy, or null when it carries no text
 * or names no proper message.
 * @param {Record<string, unknown>} event
 * @returns {{id: string, copy: {mid: string, text: string, from: string, ts: number, hops: number, n: string}} | null}
 */
export function meshCopyOf(event) {
  const body = typeof event.body === 'string' ? parseRecord(event.body) : null;
  if (body?.t !== 'text' || typeof body.text !== 'string' || !body.text) return null;
  const id = body.mid === undefined ? event.id : body.mid;
  if (!isMessageId(id)) return null;
  const hops = Number.isSafeInteger(event.hops) ? Number(event.hops) : 0;
  const copy = {
    mid: id,
    text: asText(body.text, MESH_TEXT_MAX),
    from: asText(event.from),
    ts: asTime(event.ts),
    hops,
    n: asText(body.n, NAME_MAX),
  };
  return { id: /** @type {string} */ (id), copy };
}

/**
 * Splits the stored copies of one conversation into rows to show and copies to remove: those whose real row is
 * here, and those kept under anything but a message id.
 * @param {[string, string][]} stored [message id, the copy as JSON]
 * @param {Set<string>} rowIds the ids of the conversation's real rows
 */
export function settleMesh(stored, rowIds) {
  /** @type {import('./fold.js').Row[]} */
  const rows = [];
  /** @type {string[]} */
  const settled = [];
  for (const [id, value] of stored) {
    const copy = parseRecord(value);
    if (!copy || !isMessageId(id) || rowIds.has(id)) {
      settled.push(id);
      continue;
    }
    const body = { t: 'text', text: asText(copy.text, MESH_TEXT_MAX), n: asText(copy.n, NAME_MAX) };
    rows.push({ id, author: asText(copy.from), mine: false, lamport: 0, ts: asTime(copy.ts), state: '', body });
  }
  return { rows, settled };
}
