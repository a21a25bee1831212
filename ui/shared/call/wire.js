// Signed control messages of calls and meetings: their wire form, the strict check of every body before anything
// reads it, the small frame bodies, and the reducer that turns verified messages into what the screens show.

import { fromB64, toB64, utf8 } from './bytes.js';
import { sign, verify } from './identity.js';

export const PROTOCOL_VERSION = 1;
export const F_CONTROL = 0x01;
export const F_MEDIA = 0x02;
export const F_HEARTBEAT = 0x03;
export const F_ATTACH = 0x04;
export const F_DEMAND = 0x05;
export const F_KEYFRAME = 0x06;
export const F_FETCH = 0x07;
export const F_STATE = 0x08;
export const F_EDGE = 0x09;
export const MAX_FRAME = 4 * 1024 * 1024;

export const LIMITS = {
  wireBytes: MAX_FRAME,
  id: 128,
  name: 128,
  text: 65_536,
  sdp: 65_536,
  roster: 2 * 1024 * 1024,
  emoji: 16,
  items: 10_000,
};

export class WireError extends Error {
  name = 'WireError';
}

/** @typedef {(value: unknown, path: string) => void} Check */

/** @param {string} path @param {string} what @returns {never} */
const fail = (path, what) => {
  throw new WireError(`${path}: ${what}`);
};

/** @param {unknown} value */
const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

/** @param {number} [max] @returns {Check} */
const str =
  (max = LIMITS.id) =>
  (value, path) => {
    if (typeof value !== 'string') fail(path, 'string expected');
    if (/** @type {string} */ (value).length > max) fail(path, 'too long');
  };

/** @param {number} min @param {number} max @returns {Check} */
const num = (min, max) => (value, path) => {
  if (typeof value !== 'number' || !Number.isFinite(value)) fail(path, 'finite number expected');
  if (/** @type {number} */ (value) < min || /** @type {number} */ (value) > max) fail(path, 'out of range');
};

/** @param {number} [min] @param {number} [max] @returns {Check} */
const int =
  (min = 0, max = Number.MAX_SAFE_INTEGER) =>
  (value, path) => {
    num(-Infinity, Infinity)(value, path);
    if (!Number.isInteger(value)) fail(path, 'integer expected');
    if (/** @type {number} */ (value) < min || /** @type {number} */ (value) > max) fail(path, 'out of range');
  };

/** @type {Check} */
const bool = (value, path) => {
  if (typeof value !== 'boolean') fail(path, 'boolean expected');
};

/** @param {...string} choices @returns {Check} */
const oneOf =
  (...choices) =>
  (value, path) => {
    if (!choices.includes(/** @type {string} */ (value))) fail(path, `one of ${choices.join('|')} expected`);
  };

/** @param {Check} item @param {number} [max] @param {string} [tooMany] @returns {Check} */
const arr =
  (item, max = LIMITS.items, tooMany = max === LIMITS.items ? 'too many items' : 'too many') =>
  (value, path) => {
    if (!Array.isArray(value)) fail(path, 'array expected');
    const list = /** @type {unknown[]} */ (value);
    if (list.length > max) fail(path, tooMany);
    list.forEach((one, i) => item(one, `${path}[${i}]`));
  };

/** @param {Check} item @returns {Check} */
const rec = (item) => (value, path) => {
  if (!isObject(value)) fail(path, 'object expected');
  const keys = Object.keys(/** @type {object} */ (value));
  if (keys.length > LIMITS.items) fail(path, 'too many keys');
  for (const key of keys) {
    if (key.length > LIMITS.id) fail(`${path}.<${key.slice(0, 16)}>`, 'too long');
    item(/** @type {Record<string, unknown>} */ (value)[key], `${path}.${key}`);
  }
};

/** @param {Check} check @returns {Check & {optional: true}} */
const opt = (check) =>
  Object.assign((/** @type {unknown} */ value, /** @type {string} */ path) => check(value, path), {
    optional: /** @type {const} */ (true),
  });

/** @param {Check} check @returns {Check} */
const orNull = (check) => (value, path) => {
  if (value !== null) check(value, path);
};

/** @param {Record<string, Check & {optional?: true}>} fields @returns {Check} */
const obj = (fields) => (value, path) => {
  if (!isObject(value)) fail(path, 'object expected');
  const record = /** @type {Record<string, unknown>} */ (value);
  for (const [key, check] of Object.entries(fields)) {
    if (record[key] === undefined && check.optional) continue;
    check(record[key], `${path}.${key}`);
  }
};

const id = str();
const ROLE = oneOf('host', 'cohost', 'panelist', 'attendee');
const metrics = obj({
  uploadKbps: num(0, 1e7),
  downloadKbps: num(0, 1e7),
  charging: bool,
  battery: num(0, 1),
  cpuFree: num(0, 1),
  nat: oneOf('open', 'cone', 'symmetric'),
  rttMs: num(0, 1e6),
  coord: opt(
    /** @type {Check} */ (value, path) => {
      if (!Array.isArray(value) || value.length !== 2) fail(path, 'pair expected');
      value.forEach((one, i) => num(-1e6, 1e6)(one, `${path}[${i}]`));
    },
  ),
});
const signedRoster = obj({ body: str(LIMITS.roster), sig: str(256), signer: str(256) });
const cert = obj({
  m: id,
  v: int(),
  s: arr(id, 8),
  p: arr(str(256), 8),
  signer: id,
  sig: str(256),
});
const chain = arr(cert, 64);
const member = obj({ id, name: str(LIMITS.name), sigPub: str(256), dhPub: str(256), index: int(), role: ROLE });
const commit = obj({
  epoch: int(),
  prevEpoch: int(-1),
  eph: str(256),
  wrapped: opt(str(1024)),
  boxes: rec(str(1024)),
  lag: opt(int(0, 10_000)),
});
const plan = obj({
  version: int(),
  kind: oneOf('mesh', 'tree'),
  root: id,
  successor: opt(id),
  parent: rec(id),
  backup: rec(id),
  depth: rec(int(0, 1000)),
  forwarders: arr(id),
  overloaded: bool,
  cap: opt(rec(num(0, 1e6))),
  backups: opt(rec(arr(id))),
});
const planDelta = obj({
  base: int(),
  version: int(),
  root: id,
  successor: opt(id),
  overloaded: bool,
  forwarders: opt(arr(id)),
  parent: rec(orNull(id)),
  backup: rec(orNull(id)),
  backups: rec(orNull(arr(id))),
});
const rosterDelta = obj({
  version: int(),
  epoch: int(),
  mode: oneOf('meeting', 'webinar'),
  prevHash: id,
  nextIndex: int(),
  add: arr(member),
  remove: arr(id),
  roles: rec(ROLE),
  mod: opt(obj({ lock: bool, wait: bool, ban: opt(arr(str(128), 1024, 'too many bans')) })),
});
const stage = obj({ c: str(16_384), s: str(256) });
const flags = obj({ audio: bool, video: bool, hand: bool, screen: bool });

/** @type {Record<string, {fields: Record<string, Check & {optional?: true}>, check?: Check}>} */
const KINDS = {
  'join-req': { fields: { name: str(LIMITS.name), sigPub: str(256), dhPub: str(256), metrics, sess: opt(str(64)) } },
  'join-deny': { fields: { reason: str(512), chain: opt(chain), entries: opt(arr(id, 8)) } },
  lobby: { fields: { waiting: arr(obj({ id, name: str(LIMITS.name) })) } },
  admit: {
    fields: { commit, chain: opt(chain), stage: opt(stage) },
    check: (value, path) => {
      const body = /** @type {Record<string, unknown>} */ (value);
      if (body.roster !== undefined) obj({ roster: signedRoster, plan })(value, path);
      else obj({ rv: int(), pv: int(), rh: id, ph: id, par: opt(id) })(value, path);
    },
  },
  roster: {
    fields: {
      delta: rosterDelta,
      sig: str(256),
      signer: str(256),
      commit: opt(commit),
      cert: opt(cert),
      stage: opt(stage),
    },
  },
  plan: {
    fields: { plan: opt(plan), pd: opt(planDelta) },
    check: (value, path) => {
      const body = /** @type {Record<string, unknown>} */ (value);
      if (body.plan === undefined && body.pd === undefined) fail(path, 'plan or pd expected');
    },
  },
  leave: { fields: {} },
  state: { fields: { s: flags } },
  reaction: { fields: { emoji: str(LIMITS.emoji) } },
  'reactions-agg': { fields: { counts: rec(int()) } },
  chat: { fields: { epoch: int(), box: str(LIMITS.text) } },
  breakout: { fields: { open: bool, rooms: rec(arr(id)) } },
  'breakout-key': { fields: { room: id, eph: str(256), boxes: rec(str(1024)), epoch: opt(int()) } },
  recording: { fields: { on: bool } },
  'host-cmd': {
    fields: {
      target: id,
      cmd: oneOf('mute', 'stop-video', 'lower-hand', 'remove', 'promote', 'demote', 'allow-recording'),
    },
  },
  metrics: { fields: { m: metrics } },
  'peer-lost': { fields: { peer: id } },
  ping: { fields: { nonce: int() } },
  pong: { fields: { nonce: int() } },
  probe: { fields: { sigPub: str(256), chain } },
  'probe-ack': { fields: { sigPub: str(256), host: id, chain } },
  merge: { fields: { host: id } },
  speakers: { fields: { main: id, video: arr(id, 64) } },
  'resync-req': { fields: { have: int() } },
  resync: {
    fields: { roster: signedRoster, plan: opt(plan), eph: str(256), box: str(1024), chain: opt(chain) },
  },
  alive: { fields: {} },
  sdp: {
    fields: { type: oneOf('offer', 'answer'), sdp: str(LIMITS.sdp), tunneled: bool, mode: oneOf('meeting', 'webinar') },
  },
  end: { fields: {} },
};

/** Every kind of control message; who may send each is the session's to say. */
export const BODY_KINDS = Object.freeze(Object.keys(KINDS));

/**
 * @param {unknown} value
 * @param {string} [path]
 * @returns {Record<string, any>} the body itself
 */
export function validateBody(value, path = 'b') {
  if (!isObject(value)) fail(path, 'object expected');
  const body = /** @type {Record<string, unknown>} */ (value);
  const kind = typeof body.k === 'string' && Object.hasOwn(KINDS, body.k) ? KINDS[body.k] : null;
  if (!kind) fail(`${path}.k`, 'unknown kind');
  obj(kind.fields)(body, path);
  kind.check?.(body, path);
  return body;
}

/**
 * @param {unknown} value
 * @param {number} [version]
 * @returns {Record<string, any>}
 */
export function validateEnvelope(value, version = PROTOCOL_VERSION) {
  if (!isObject(value)) fail('env', 'object expected');
  const env = /** @type {Record<string, unknown>} */ (value);
  if (env.v !== version) fail('env.v', `unsupported protocol version ${env.v}`);
  obj({ t: id, from: id, seq: int(), ts: num(-Infinity, Infinity), rv: opt(int()), to: opt(id), via: opt(id) })(
    env,
    'env',
  );
  validateBody(env.b, 'b');
  return env;
}

/**
 * @param {import('./identity.js').Identity} identity
 * @param {Record<string, unknown>} envelope
 */
export function sealEnvelope(identity, envelope) {
  const { v, t, from, seq, ts, b, rv, to, via } = envelope;
  const ordered = {
    v,
    t,
    from,
    seq,
    ts,
    b,
    ...(rv === undefined ? {} : { rv }),
    ...(to === undefined ? {} : { to }),
    ...(via === undefined ? {} : { via }),
  };
  const e = JSON.stringify(ordered);
  return { wire: utf8(JSON.stringify({ e, s: toB64(sign(identity, e)) })), e };
}

/** @param {Uint8Array} pub @param {string} e @param {Uint8Array} sig */
export const verifyEnvelope = (pub, e, sig) => verify(pub, e, sig);

/** @param {Uint8Array} bytes @param {number} max */
function parseJson(bytes, max) {
  if (bytes.length > max) throw new WireError('wire: too large');
  try {
    return JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
  } catch {
    throw new WireError('wire: not JSON');
  }
}

/** @param {Uint8Array} bytes */
export function parseWire(bytes) {
  const outer = parseJson(bytes, LIMITS.wireBytes);
  if (!isObject(outer)) throw new WireError('wire: object expected');
  const { e, s } = outer;
  if (typeof e !== 'string' || typeof s !== 'string' || s.length > 256) throw new WireError('wire: e/s expected');
  let env;
  try {
    env = JSON.parse(e);
  } catch {
    throw new WireError('envelope: not JSON');
  }
  let sig;
  try {
    if (!/^[A-Za-z0-9+/]*={0,2}$/.test(s)) throw new Error('alphabet');
    sig = fromB64(s);
  } catch {
    throw new WireError('wire: bad signature encoding');
  }
  if (sig.length !== 64) throw new WireError('wire: signature must be 64 bytes');
  return { env: validateEnvelope(env, PROTOCOL_VERSION), e, sig };
}

/** @param {Uint8Array} bytes */
export function parseDemand(bytes) {
  const value = parseJson(bytes, 256);
  obj({ main: int(0, 255), thumb: int(0, 255), thumbs: int(0, 64) })(value, 'demand');
  return { main: value.main, thumb: value.thumb, thumbs: value.thumbs };
}

/** @param {Uint8Array} bytes */
export function parseFetch(bytes) {
  const value = parseJson(bytes, 128);
  obj({ rv: int(), pv: int() })(value, 'fetch');
  return { rv: value.rv, pv: value.pv, ...(value.c === 1 ? { c: 1 } : {}) };
}

/** @param {Uint8Array} bytes */
export function parseState(bytes) {
  const value = parseJson(bytes, MAX_FRAME);
  obj({ roster: opt(signedRoster), plan: opt(plan) })(value, 'state');
  return { roster: value.roster, plan: value.plan };
}

export const DEFAULT_MEMBER = Object.freeze({ audio: false, video: false, hand: false, screen: false });
const LOG_MAX = 500;

/**
 * @typedef {object} MeetingView
 * @property {Record<string, {audio: boolean, video: boolean, hand: boolean, screen: boolean}>} members
 * @property {{id: string, name: string}[]} lobby
 * @property {{from: string, emoji: string, ts: number}[]} reactions
 * @property {Record<string, number>} reactionTotals
 * @property {{from: string, ts: number, text: string}[]} chat
 * @property {{open: boolean, rooms: Record<string, string[]>}} breakout
 * @property {Record<string, boolean>} recording
 * @property {Record<string, boolean>} recordingAllowed
 * @property {{main: string | null, video: string[]}} speakers
 * @property {boolean} ended
 * @property {{host: string, roles: Record<string, string>} | null} roster
 */

/** @returns {MeetingView} */
export const emptyState = () => ({
  members: {},
  lobby: [],
  reactions: [],
  reactionTotals: {},
  chat: [],
  breakout: { open: false, rooms: {} },
  recording: {},
  recordingAllowed: {},
  speakers: { main: null, video: [] },
  ended: false,
  roster: null,
});

/** @param {MeetingView} state @param {string} who */
const hostish = (state, who) => {
  const role = state.roster?.roles[who];
  return state.roster?.host === who || role === 'host' || role === 'cohost';
};

/**
 * @param {MeetingView} state
 * @param {string} from a verified sender
 * @param {number} ts
 * @param {Record<string, any>} body a validated body
 * @param {string | null} [chatText] the decrypted text of a chat body
 * @param {number} [limit]
 * @returns {MeetingView}
 */
export function reduce(state, from, ts, body, chatText = null, limit = LOG_MAX) {
  const next = { ...state };
  switch (body.k) {
    case 'state': {
      const wanted = { ...body.s };
      const sharer = screenSharer(state);
      if (wanted.screen && sharer && sharer !== from && !hostish(state, from)) wanted.screen = false;
      const members = { ...state.members };
      if (wanted.screen) {
        for (const [one, flagsOf] of Object.entries(members))
          if (one !== from) members[one] = { ...flagsOf, screen: false };
      }
      members[from] = wanted;
      next.members = members;
      break;
    }
    case 'reaction':
      next.reactions = [...state.reactions, { from, emoji: body.emoji, ts }].slice(-limit);
      break;
    case 'reactions-agg': {
      const totals = { ...state.reactionTotals };
      for (const [emoji, count] of Object.entries(body.counts)) totals[emoji] = (totals[emoji] ?? 0) + count;
      next.reactionTotals = totals;
      break;
    }
    case 'chat':
      if (chatText === null) return state;
      next.chat = [...state.chat, { from, ts, text: chatText }].slice(-limit);
      break;
    case 'breakout':
      next.breakout = { open: body.open, rooms: body.rooms };
      break;
    case 'recording':
      if (body.on && !state.recordingAllowed[from] && state.roster?.host !== from) return state;
      next.recording = { ...state.recording, [from]: body.on };
      if (!body.on) delete next.recording[from];
      break;
    case 'lobby':
      next.lobby = body.waiting;
      break;
    case 'speakers':
      next.speakers = { main: body.main, video: body.video };
      break;
    case 'host-cmd': {
      const field = { mute: 'audio', 'stop-video': 'video', 'lower-hand': 'hand' }[/** @type {string} */ (body.cmd)];
      if (field) {
        const member = state.members[body.target] ?? DEFAULT_MEMBER;
        next.members = { ...state.members, [body.target]: { ...member, [field]: false } };
      } else if (body.cmd === 'allow-recording') {
        next.recordingAllowed = { ...state.recordingAllowed, [body.target]: true };
      } else return state;
      break;
    }
    case 'leave': {
      next.members = { ...state.members };
      delete next.members[from];
      next.recording = { ...state.recording };
      delete next.recording[from];
      break;
    }
    case 'end':
      next.ended = true;
      break;
    default:
      return state;
  }
  return next;
}

/** @param {MeetingView} state */
export const screenSharer = (state) => Object.entries(state.members).find(([, flagsOf]) => flagsOf.screen)?.[0] ?? null;

/** @param {MeetingView} state */
export const recordingActive = (state) => Object.values(state.recording).some(Boolean);

/** @param {MeetingView} state @param {string} who */
export const myBreakoutRoom = (state, who) =>
  state.breakout.open ? (Object.entries(state.breakout.rooms).find(([, ids]) => ids.includes(who))?.[0] ?? null) : null;
