// The meeting rooms this computer knows, kept in meta, and the one-time search for the groups that were rooms.

import { req } from '../core/bridge.js';
import { setMeta } from '../core/meta.js';
import { S } from '../core/state.js';
import { redraw } from '../core/view.js';
import { MIGRATED_KEY, ROOMS_KEY, detectMeetingGroup, parseRooms, upsertRoom } from '../shared/call/meetkind.js';

/** @typedef {import('../shared/call/meetkind.js').MeetingRoom} MeetingRoom */

const MIGRATE_READ = 200;
const MIGRATE_BODIES = 20;

/** @type {{text: string | undefined, rooms: MeetingRoom[]}} */
let cache = { text: undefined, rooms: [] };

/** The rooms as stored, read again only when the record changed. */
export function rooms() {
  const text = S.meta[ROOMS_KEY];
  if (text !== cache.text) cache = { text, rooms: parseRooms(text) };
  return cache.rooms;
}

/** @param {string} id */
export const roomOf = (id) => rooms().find((room) => room.id === id);

/** Adds a room or updates what it sets of one. @param {MeetingRoom} room */
export async function saveRoom(room) {
  await setMeta(ROOMS_KEY, JSON.stringify(upsertRoom(rooms(), room)));
  redraw();
}

const IGNORED = new Set(['timer', 'gpfp', 'prof', 'priv', 'left', 'status']);

/** @param {string} text */
function bodyOf(text) {
  try {
    const body = JSON.parse(text);
    return body && typeof body === 'object' && !Array.isArray(body) ? body : { t: 'x' };
  } catch {
    return { t: 'x' };
  }
}

let migrating = false;

/**
 * Once per installation: plain groups whose first content is a meeting become rooms. It is done only once every
 * group could be read; after a failed read it runs again with the next refresh of the list.
 */
export async function migrateRooms() {
  if (S.meta[MIGRATED_KEY] === '1' || migrating) return;
  migrating = true;
  try {
    await migrateOnce();
  } finally {
    migrating = false;
  }
}

async function migrateOnce() {
  let complete = true;
  const known = new Set(rooms().map((room) => room.id));
  /** @type {MeetingRoom[]} */
  const found = [];
  for (const group of S.groups) {
    const { id } = group;
    if (group.left || known.has(id) || S.meta[`circle.${id}`] === '1' || S.meta[`kind.${id}`] === 'event') continue;
    const rows = /** @type {any[]} */ (
      await req('messages', { conv: id, limit: MIGRATE_READ }).catch(() => ((complete = false), []))
    );
    if (!Array.isArray(rows) || rows.length === 0 || rows.length >= MIGRATE_READ) continue;
    const first = [...rows]
      .sort((a, b) => (Number(a.lamport) || 0) - (Number(b.lamport) || 0) || (Number(a.ts) || 0) - (Number(b.ts) || 0))
      .slice(0, MIGRATE_BODIES)
      .map((row) => ({ body: bodyOf(String(row.body ?? '')), ts: Number(row.ts) || 0, mine: row.mine === true }))
      .filter(({ body }) => !IGNORED.has(body.t));
    const created = Number(S.meta[`created.${id}`]) || 0;
    const room = detectMeetingGroup({ id, name: group.name, created, kind: 'group' }, first);
    if (room) found.push(room);
  }
  let list = rooms();
  for (const room of found) list = upsertRoom(list, room);
  if (found.length) await setMeta(ROOMS_KEY, JSON.stringify(list));
  if (complete) await setMeta(MIGRATED_KEY, '1');
  if (found.length) redraw();
}
