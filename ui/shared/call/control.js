// The control plane of a group meeting. There is no server: every participant keeps its own copy of the room and
// applies the same bodies by the same rules, so the copies converge. Pure functions only: no media, no network.

import { isText } from '../values.js';
import { takeAnswer } from './passcode.js';
import { removalEffects } from './removal.js';
import { maySend } from './senders.js';
import { validateBody } from './wire.js';

export const RELAY_CAP = 4;
const LOG_MAX = 500;
const REACTION_MS = 8000;
const TREE_DEPTH_MAX = 16;
/** Wrong passcode answers one knocker may give in a meeting. */
export const PC_TRIES = 5;
/** Knockers whose wrong answers a host keeps count of. */
const PC_FAILS_MAX = 1000;

/**
 * @typedef {{audio: boolean, video: boolean, hand: boolean, screen: boolean}} Flags
 * @typedef {{id: string, q: string, opts: string[], multi: boolean, closed: boolean, votes: Record<string, number[]>}} Poll
 * @typedef {object} Room
 * @property {string} meetingId
 * @property {string} me
 * @property {string} host
 * @property {'meeting' | 'webinar'} mode
 * @property {Record<string, string>} roles
 * @property {boolean} admitted
 * @property {string | null} denied
 * @property {boolean} locked
 * @property {string | null} passcodeHash
 * @property {boolean} hadPc
 * @property {{id: string, name: string}[]} lobby
 * @property {Record<string, Flags>} members
 * @property {string | null} spotlight
 * @property {{allowUnmute: boolean} | null} muteAll
 * @property {Record<string, boolean>} recording
 * @property {{open: boolean, rooms: Record<string, string[]>}} breakout
 * @property {Record<string, Poll>} polls
 * @property {{from: string, text: string, at: number, to?: string}[]} chat
 * @property {{from: string, emoji: string, at: number}[]} reactions
 * @property {boolean} removed
 * @property {boolean} ended
 * @property {string[]} cohosts
 * @property {Record<string, number>} relay
 * @property {Record<string, string>} parents
 * @property {string[]} banned
 * @property {boolean} [waitingRoom]
 * @property {1 | 2} [pcKdf]
 * @property {Record<string, string>} [challenges]
 * @property {Record<string, number>} [pcFails] knocker -> wrong passcode answers
 * @property {boolean} [askedUnmute]
 * @property {string[]} [recAllowed]
 * @typedef {{e: string, [key: string]: any}} Effect
 */

/**
 * @param {string} meetingId
 * @param {string} me
 * @param {string} host
 * @param {'meeting' | 'webinar'} [mode]
 * @param {string | null} [passcodeHash]
 * @returns {Room}
 */
export function newRoom(meetingId, me, host, mode = 'meeting', passcodeHash = null) {
  const hosting = me === host;
  return {
    meetingId,
    me,
    host,
    mode,
    roles: { [host]: 'host' },
    admitted: hosting,
    denied: null,
    locked: false,
    passcodeHash: hosting ? passcodeHash : null,
    hadPc: hosting && Boolean(passcodeHash),
    lobby: [],
    members: {},
    spotlight: null,
    muteAll: null,
    recording: {},
    breakout: { open: false, rooms: {} },
    polls: {},
    chat: [],
    reactions: [],
    removed: false,
    ended: false,
    cohosts: [],
    relay: {},
    parents: {},
    banned: [],
    challenges: {},
    recAllowed: [],
  };
}

/** @param {Room} room @param {string} id */
export const roleOf = (room, id) => room.roles[id] ?? (room.mode === 'webinar' ? 'attendee' : 'panelist');
/** @param {Room} room @param {string} id */
export const isHostish = (room, id) => id === room.host || ['host', 'cohost'].includes(room.roles[id]);
/** @param {Room} room @param {string} id */
export const canSend = (room, id) => roleOf(room, id) !== 'attendee';
/** @param {Room} room */
export const canUnmute = (room) =>
  isHostish(room, room.me) || !room.muteAll || room.muteAll.allowUnmute || Boolean(room.askedUnmute);
/** @param {Room} room @param {string} id */
export const canRecord = (room, id) => isHostish(room, id) || (room.recAllowed ?? []).includes(id);

/** Kinds whose shape the call package's validator checks. */
const SHARED_KINDS = new Set(['state', 'reaction', 'breakout', 'recording', 'lobby', 'leave', 'end']);
const ROLES = ['host', 'cohost', 'panelist', 'attendee'];
const HEX64 = /^[0-9a-f]{64}$/;

/** @param {unknown} value */
const isId = (value) => isText(value, 128);
/** @param {unknown} value @param {number} [max] */
const isIdList = (value, max = 1000) => Array.isArray(value) && value.length <= max && value.every(isId);
/** @param {unknown} value */
const isRoles = (value) =>
  typeof value === 'object' &&
  value !== null &&
  !Array.isArray(value) &&
  Object.keys(value).length <= 1000 &&
  Object.entries(value).every(([key, role]) => isId(key) && ROLES.includes(/** @type {string} */ (role)));
/** @param {unknown} value */
const isKdf = (value) => value === undefined || value === 1 || value === 2;

/** @type {Record<string, (b: Record<string, any>) => string | null>} */
const OWN_CHECKS = {
  knock: (b) =>
    !isText(b.name, 128)
      ? 'name'
      : b.pc !== undefined && !isText(b.pc, 128)
        ? 'pc'
        : b.relay !== undefined && !(Number.isInteger(b.relay) && b.relay >= 0 && b.relay <= 16)
          ? 'relay'
          : null,
  admit: (b) => {
    if (b.mode !== 'meeting' && b.mode !== 'webinar') return 'mode';
    if (!isRoles(b.roles)) return 'roles';
    for (const key of ['co', 'banned', 'recAllowed', 'recording'])
      if (b[key] !== undefined && !isIdList(b[key])) return key;
    if (b.muteAll !== undefined && b.muteAll !== null && typeof b.muteAll?.allowUnmute !== 'boolean') return 'muteAll';
    return null;
  },
  deny: (b) => (['locked', 'passcode', 'host'].includes(b.reason) ? null : 'reason'),
  roles: (b) => (!isRoles(b.roles) ? 'roles' : b.co !== undefined && !isIdList(b.co) ? 'co' : null),
  lock: (b) => (typeof b.on === 'boolean' ? null : 'on'),
  spotlight: (b) => (b.id === null || isId(b.id) ? null : 'id'),
  'mute-all': (b) => (typeof b.allowUnmute === 'boolean' ? null : 'allowUnmute'),
  'host-cmd': (b) => (isId(b.target) && b.cmd === 'ask-unmute' ? null : 'cmd'),
  poll: (b) =>
    !isText(b.id, 64)
      ? 'id'
      : !isText(b.q, 300)
        ? 'q'
        : !(
              Array.isArray(b.opts) &&
              b.opts.length >= 2 &&
              b.opts.length <= 12 &&
              b.opts.every((one) => isText(one, 100))
            )
          ? 'opts'
          : typeof b.multi !== 'boolean'
            ? 'multi'
            : null,
  'poll-close': (b) => (isText(b.id, 64) ? null : 'id'),
  tree: (b) => {
    const entries = typeof b.parents === 'object' && b.parents !== null ? Object.entries(b.parents) : null;
    return entries &&
      !Array.isArray(b.parents) &&
      entries.length <= 5000 &&
      entries.every(([k, v]) => isId(k) && isId(v))
      ? null
      : 'parents';
  },
  challenge: (b) => (/^[0-9a-f]{32,64}$/.test(b.nonce ?? '') ? (isKdf(b.kdf) ? null : 'kdf') : 'nonce'),
  pch: (b) => (HEX64.test(b.h ?? '') ? (isKdf(b.kdf) ? null : 'kdf') : 'h'),
  host: (b) => (isId(b.id) ? null : 'id'),
  say: (b) => (!isText(b.text, 4000) ? 'text' : b.to !== undefined && !isId(b.to) ? 'to' : null),
  vote: (b) =>
    !isText(b.id, 64)
      ? 'id'
      : Array.isArray(b.ch) && b.ch.length <= 12 && b.ch.every((n) => Number.isInteger(n) && n >= 0 && n <= 11)
        ? null
        : 'ch',
  wb: (b) => (typeof b.op === 'object' && b.op !== null && !Array.isArray(b.op) ? null : 'op'),
};

/**
 * @param {unknown} value
 * @returns {Record<string, any>} the body
 */
export function validateCtl(value) {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new Error('object expected');
  const body = /** @type {Record<string, any>} */ (value);
  const kind = body.k;
  if (SHARED_KINDS.has(kind) || (kind === 'host-cmd' && body.cmd !== 'ask-unmute')) {
    validateBody(body);
    return body;
  }
  const check = typeof kind === 'string' && Object.hasOwn(OWN_CHECKS, kind) ? OWN_CHECKS[kind] : null;
  if (!check) throw new Error('unknown kind');
  const failed = check(body);
  if (failed) throw new Error(failed);
  return body;
}

/** @param {Room} room */
const copy = (room) => /** @type {Room} */ (structuredClone(room));

/** @param {Room} room @param {string[]} ids */
export function admitBody(room, ids) {
  /** @type {Record<string, string>} */
  const roles = {};
  for (const [id, role] of Object.entries(room.roles)) if (id !== room.host) roles[id] = role;
  for (const id of ids) roles[id] = room.mode === 'webinar' ? 'attendee' : 'panelist';
  roles[room.host] = 'host';
  return {
    k: 'admit',
    mode: room.mode,
    roles,
    co: [...room.cohosts],
    banned: [...room.banned],
    muteAll: room.muteAll,
    recAllowed: [...(room.recAllowed ?? [])],
    recording: Object.keys(room.recording).filter((id) => room.recording[id]),
  };
}

/** @param {Record<string, number>} fails changed in place @param {string} id */
function countFailure(fails, id) {
  if (!Object.hasOwn(fails, id) && Object.keys(fails).length >= PC_FAILS_MAX) delete fails[Object.keys(fails)[0]];
  fails[id] = (fails[id] ?? 0) + 1;
}

/** @param {Room} room @param {string} id @param {Effect[]} fx */
function endRecording(room, id, fx) {
  if (!room.recording[id]) return;
  delete room.recording[id];
  fx.push({ e: 'recording', by: id, on: false });
}

/** @param {Room} room @returns {string[]} */
function presentIds(room) {
  const ids = new Set(Object.keys(room.roles));
  if (room.admitted) ids.add(room.me);
  ids.delete(room.host);
  for (const banned of room.banned) ids.delete(banned);
  return [...ids];
}

/** @param {Room} room @param {string[]} present */
export function successor(room, present) {
  const here = new Set(present);
  const inLine = room.cohosts.find((id) => here.has(id));
  if (inLine) return inLine;
  const sorted = [...here].sort();
  return (
    sorted.find((id) => room.roles[id] === 'cohost') ??
    sorted.find((id) => roleOf(room, id) !== 'attendee') ??
    sorted[0] ??
    null
  );
}

/** Whom every copy would elect now, without changing anything. @param {Room} room */
export const nextHost = (room) => successor(room, presentIds(room));

/** @param {Room} r a copy, changed in place @param {Effect[]} fx */
function succeed(r, fx) {
  const old = r.host;
  const next = successor(r, presentIds(r));
  if (!next) {
    r.ended = true;
    fx.push({ e: 'ended' });
    return;
  }
  delete r.roles[old];
  r.host = next;
  r.roles[next] = 'host';
  r.cohosts = r.cohosts.filter((id) => id !== next && id !== old);
  for (const [child, parent] of Object.entries(r.parents)) if (parent === old) delete r.parents[child];
  if (next === r.me && r.hadPc && !r.passcodeHash) r.locked = true;
  fx.push({ e: 'host-changed', id: next, me: next === r.me, prev: old });
}

/** Makes someone else the host of a room I am not in yet. @param {Room} r a copy, changed in place @param {string} id */
export function takeHost(r, id) {
  delete r.roles[r.host];
  r.host = id;
  r.roles[id] = 'host';
}

/** The host fell silent: everyone runs the same succession. @param {Room} room */
export function hostLost(room) {
  const r = copy(room);
  /** @type {Effect[]} */
  const fx = [];
  delete r.members[r.host];
  endRecording(r, r.host, fx);
  succeed(r, fx);
  return { r, fx };
}

/**
 * @param {Record<string, string>} parents child -> parent
 * @param {string} host
 */
export function treeOk(parents, host) {
  if (Object.hasOwn(parents, host)) return false;
  for (const child of Object.keys(parents)) {
    const seen = new Set([child]);
    let at = child;
    for (let depth = 1; ; depth++) {
      if (depth > TREE_DEPTH_MAX) return false;
      const parent = parents[at];
      if (parent === undefined || parent === host) break;
      if (seen.has(parent)) return false;
      seen.add(parent);
      at = parent;
    }
  }
  return true;
}

/**
 * @param {string} host
 * @param {string[]} viewers
 * @param {Record<string, number>} capacities
 * @param {number} [fanOut]
 */
export function livestreamTree(host, viewers, capacities, fanOut = 4) {
  const cap = (/** @type {string} */ id) => capacities[id] ?? 0;
  const relays = viewers.filter((id) => cap(id) > 0).sort((a, b) => cap(b) - cap(a) || (a < b ? -1 : a > b ? 1 : 0));
  const leaves = viewers.filter((id) => !(cap(id) > 0)).sort();
  const queue = [{ id: host, free: fanOut }];
  /** @type {Record<string, string>} */
  const parents = {};
  /** @type {string[]} */
  const waiting = [];
  /** @type {Record<string, number>} */
  const depthOf = { [host]: 0 };
  let depth = 0;
  for (const viewer of [...relays, ...leaves]) {
    while (queue.length && queue[0].free <= 0) queue.shift();
    const entry = queue[0];
    if (!entry) {
      waiting.push(viewer);
      continue;
    }
    entry.free -= 1;
    parents[viewer] = entry.id;
    depthOf[viewer] = depthOf[entry.id] + 1;
    depth = Math.max(depth, depthOf[viewer]);
    if (cap(viewer) > 0) queue.push({ id: viewer, free: cap(viewer) });
  }
  return { parents, waiting, depth };
}

/**
 * Applies one control body to a copy of the room.
 * @param {Room} room
 * @param {string} from the engine-authenticated sender
 * @param {Record<string, any>} b a validated body
 * @param {number} [at]
 * @param {string | null} [bannerHost] the host that the group's banner of this meeting names
 * @returns {{r: Room, fx: Effect[]}}
 */
export function applyCtl(room, from, b, at = Date.now(), bannerHost = null) {
  const unchanged = { r: room, fx: [] };
  const r = copy(room);
  /** @type {Effect[]} */
  const fx = [];
  const send = (/** @type {object} */ body, /** @type {string} */ to = '') =>
    fx.push(to ? { e: 'send', b: body, to } : { e: 'send', b: body });

  // A host that changed while I was still outside. Only one I could check takes the room over: the host that the
  // group's banner names, which moves to a new host only on a hand-over signed by the one before.
  if (!r.admitted && from !== r.host && from === bannerHost) {
    const claims =
      (b.k === 'admit' && b.roles?.[from] === 'host' && Object.hasOwn(b.roles, r.me)) ||
      (b.k === 'host' && b.id === from);
    if (claims) takeHost(r, from);
  }
  if (!maySend(r, from, b.k)) return unchanged;
  if (b.k === 'challenge')
    return r.admitted ? unchanged : { r: room, fx: [{ e: 'passcode', nonce: b.nonce, kdf: b.kdf ?? 1 }] };
  if (b.k === 'host-cmd') {
    const targetIsCohost = r.roles[b.target] === 'cohost' || r.cohosts.includes(b.target);
    if (b.target === r.host || (targetIsCohost && from !== r.host)) return unchanged;
  }
  const iAmHost = r.me === r.host;

  switch (b.k) {
    case 'knock': {
      if (!isHostish(r, r.me)) return unchanged;
      if (Object.hasOwn(r.roles, from)) {
        if (!iAmHost) return unchanged;
        send(admitBody(r, []), from);
        return { r, fx };
      }
      if (r.locked || r.banned.includes(from)) {
        send({ k: 'deny', reason: r.banned.includes(from) ? 'host' : 'locked' }, from);
        return { r, fx };
      }
      // Only the host challenges: a co-host lets the knock wait in its lobby.
      if (r.passcodeHash && iAmHost) {
        // Each wrong answer counts against the knocker: after a few it draws no challenge any more, and its knock
        // waits for me to decide, whatever the waiting room says.
        r.pcFails ??= {};
        if ((r.pcFails[from] ?? 0) >= PC_TRIES) {
          if (!r.lobby.some((one) => one.id === from)) r.lobby.push({ id: from, name: b.name });
          fx.push({ e: 'knock', id: from, name: b.name, tries: true });
          return { r, fx };
        }
        if (b.pc === undefined) {
          send({ k: 'host', id: r.me }, from);
          fx.push({ e: 'challenge', to: from });
          return { r, fx };
        }
        r.challenges ??= {};
        if (!takeAnswer(r.challenges, from, b.pc)) {
          countFailure(r.pcFails, from);
          send({ k: 'deny', reason: 'passcode' }, from);
          return { r, fx };
        }
      }
      r.relay[from] = Math.min(Number(b.relay) || 0, RELAY_CAP);
      if (iAmHost && r.waitingRoom === false) {
        const admit = admitBody(r, [from]);
        r.roles[from] = admit.roles[from];
        r.lobby = r.lobby.filter((one) => one.id !== from);
        send(admit);
      } else {
        if (!r.lobby.some((one) => one.id === from)) r.lobby.push({ id: from, name: b.name });
        fx.push({ e: 'knock', id: from, name: b.name });
      }
      break;
    }
    case 'lobby':
      // The host's lobby holds only those whose knock it took itself; another's list only informs.
      if (iAmHost) return unchanged;
      r.lobby = b.waiting.map((/** @type {{id: string, name: string}} */ one) => ({ id: one.id, name: one.name }));
      break;
    case 'admit': {
      const fresh = !r.admitted && Object.hasOwn(b.roles, r.me);
      const checking = isHostish(r, r.me) && from !== r.me;
      /** @type {string[]} */
      const accepted = [];
      for (const [id, role] of Object.entries(/** @type {Record<string, string>} */ (b.roles))) {
        const allowedRole = role === 'panelist' || role === 'attendee' || (role === 'cohost' && from === r.host);
        if (!allowedRole || id === r.host || r.banned.includes(id)) continue;
        if (Object.hasOwn(r.roles, id) && !fresh) continue;
        if (checking && id !== r.me && !r.lobby.some((one) => one.id === id)) continue;
        accepted.push(id);
        if (!Object.hasOwn(r.roles, id)) r.roles[id] = role;
      }
      r.mode = b.mode;
      r.lobby = r.lobby.filter((one) => !Object.hasOwn(b.roles, one.id));
      if (from === r.host) {
        if (b.co) r.cohosts = b.co.filter((/** @type {string} */ id) => r.roles[id] === 'cohost');
        r.banned = [...new Set([...r.banned, ...(b.banned ?? [])])];
        r.recAllowed = [...new Set([...(r.recAllowed ?? []), ...(b.recAllowed ?? [])])];
        if (fresh) {
          if (b.muteAll !== undefined) r.muteAll = b.muteAll;
          for (const id of b.recording ?? []) {
            if (r.recording[id]) continue;
            r.recording[id] = true;
            fx.push({ e: 'recording', by: id, on: true });
          }
        }
      }
      if (accepted.includes(r.me) && !r.admitted) {
        r.admitted = true;
        fx.push({ e: 'admitted' });
      }
      break;
    }
    case 'deny':
      // Only someone still outside can be refused; a deny never sends anyone already in away.
      if (r.admitted) return unchanged;
      r.denied = b.reason;
      fx.push({ e: 'denied', reason: b.reason });
      break;
    case 'roles': {
      const before = r.roles;
      r.roles = { ...b.roles, [r.host]: 'host' };
      const cohostsNow = Object.keys(r.roles).filter((id) => r.roles[id] === 'cohost');
      if (b.co) r.cohosts = b.co.filter((/** @type {string} */ id) => r.roles[id] === 'cohost');
      else {
        const kept = r.cohosts.filter((id) => r.roles[id] === 'cohost');
        r.cohosts = [...kept, ...cohostsNow.filter((id) => !kept.includes(id)).sort()];
      }
      if (iAmHost && r.passcodeHash) {
        for (const id of cohostsNow) {
          if (before[id] !== 'cohost') fx.push({ e: 'share-pch', to: id, h: r.passcodeHash, kdf: r.pcKdf ?? 1 });
        }
      }
      break;
    }
    case 'lock':
      r.locked = b.on;
      break;
    case 'spotlight':
      r.spotlight = b.id;
      break;
    case 'host':
      break;
    case 'pch':
      if (isHostish(r, r.me) && from === r.host) {
        r.passcodeHash = b.h;
        r.pcKdf = b.kdf ?? 1;
        r.hadPc = true;
      }
      break;
    case 'mute-all':
      r.muteAll = { allowUnmute: b.allowUnmute };
      r.askedUnmute = false;
      if (!isHostish(r, r.me)) fx.push({ e: 'mute' });
      break;
    case 'host-cmd':
      hostCommand(r, from, b, fx);
      break;
    case 'state':
      r.members[from] = { ...b.s };
      break;
    case 'reaction':
      r.reactions = [...r.reactions.filter((one) => at - one.at < REACTION_MS), { from, emoji: b.emoji, at }];
      break;
    case 'say':
      if (b.to === undefined || b.to === r.me || from === r.me) {
        r.chat = [...r.chat, { from, text: b.text, at, ...(b.to === undefined ? {} : { to: b.to }) }].slice(-LOG_MAX);
      }
      break;
    case 'recording':
      if (b.on && !canRecord(r, from)) return unchanged;
      if (b.on) r.recording[from] = true;
      else delete r.recording[from];
      fx.push({ e: 'recording', by: from, on: b.on });
      break;
    case 'breakout': {
      r.breakout = { open: b.open, rooms: b.rooms };
      const mine = b.open ? (Object.entries(b.rooms).find(([, ids]) => ids.includes(r.me))?.[0] ?? null) : null;
      fx.push({ e: 'breakout', room: mine });
      break;
    }
    case 'poll':
      if (!Object.hasOwn(r.polls, b.id))
        r.polls[b.id] = { id: b.id, q: b.q, opts: b.opts, multi: b.multi, closed: false, votes: {} };
      break;
    case 'vote': {
      const poll = Object.hasOwn(r.polls, b.id) ? r.polls[b.id] : null;
      if (!poll || poll.closed) return unchanged;
      const chosen = [...new Set(/** @type {number[]} */ (b.ch))].filter((n) => n < poll.opts.length);
      poll.votes[from] = poll.multi ? chosen : chosen.slice(0, 1);
      break;
    }
    case 'poll-close':
      if (Object.hasOwn(r.polls, b.id)) r.polls[b.id].closed = true;
      break;
    case 'wb':
      fx.push({ e: 'wb' });
      break;
    case 'leave': {
      delete r.members[from];
      r.lobby = r.lobby.filter((one) => one.id !== from);
      endRecording(r, from, fx);
      if (from === r.host) {
        succeed(r, fx);
        return { r, fx };
      }
      delete r.roles[from];
      r.cohosts = r.cohosts.filter((id) => id !== from);
      const myParent = r.parents[r.me];
      let inTree = false;
      for (const [child, parent] of Object.entries(r.parents)) {
        if (child === from || parent === from) {
          delete r.parents[child];
          inTree = true;
        }
      }
      if (myParent === from) fx.push({ e: 'tree', parent: null });
      if (inTree && iAmHost) fx.push({ e: 'retree' });
      break;
    }
    case 'tree': {
      const parents = /** @type {Record<string, string>} */ (b.parents);
      // Only viewers on my roster take part, and no one relays to more than a relay may.
      const viewer = (/** @type {string} */ id) => r.roles[id] === 'attendee';
      const load = new Map();
      for (const parent of Object.values(parents)) load.set(parent, (load.get(parent) ?? 0) + 1);
      const usable =
        Object.keys(parents).every(viewer) &&
        [...load].every(([parent, children]) => children <= RELAY_CAP && (parent === r.host || viewer(parent))) &&
        Object.values(parents).every((parent) => parent === r.host || r.relay[parent] !== 0);
      if (!treeOk(parents, r.host) || !usable) return unchanged;
      r.parents = { ...parents };
      fx.push({ e: 'tree', parent: r.parents[r.me] ?? null });
      break;
    }
    case 'end':
      r.ended = true;
      fx.push({ e: 'ended' });
      break;
    default:
      return unchanged;
  }
  return { r, fx };
}

/** @param {Room} r @param {string} from @param {Record<string, any>} b @param {Effect[]} fx */
function hostCommand(r, from, b, fx) {
  const { target, cmd } = b;
  if (cmd === 'promote' || cmd === 'demote') {
    if (from !== r.host || target === r.host) return;
    if (cmd === 'promote') {
      r.roles[target] = 'cohost';
      r.cohosts = [...r.cohosts.filter((id) => id !== target), target];
      if (r.me === r.host && r.passcodeHash)
        fx.push({ e: 'share-pch', to: target, h: r.passcodeHash, kdf: r.pcKdf ?? 1 });
    } else {
      r.roles[target] = r.mode === 'webinar' ? 'attendee' : 'panelist';
      r.cohosts = r.cohosts.filter((id) => id !== target);
    }
    return;
  }
  if (cmd === 'allow-recording') {
    r.recAllowed = [...new Set([...(r.recAllowed ?? []), target])];
    if (target === r.me) fx.push({ e: 'allow-recording' });
    return;
  }
  if (cmd === 'remove') {
    // Everyone drops the removed person, not only the remover.
    const removal = removalEffects({ host: r.host, roles: r.roles }, r.me, from, b);
    if (!removal) return;
    r.banned = [...new Set([...r.banned, removal.ban])];
    delete r.roles[target];
    delete r.members[target];
    r.cohosts = r.cohosts.filter((id) => id !== target);
    endRecording(r, target, fx);
    if (removal.removedMe) {
      r.removed = true;
      fx.push({ e: 'removed' });
    } else fx.push({ e: 'drop', id: removal.dropLink });
    return;
  }
  if (target !== r.me) return;
  if (cmd === 'mute') fx.push({ e: 'mute', by: from });
  else if (cmd === 'stop-video') fx.push({ e: 'stop-video' });
  else if (cmd === 'ask-unmute') {
    r.askedUnmute = true;
    fx.push({ e: 'ask-unmute', by: from });
  } else if (cmd === 'lower-hand' && r.members[r.me]) r.members[r.me] = { ...r.members[r.me], hand: false };
}

/** @param {Record<string, Poll>} polls @param {string} id */
export function pollTally(polls, id) {
  const poll = polls[id];
  const counts = poll.opts.map(() => 0);
  const voters = Object.values(poll.votes);
  for (const chosen of voters) for (const n of chosen) counts[n] += 1;
  return { counts, voters: voters.length };
}

/** @param {string} meetingId @param {string} next */
export const handoverMsg = (meetingId, next) => `tavrin-meet-ho-v1|${meetingId}|${next}`;

/**
 * Whether a start for the meeting that a group's banner shows takes the banner over: it must name the banner's host
 * as the one before it; inside that meeting it must come from the room's host, outside from whoever the previous
 * host's signed hand-over names.
 * @param {{bannerHost: string, prev?: unknown, from: string, roomHost?: string | null, signedOk?: boolean}} a
 */
export function takeoverAllowed({ bannerHost, prev, from, roomHost, signedOk }) {
  if (typeof prev !== 'string' || !prev || prev !== bannerHost) return false;
  if (roomHost) return roomHost === from;
  return signedOk === true;
}

/**
 * Whether an end that says the last participant left counts: only from the banner's host or a known member.
 * @param {{bannerHost: string, from: string, members: Iterable<string>}} a
 */
export function lastAllowed({ bannerHost, from, members }) {
  return from === bannerHost || new Set(members).has(from);
}
