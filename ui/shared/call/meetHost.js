// Who hosts a meeting id as this copy sees it. A group's banner names the host of the meeting running there; every
// handler that must know whom to trust asks `hostOf`, and only `takeStart` moves the banner to someone else.

/** A banner's host not heard for this long, or one that left, has gone: its meeting may be taken over. */
export const HOST_GONE_MS = 15_000;
/** Members of another meeting that a copy keeps in mind, to know who may take over a host that has gone. */
const MEMBERS_MAX = 1000;
const ID_MAX = 128;

/**
 * @typedef {object} Banner the meeting running in a group, as this copy sees it
 * @property {string} m
 * @property {string} host
 * @property {number} at
 * @property {boolean} pc
 * @property {string} mode
 * @property {number} pv
 * @property {1 | 2} [kdf] how the passcode is hashed; never lower than any start announced, or than my own plan
 * @property {string} [origin] who first hosted it here (its scheduler, else its first start)
 * @property {number} [heard] when its host was last heard
 * @property {boolean} [gone] its host left
 * @property {string[]} [members] whom its host let in, as its admits to the group said
 * @property {string} [before] the host it was taken from while that host had not left: heard hosting again, it
 *   takes its banner back (a first host that took its banner back leaves none)
 * @typedef {{host: string, chatId: string, kdf?: number, pc?: boolean}} Scheduled
 */

/**
 * Who hosts a meeting: the host of my room once I am let in, else the banner's, else whoever scheduled it.
 * @param {{room?: {host: string, admitted: boolean} | null, banner?: Banner | null, scheduled?: Scheduled | null}} seen
 *   what this copy knows of that one meeting id
 * @returns {string | null}
 */
export function hostOf({ room = null, banner = null, scheduled = null }) {
  if (room?.admitted) return room.host;
  return banner?.host ?? scheduled?.host ?? null;
}

/**
 * Whether a start from `from` makes it the host of the meeting, as this copy sees it.
 * - In the meeting, my room decides: its host is whom the members elected.
 * - A meeting not running here: anyone may start a meeting of their own; a scheduled one only its scheduler, or
 *   someone the scheduler signed a hand-over for.
 * - A running meeting: its host may announce it again, and its first host may always take it back. Anyone else only
 *   once the host has gone, naming that host as the one before, with its signed hand-over or as one it let in.
 * @param {{banner: Banner | null, scheduled: Scheduled | null, from: string, prev?: unknown, signedOk: boolean,
 *   roomHost: string | null, now: number}} a the banner and schedule of that meeting id (null when none)
 */
export function startCounts({ banner, scheduled, from, prev, signedOk, roomHost, now }) {
  if (roomHost) return roomHost === from;
  if (!banner) return !scheduled || from === scheduled.host || (prev === scheduled.host && signedOk);
  if (from === banner.host || from === banner.origin) return true;
  if (typeof prev !== 'string' || prev !== banner.host || !hostGone(banner, now)) return false;
  return signedOk || (banner.members ?? []).includes(from);
}

/** @param {Banner} banner @param {number} now */
export const hostGone = (banner, now) => banner.gone === true || now - (banner.heard ?? now) > HOST_GONE_MS;

/**
 * The banner a start that counts puts up. The same meeting keeps its first host and the members it knew, and its
 * passcode and hash never get weaker than any start announced, or than the plan of a meeting I scheduled.
 * @param {Banner | null} old the group's banner (of any meeting)
 * @param {Scheduled | null} scheduled
 * @param {string} from
 * @param {Record<string, any>} body the start
 * @param {number} now
 * @returns {Banner}
 */
export function startBanner(old, scheduled, from, body, now) {
  const same = old?.m === body.m ? old : null;
  const pc = body.pc === 1 || Boolean(same?.pc) || Boolean(scheduled?.pc);
  const kdf = Math.max(body.pc === 1 && body.kdf === 2 ? 2 : 1, same?.kdf ?? 1, scheduled?.kdf === 2 ? 2 : 1);
  return {
    m: body.m,
    host: from,
    at: Number(body.at) || now,
    pc,
    mode: body.mode === 'webinar' ? 'webinar' : 'meeting',
    pv: Number.isInteger(body.pv) ? body.pv : Number.isInteger(body.v) ? body.v : 1,
    ...(pc && kdf === 2 ? { kdf: 2 } : {}),
    origin: same?.origin ?? scheduled?.host ?? from,
    heard: now,
    members: (same?.members ?? []).filter((id) => id !== from),
    ...(same && same.host !== from && same.origin !== from && !same.gone ? { before: same.host } : {}),
  };
}

/**
 * What a body of a running meeting tells about its host: when it was last heard, whether it left, and whom it let
 * in (an admit to the group names them all); a member that leaves or is removed is forgotten.
 * @param {Banner} banner
 * @param {string} from
 * @param {Record<string, any>} body a "meet" body of that meeting
 * @param {number} now
 * @returns {Banner} the same banner when nothing changed
 */
export function heardOf(banner, from, body, now) {
  const b = body.k === 'ctl' && typeof body.b === 'object' && body.b !== null ? body.b : {};
  const leaving = body.k === 'leave' || b.k === 'leave';
  const members = banner.members ?? [];
  // The host it was taken from, still hosting: only a host admits someone with itself as host, or names itself to
  // a knocker. Whoever took the banner did so on silence that this copy alone may have heard.
  const hosting = (b.k === 'admit' && b.roles?.[from] === 'host') || (b.k === 'host' && b.id === from);
  if (from === banner.before && hosting && !leaving) {
    const back = { ...banner, host: from, heard: now, gone: false };
    delete back.before;
    return heardOf(back, from, body, now);
  }
  if (from !== banner.host) {
    return leaving && members.includes(from) ? { ...banner, members: members.filter((id) => id !== from) } : banner;
  }
  const next = { ...banner, heard: now, ...(leaving ? { gone: true } : {}) };
  // Someone the host removed is no longer one it let in.
  if (b.k === 'host-cmd' && b.cmd === 'remove' && members.includes(b.target))
    next.members = members.filter((id) => id !== b.target);
  const roles = b.k === 'admit' ? b.roles : null;
  if (roles && typeof roles === 'object' && !Array.isArray(roles)) {
    const known = new Set(members);
    for (const id of Object.keys(roles))
      if (id !== from && id.length <= ID_MAX && known.size < MEMBERS_MAX) known.add(id);
    next.members = [...known];
  }
  return next;
}
