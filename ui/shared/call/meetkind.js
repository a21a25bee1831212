// Meeting rooms as their own kind of entry in the chat list, and the rules around meeting invites.

export const ROOMS_KEY = 'mt.rooms';
export const ROOMS_MAX = 100;
export const MIGRATED_KEY = 'mt.migrated.v1';
export const LIVE_RED = '#E5322D';
export const MEET_BLUE = '#0866FF';
const GROUP_ID = /^[0-9a-f]{32}$/;
const MINUTE = 60_000;
const WEEK = 7 * 24 * 60 * MINUTE;
const RING_WINDOW_MS = 120_000;

/**
 * @typedef {{id: string, name: string, created: number, at?: number, minutes?: number, mine?: boolean}} MeetingRoom
 */

/** @param {unknown} value @returns {MeetingRoom | null} */
function readRoom(value) {
  const r = /** @type {Record<string, any>} */ (value);
  if (typeof r !== 'object' || r === null || Array.isArray(r) || typeof r.id !== 'string' || !GROUP_ID.test(r.id))
    return null;
  /** @type {MeetingRoom} */
  const room = {
    id: r.id,
    name: String(r.name ?? '').slice(0, 80),
    created: typeof r.created === 'number' ? r.created : 0,
  };
  if (typeof r.at === 'number' && r.at > 0) room.at = r.at;
  if (typeof r.minutes === 'number' && r.minutes > 0) room.minutes = Math.min(r.minutes, 1440);
  if (r.mine === true) room.mine = true;
  return room;
}

/** @param {string | null | undefined} text @returns {MeetingRoom[]} */
export function parseRooms(text) {
  let list;
  try {
    list = JSON.parse(text ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  /** @type {MeetingRoom[]} */
  const rooms = [];
  for (const entry of list) {
    const room = readRoom(entry);
    if (room && !rooms.some((one) => one.id === room.id)) rooms.push(room);
    if (rooms.length === ROOMS_MAX) break;
  }
  return rooms;
}

/** @param {MeetingRoom[]} rooms @param {MeetingRoom} room */
export function upsertRoom(rooms, room) {
  const old = rooms.find((one) => one.id === room.id);
  return [{ ...old, ...room }, ...rooms.filter((one) => one.id !== room.id)].slice(0, ROOMS_MAX);
}

/** @param {MeetingRoom[]} rooms @param {string} id */
export const removeRoom = (rooms, id) => rooms.filter((one) => one.id !== id);
/** @param {MeetingRoom[]} rooms */
export const roomIds = (rooms) => new Set(rooms.map((one) => one.id));

/** @param {MeetingRoom} room @param {boolean} running @param {number} now */
export function roomPhase(room, running, now) {
  if (running) return 'live';
  if (!room.at) return 'idle';
  const end = room.at + Math.max(60, room.minutes ?? 0) * MINUTE;
  if (now >= room.at - 15 * MINUTE && now <= end) return 'soon';
  return now < room.at ? 'scheduled' : 'idle';
}

/** @param {MeetingRoom} room @param {number} lastMessageAt */
export const roomSortAt = (room, lastMessageAt) =>
  Math.max(lastMessageAt, room.created, room.at ? Math.min(room.at, room.created + WEEK) : 0);

/** @param {string | undefined} mode */
export const sessionKind = (mode) => (mode === 'webinar' || mode === 'live' ? 'live' : 'meeting');

/** @param {string | undefined} mode */
export function sessionLook(mode) {
  return sessionKind(mode) === 'live'
    ? { icon: 'broadcast', tone: LIVE_RED, action: 'watch', banner: 'bannerLive', interactive: false }
    : { icon: 'video', tone: MEET_BLUE, action: 'join', banner: 'bannerMeet', interactive: true };
}

/** @param {string} link */
export const hasMeetFlag = (link) => /[?&]m=1(&|$)/.test(link);
/** @param {string} link */
export const withMeetFlag = (link) => (hasMeetFlag(link) ? link : `${link}${link.includes('?') ? '&' : '?'}m=1`);

/** @param {string} link @param {string} name @param {{m?: string, at?: number, mode?: string}} [extra] */
export function meetInviteBody(link, name, { m, at, mode } = {}) {
  return {
    t: 'ginv',
    link: withMeetFlag(link),
    name: name.slice(0, 80),
    mt: 1,
    ...(m ? { m } : {}),
    ...(at && at > 0 ? { at } : {}),
    ...(m && mode === 'webinar' ? { mode: 'webinar' } : {}),
  };
}

/** @param {Record<string, any>} body */
export const isMeetInvite = (body) => body.mt === 1 || (typeof body.link === 'string' && hasMeetFlag(body.link));

/** @param {{m?: string, at?: number}} invite @param {number} sentAt @param {number} now @param {boolean} mine */
export function shouldRing(invite, sentAt, now, mine) {
  if (mine || now - sentAt > RING_WINDOW_MS) return false;
  if (invite.m) return true;
  if (!invite.at) return false;
  return invite.at - now <= 5 * MINUTE && now - invite.at < 30 * MINUTE;
}

/**
 * @param {{m?: string, at?: number}} invite
 * @param {number} sentAt
 * @param {number} now
 * @param {{mine: boolean, quiet: boolean, muted: boolean}} context
 */
export function inviteAction(invite, sentAt, now, { mine, quiet, muted }) {
  if (mine) return 'none';
  if (!invite.m && invite.at && invite.at - now > 5 * MINUTE) return 'remind';
  if (!shouldRing(invite, sentAt, now, mine)) return 'notify';
  return quiet || muted ? 'notify' : 'ring';
}

/** @param {{at?: number}} invite @param {number} now */
export const reminderAt = (invite, now) => (invite.at && invite.at > now ? invite.at : 0);

/** @param {string} link */
export function inviteGroup(link) {
  const group = /[?&]g=([^&#]*)/.exec(link)?.[1];
  return group && GROUP_ID.test(group) ? group : undefined;
}

/** One invite rings once, even delivered twice or on two devices. @param {string} link @param {string} [m] */
export function ringKey(link, m) {
  if (m) return `mt:${m.slice(0, 64)}`;
  const group = /[?&]g=([^&#]*)/.exec(link)?.[1];
  return `mt:${(group ?? link).slice(0, 64)}`;
}

/** @param {Record<string, string>} roles @param {string} host */
export const liveViewers = (roles, host) =>
  Object.entries(roles).filter(([id, role]) => role === 'attendee' && id !== host).length;

/** @template {{at: number}} T @param {T[]} entries @param {number} now */
export const floatingHearts = (entries, now) => entries.filter((one) => now - one.at < 4000).slice(-12);

/** @param {string} text */
export const cleanComment = (text) => text.replace(/\s+/g, ' ').trim().slice(0, 200);

const IGNORED = new Set(['timer', 'gpfp', 'prof', 'priv', 'left', 'status']);

/**
 * A group from an older build that holds a meeting becomes a room.
 * @param {{id: string, name?: string, created?: number, kind?: string}} group
 * @param {{body: Record<string, any> | null, ts?: number, mine?: boolean}[]} messages oldest first
 * @returns {MeetingRoom | null}
 */
export function detectMeetingGroup(group, messages) {
  if (!GROUP_ID.test(group.id) || (group.kind && group.kind !== 'group')) return null;
  const first = messages.find(({ body }) => !IGNORED.has(body?.t ?? 'x'));
  const body = first?.body;
  if (!body || body.t !== 'meet' || !['start', 'sched', 'schedule'].includes(body.k)) return null;
  /** @type {MeetingRoom} */
  const room = {
    id: group.id,
    name: String(group.name || body.title || '').slice(0, 80),
    created: group.created || first.ts || 0,
  };
  const at = Number(body.startAt) || (body.k === 'schedule' ? Number(body.at) : 0);
  if (at > 0) room.at = at;
  const minutes = Math.min(Number(body.dur) || 0, 1440);
  if (minutes > 0) room.minutes = minutes;
  if (first.mine) room.mine = true;
  return room;
}

/** @param {string} text @param {Record<string, string | number>} values */
export const fill = (text, values) =>
  text.replace(/\{(\w+)\}/g, (whole, key) => (Object.hasOwn(values, key) ? String(values[key]) : whole));

/**
 * Who fills the stage: the spotlight, else my pin, else whoever shares, else (speaker view or a livestream) the
 * active speaker, then the first other tile, then my own. Nobody: the gallery.
 * @param {{spotlight: string | null, pin: string | null, sharer: string | null, speaker: string | null, view: string, webinar: boolean, tiles: string[], me: string}} stage
 * @returns {string | null}
 */
export function stageFocus({ spotlight, pin, sharer, speaker, view, webinar, tiles, me }) {
  const shown = (/** @type {string | null} */ id) => (id && tiles.includes(id) ? id : null);
  const chosen = shown(spotlight) ?? shown(pin) ?? shown(sharer);
  if (chosen) return chosen;
  if (view !== 'speaker' && !webinar) return null;
  return shown(speaker) ?? tiles.find((id) => id !== me) ?? shown(me);
}

/** The file name of a meeting's calendar file. @param {string} title */
export const calendarFileName = (title) =>
  `${title.replace(/[^\p{L}\p{N}_ .-]/gu, '').slice(0, 60) || 'Tavrin meeting'}.ics`;

/** The first quarter hour at least 10 minutes ahead: the start a new meeting is offered. @param {number} now */
export function nextQuarter(now) {
  const quarter = 15 * MINUTE;
  return Math.ceil((now + 10 * MINUTE) / quarter) * quarter;
}
