// Breakout rooms: the host splits members into rooms, each with a secret of its own sealed to its members alone
// and bound to the meeting, the room and the epoch. Every new epoch brings new room secrets, so a member who was
// removed or moved keeps only a dead key.

import { fromB64, toB64, utf8 } from '../call/bytes.js';
import { freshSecret, openSealed, sealToMany } from '../call/keys.js';
import { emit } from './control.js';

/** @typedef {import('./session.js').CallSession} Session */

const roomAad = (/** @type {Session} */ s, /** @type {string} */ room, /** @type {number} */ epoch) =>
  utf8(`${s.o.meetingId}|breakout|${room}|epoch:${epoch}`);

/** Draws a room's secret, tells its members, and keeps it as the room's newest. */
function keyRoom(/** @type {Session} */ s, /** @type {string} */ room, /** @type {string[]} */ ids) {
  const secret = freshSecret();
  const targets = ids.map((id) => ({ id, dhPub: fromB64(s.members.get(id)?.dhPub ?? '') }));
  const { eph, boxes } = sealToMany(targets, secret, roomAad(s, room, s.epoch));
  const sealed = Object.fromEntries(Object.entries(boxes).map(([id, box]) => [id, toB64(box)]));
  s.broadcast({ k: 'breakout-key', room, epoch: s.epoch, eph: toB64(eph), boxes: sealed });
  s.hc.breakouts.set(room, { ids, secret });
  if (ids.includes(s.me.id)) emit(s, { type: 'breakout-key', room, secret });
  return secret;
}

/** @param {Session} s @param {Record<string, string[]>} rooms @returns {Record<string, Uint8Array>} */
export function openBreakouts(s, rooms) {
  if (!s.isHost()) throw new Error('not host');
  /** @type {Record<string, string[]>} */
  const kept = {};
  for (const [room, ids] of Object.entries(rooms)) kept[room] = [...new Set(ids)].filter((id) => s.members.has(id));
  s.broadcast({ k: 'breakout', open: true, rooms: kept });
  s.hc.breakouts = new Map();
  return Object.fromEntries(Object.entries(kept).map(([room, ids]) => [room, keyRoom(s, room, ids)]));
}

export function closeBreakouts(/** @type {Session} */ s) {
  if (!s.isHost()) return;
  s.hc.breakouts = new Map();
  s.broadcast({ k: 'breakout', open: false, rooms: {} });
}

/** After a new epoch: each open room gets a fresh secret for those of its members who are still here. */
export function rekeyBreakouts(/** @type {Session} */ s) {
  for (const [room, { ids }] of [...s.hc.breakouts])
    keyRoom(
      s,
      room,
      ids.filter((/** @type {string} */ id) => s.members.has(id)),
    );
}

/** A room key from the host: my box opens only for an installed epoch that is not older than the current one. */
export function onBreakoutKey(/** @type {Session} */ s, /** @type {any} */ b) {
  const box = b.boxes[s.me.id];
  if (!box || !Number.isSafeInteger(b.epoch) || b.epoch < s.epoch || !s.secrets.has(b.epoch)) return;
  let secret;
  try {
    secret = openSealed(s.me, fromB64(b.eph), fromB64(box), roomAad(s, b.room, b.epoch));
  } catch {
    return;
  }
  emit(s, { type: 'breakout-key', room: b.room, secret });
}
