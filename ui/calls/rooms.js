// Meeting rooms in the chat client: the stored list of rooms and their rows in the chat list, the one-time
// adoption of meetings that older builds held in plain groups, and the ringing of meeting invites.

import { req } from '../core/bridge.js';
import { threadOf } from '../core/conversations.js';
import { attempt, chatsRefreshed, onBody } from '../core/events.js';
import { tr } from '../core/i18n.js';
import { setMeta } from '../core/meta.js';
import { openChat } from '../core/navigation.js';
import { notify } from '../core/notify.js';
import { slots } from '../core/slots.js';
import { S, me, nameOf } from '../core/state.js';
import { fmtDateTime } from '../core/time.js';
import { toast } from '../core/toast.js';
import { redraw } from '../core/view.js';
import ringUrl from '../sounds/meet-ring.wav';
import {
  MIGRATED_KEY,
  ROOMS_KEY,
  detectMeetingGroup,
  inviteAction,
  isMeetInvite,
  parseRooms,
  ringKey,
  roomPhase,
  roomSortAt,
  sessionKind,
  upsertRoom,
} from '../shared/call/meetkind.js';
import { asText } from '../shared/values.js';
import { meetings } from './meet.js';

/** @typedef {import('../shared/call/meetkind.js').MeetingRoom} MeetingRoom */

const MIGRATE_READ = 200;
const MIGRATE_BODIES = 20;
const RUNG_KEY = 'mt.rung';
const RUNG_MAX = 200;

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

/**
 * A room's row: its own kind, "Live now" while its meeting runs, and sorted by its start.
 * @param {import('../shared/records.js').Chat} chat @returns {Partial<import('../shared/records.js').Chat> | null}
 */
function roomFields(chat) {
  const room = chat.kind === 'group' ? roomOf(chat.id) : undefined;
  if (!room) return null;
  const banner = meetings.state().live[chat.id];
  const live = Boolean(banner) && sessionKind(banner?.mode) === 'meeting';
  const ahead = !live && room.at && roomPhase(room, false, Date.now()) !== 'idle';
  return {
    type: 'meeting',
    live,
    sortAt: roomSortAt(room, chat.last?.ts ?? 0),
    ...(ahead ? { sub: tr('mk', 'invAt', { when: fmtDateTime(/** @type {number} */ (room.at)) }) } : {}),
  };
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

/** The invites that rang on this computer, so that one delivered twice rings once. */
function rung() {
  try {
    const list = JSON.parse(localStorage.getItem(RUNG_KEY) ?? '[]');
    return Array.isArray(list) ? list.filter((one) => typeof one === 'string') : [];
  } catch {
    return [];
  }
}

/** Plays the three tones; without a sound device only the toast shows. */
function ringTones() {
  const tones = new Audio(ringUrl);
  tones.play().catch(() => {});
}

/** @param {import('../core/events.js').Arrival} arrival */
function onInvite({ conv, id, from, body }) {
  if (!isMeetInvite(body)) return;
  const invite = { m: asText(body.m, 64) || undefined, at: Number(body.at) > 0 ? Number(body.at) : undefined };
  // Without the time it was sent, an invite that waited in a mailbox for hours could ring: it does not.
  const sentAt = threadOf(conv).byId.get(id)?.ts;
  if (!sentAt) return;
  const muted = Number(S.meta[`muted.${conv}`]) > Date.now();
  const action = inviteAction(invite, sentAt, Date.now(), { mine: from === me(), quiet: false, muted });
  if (action !== 'ring') return;
  const key = ringKey(asText(body.link, 1200), invite.m);
  const before = rung();
  if (before.includes(key)) return;
  localStorage.setItem(RUNG_KEY, JSON.stringify([...before, key].slice(-RUNG_MAX)));
  const text = tr('mk', 'ring', { name: nameOf(from, asText(body.n, 64)) });
  toast(text);
  ringTones();
  if (!document.hasFocus()) notify(text, asText(body.name, 80), conv);
}

export function installRooms() {
  slots.chatFields.add(roomFields);
  // Whoever joins through a meeting invite gets the group as a room of its own.
  slots.joined.add(
    ({ id, meeting, at }) =>
      meeting &&
      (async () => {
        const group = S.groups.find((one) => one.id === id);
        await saveRoom({ id, name: (group?.name ?? '').slice(0, 80), created: Date.now(), ...(at > 0 ? { at } : {}) });
        await openChat(id);
      }),
  );
  onBody('ginv', onInvite);
  chatsRefreshed.on(() => attempt(migrateRooms));
}
