// The control plane of a call session: its timers and events, the links to its peers, sealing and routing of
// control messages, and the checks that every received frame passes before anything acts on it.

import { fromB64, toB64 } from '../call/bytes.js';
import { idFromSigPub } from '../call/identity.js';
import { canTransition, verifyChain } from '../call/roster.js';
import {
  F_ATTACH,
  F_CONTROL,
  F_DEMAND,
  F_FETCH,
  F_HEARTBEAT,
  F_MEDIA,
  F_STATE,
  parseWire,
  reduce,
  sealEnvelope,
  verifyEnvelope,
} from '../call/wire.js';
import { keepForReplay, onAdmit, onFetch, onResync, onRosterDelta } from './epochs.js';
import {
  clampMetrics,
  countReaction,
  hostOnJoinReq,
  hostOnPeerLost,
  hostOnPong,
  hostOnResync,
  queueLeave,
} from './host.js';
import {
  MAX_SKEW_MS,
  NONMEMBER_RATE_PER_S,
  NONMEMBER_WIRE_MAX,
  PROBE_WIRE_MAX,
  REPLAY_BOUND,
  SEEN_MAX,
  SequenceWindow,
} from './limits.js';
import { mergeInto, onProbe, onProbeAck } from './merge.js';
import { frameClass } from './pacing.js';
import { nextHop } from './plan.js';
import { onAttach, onHeartbeat, onMedia, onPlan, startFailover } from './tree.js';
import { onState } from './admits.js';
import { openChat } from './chat.js';
import { onDemand } from './demand.js';
import { onBreakoutKey } from './breakouts.js';

/** @typedef {import('./session.js').CallSession} Session */

/**
 * Who may send each frame, and each control message, to this member; every handler of a peer's input starts
 * from its row. A frame is judged by the peer at the other end of its link, a control message by its signer.
 * - member: a member of the roster held here.
 * - host: the current host. A successor named in its newest certificate may take the seat with a roster, and a
 *   joiner in the lobby takes an admit, or a refusal from the newest signer of its chain (`onControl`).
 * - anyone: any linked peer, bounded in size and rate per link; what it gets back is checked on its own: a state
 *   fetch is answered only with a roster that lists the asker, and a state is taken only when the held admit
 *   names its hashes.
 * A control message of the invite host counts as a member's before it is one: the invite names its key.
 */
export const SENDERS = Object.freeze({
  frames: Object.freeze({
    control: 'anyone',
    heartbeat: 'member',
    attach: 'member',
    'catch-up': 'member',
    fetch: 'anyone',
    state: 'anyone',
    demand: 'member',
    media: 'member',
  }),
  kinds: Object.freeze({
    'join-req': 'anyone',
    probe: 'anyone',
    'probe-ack': 'anyone',
    admit: 'host',
    'join-deny': 'host',
    lobby: 'host',
    roster: 'host',
    plan: 'host',
    resync: 'host',
    'reactions-agg': 'host',
    breakout: 'host',
    'breakout-key': 'host',
    'host-cmd': 'host',
    ping: 'host',
    merge: 'host',
    speakers: 'host',
    alive: 'host',
    end: 'host',
    leave: 'member',
    state: 'member',
    reaction: 'member',
    chat: 'member',
    recording: 'member',
    metrics: 'member',
    'peer-lost': 'member',
    pong: 'member',
    'resync-req': 'member',
    sdp: 'member',
  }),
});

const FRAMES = /** @type {Record<number, keyof typeof SENDERS.frames>} */ ({
  [F_CONTROL]: 'control',
  [F_HEARTBEAT]: 'heartbeat',
  [F_ATTACH]: 'attach',
  [F_FETCH]: 'fetch',
  [F_STATE]: 'state',
  [F_DEMAND]: 'demand',
  [F_MEDIA]: 'media',
});

/** Whether the peer at the other end of a link may send this kind of frame. */
export function mayFrame(/** @type {Session} */ s, /** @type {keyof typeof SENDERS.frames} */ kind, peer = '') {
  const who = SENDERS.frames[kind];
  return who === 'anyone' || (who === 'member' && s.members.has(peer));
}

/** Whether only the host may send this kind of control message. @param {string} kind */
export const hostOnly = (kind) => SENDERS.kinds[/** @type {keyof typeof SENDERS.kinds} */ (kind)] === 'host';

export function emit(/** @type {Session} */ s, /** @type {any} */ event) {
  try {
    s.o.onEvent(event);
  } catch {
    // A screen that fails on an event must not break the session.
  }
}

export function move(/** @type {Session} */ s, /** @type {any} */ to) {
  if (!canTransition(s.phase, to)) return false;
  const from = s.phase;
  s.phase = to;
  emit(s, { type: 'phase', from, to });
  return true;
}

export function after(/** @type {Session} */ s, /** @type {any} */ ms, /** @type {any} */ action) {
  const timer = s.clock.setTimeout(() => {
    s.timers.delete(timer);
    if (!terminal(s)) action();
  }, ms);
  s.timers.add(timer);
  return timer;
}

export function repeat(
  /** @type {Session} */ s,
  /** @type {any} */ ms,
  /** @type {any} */ action,
  /** @type {any} */ key,
) {
  const run = () => {
    if (key && s.repeating.get(key) !== run) return;
    action();
    after(s, ms, run);
  };
  if (key) s.repeating.set(key, run);
  after(s, ms, run);
}

export function stopTimers(/** @type {Session} */ s) {
  for (const timer of s.timers) s.clock.clearTimeout(timer);
  s.timers.clear();
  s.repeating.clear();
  s.pacer.stop();
}

export const terminal = (/** @type {Session} */ s) =>
  ['denied', 'removed', 'ended', 'left', 'crashed'].includes(s.phase);

export function adopt(/** @type {Session} */ s, /** @type {any} */ link) {
  if (typeof link.onMessage === 'function' && !link.peer) {
    // A transport's link: its messages and its end come through callbacks.
    link.peer = link.remoteId;
    link.onMessage((/** @type {Uint8Array} */ bytes) => link.receive?.(bytes));
    link.onClose(() => link.closed?.());
  }
  const old = s.links.get(link.peer);
  if (old && old !== link) old.receive = () => {};
  s.links.set(link.peer, link);
  link.receive = (/** @type {any} */ bytes) => onFrame(s, link, bytes);
  link.closed = () => {
    if (s.links.get(link.peer) !== link) return;
    s.links.delete(link.peer);
    if (link.peer === s.effectiveParent() && s.admitted) startFailover(s, link.peer);
  };
  s.heard.set(link.peer, s.clock.now());
}

export function linkTo(/** @type {Session} */ s, /** @type {any} */ peer) {
  const link = s.links.get(peer);
  if (link || peer === s.me.id || terminal(s)) return link;
  const opened = s.o.connect(peer);
  if (!opened) return undefined;
  adopt(s, opened);
  return /** @type {import('./session.js').Link} */ (opened);
}

// ---- sending control

export function memberRecord(
  /** @type {Session} */ s,
  /** @type {any} */ identity,
  /** @type {any} */ name,
  /** @type {any} */ index,
  /** @type {any} */ role,
) {
  return { id: identity.id, name, sigPub: toB64(identity.sigPub), dhPub: toB64(identity.dhPub), index, role };
}

/** The next envelope of mine: each takes the next sequence number, and names the roster version I hold. */
export function nextEnv(/** @type {Session} */ s, /** @type {any} */ body, extra = {}) {
  /** @type {Record<string, any>} */
  const env = { v: 1, t: s.o.meetingId, from: s.me.id, seq: s.seq++, ts: s.clock.now(), b: body };
  if (s.roster) env.rv = s.roster.version;
  return Object.assign(env, extra);
}

export function seal(/** @type {Session} */ s, /** @type {any} */ body, extra = {}) {
  const env = nextEnv(s, body, extra);
  const { wire } = sealEnvelope(s.me, env);
  remember(s, `${s.me.id}:${env.seq}`);
  const frame = new Uint8Array(wire.length + 1);
  frame[0] = F_CONTROL;
  frame.set(wire, 1);
  classes.set(frame, frameClass(body));
  return frame;
}

/** The pacing class of each sealed frame. @type {WeakMap<Uint8Array, import('./pacing.js').FrameClass>} */
const classes = new WeakMap();

export function remember(/** @type {Session} */ s, /** @type {any} */ key) {
  s.seen.add(key);
  if (s.seen.size > SEEN_MAX) {
    const all = [...s.seen];
    s.seen = new Set(all.slice(all.length >> 1));
  }
}

export function write(/** @type {Session} */ s, /** @type {any} */ peer, /** @type {any} */ frame) {
  const link = linkTo(s, peer);
  if (!link) return;
  if (frame[0] === F_CONTROL) {
    s.pacer.send(peer, frame, classes.get(frame) ?? 'normal');
    return;
  }
  s.stats.sentBytes += frame.length;
  link.send(frame);
}

/**
 * Floods a message of my own to the flood targets and to the extra neighbours, the old ones while a plan moves.
 * @param {Record<string, any>} body @param {string[]} [extra]
 */
export function floodTo(/** @type {Session} */ s, body, extra = []) {
  const frame = seal(s, body);
  keepForReplay(s, body, frame);
  for (const peer of new Set([...extra, ...s.floodTargets()])) write(s, peer, frame);
}

/** A message for one member: straight there when linked, along the tree otherwise. */
/** @param {string} to @param {Record<string, any>} body @param {Record<string, any>} [extra] */
export function sendTo(/** @type {Session} */ s, to, body, extra = { to }) {
  routeUnicast(s, to, seal(s, body, extra), null, { from: s.me.id, b: body, ...extra });
}

/**
 * Passes a message on towards `to`. A join request for a host that left goes to the current one; an answer for a
 * joiner that has no link here goes to the member it came through; in a tree anything else goes along the plan.
 * @param {Record<string, any> | null} env the message, when known
 */
export function routeUnicast(
  /** @type {Session} */ s,
  /** @type {any} */ to,
  /** @type {any} */ frame,
  /** @type {any} */ from,
  env = null,
) {
  if (env?.b.k === 'join-req' && s.admitted && !s.members.has(to) && to !== s.host) {
    if (s.host !== s.me.id && s.host !== env.from) write(s, s.host, frame);
    return;
  }
  // Only messages for and from joiners name the member they came through.
  const joiner = env?.via && env.b.k !== 'join-req' && !s.links.has(to);
  if (joiner && env.via === s.me.id) return;
  if (joiner && env.via !== from && s.admitted) {
    write(s, env.via, frame);
    return;
  }
  if (s.links.has(to) || !s.plan || s.plan.kind === 'mesh' || !s.members.has(to)) {
    write(s, to, frame);
    return;
  }
  // Up the tree means the parent this member has now, which a failover may have changed.
  const planned = nextHop(s.plan, s.me.id, to);
  const hop = planned && planned === s.plan.parent[s.me.id] ? s.effectiveParent() : planned;
  const via = hop && s.links.has(hop) && !s.dead.has(hop) ? hop : s.effectiveParent();
  if (via && via !== from) write(s, via, frame);
  else write(s, to, frame);
}

/** What I send applies here too, as it will at everyone else. */
export function handleLocal(
  /** @type {Session} */ s,
  /** @type {any} */ body,
  /** @type {string | null} */ text = null,
) {
  if (body.k === 'leave' || body.k === 'end') return;
  // Nobody takes a host's message from someone else, so neither does its sender.
  if (hostOnly(body.k) && !s.isHost()) return;
  note(s, s.me.id, s.clock.now(), body, text);
}

/** Folds a verified message into the meeting state that the screens show. */
export function note(
  /** @type {Session} */ s,
  /** @type {string} */ from,
  /** @type {number} */ ts,
  /** @type {any} */ body,
  /** @type {string | null} */ text = null,
) {
  s.state = reduce(s.state, from, ts, body, text);
}

/** The host's word on my own flags: it turns them off, and the others hear of it from me as well. */
const OBEYED = /** @type {Record<string, 'audio' | 'video' | 'hand'>} */ ({
  mute: 'audio',
  'stop-video': 'video',
  'lower-hand': 'hand',
});

function obey(/** @type {Session} */ s, /** @type {any} */ b) {
  if (b.cmd === 'remove') {
    emit(s, { type: 'removed' });
    s.shutdown('removed');
    return;
  }
  const flag = OBEYED[b.cmd];
  if (flag && s.myState()[flag]) s.setMyState({ [flag]: false });
}

export function onFrame(/** @type {Session} */ s, /** @type {any} */ link, /** @type {any} */ bytes) {
  if (terminal(s) || !(bytes instanceof Uint8Array) || bytes.length === 0) return;
  s.heard.set(link.peer, s.clock.now());
  s.stats.recvBytes += bytes.length;
  const kind = FRAMES[bytes[0]];
  if (!kind || !mayFrame(s, kind, link.peer)) return;
  try {
    if (bytes[0] === F_CONTROL) onControl(s, link, bytes);
    else if (bytes[0] === F_HEARTBEAT) onHeartbeat(s, link, bytes);
    else if (bytes[0] === F_ATTACH) onAttach(s, link);
    else if (bytes[0] === F_FETCH) onFetch(s, link, bytes);
    else if (bytes[0] === F_STATE) onState(s, bytes);
    else if (bytes[0] === F_DEMAND) onDemand(s, link, bytes);
    else if (bytes[0] === F_MEDIA) onMedia(s, link, bytes);
  } catch {
    // A frame that breaks its handler is dropped like any malformed one.
  }
}

export function rateOk(/** @type {Session} */ s, /** @type {any} */ link) {
  const now = s.clock.now();
  const times = (s.joinRate.get(link.peer) ?? []).filter((/** @type {any} */ at) => now - at < 1000);
  if (times.length >= NONMEMBER_RATE_PER_S) return false;
  times.push(now);
  s.joinRate.set(link.peer, times);
  return true;
}

export function senderKey(/** @type {Session} */ s, /** @type {any} */ env) {
  const member = s.members.get(env.from);
  if (member) return fromB64(member.sigPub);
  const b = env.b;
  if (['join-req', 'probe', 'probe-ack'].includes(b.k)) {
    const key = fromB64(b.sigPub);
    return idFromSigPub(key) === env.from ? key : null;
  }
  if (env.from === s.inviteId) return s.o.inviteKey;
  if ((b.k === 'admit' || b.k === 'join-deny') && !s.admitted && b.chain) {
    return verifyChain(b.chain, s.o.meetingId, s.o.inviteKey).keys[env.from] ?? null;
  }
  return null;
}

export function onControl(/** @type {Session} */ s, /** @type {any} */ link, /** @type {any} */ bytes) {
  const wire = bytes.subarray(1);
  const { env, e, sig } = parseWire(wire);
  const b = env.b;
  const key = `${env.from}:${env.seq}`;
  if (env.t !== s.o.meetingId || s.seen.has(key) || env.from === s.me.id) return;
  const member = s.members.has(env.from);
  const who = SENDERS.kinds[/** @type {keyof typeof SENDERS.kinds} */ (b.k)];
  if (!who) return;
  if (!member && env.from !== s.inviteId) {
    const toMe = env.to === s.me.id;
    const lobbyReply = (b.k === 'admit' || b.k === 'join-deny') && toMe && !s.admitted;
    const anyone = who === 'anyone';
    const probe =
      anyone && (b.k === 'probe' || b.k === 'probe-ack') && toMe && s.admitted && wire.length <= PROBE_WIRE_MAX;
    const joinReq =
      anyone &&
      b.k === 'join-req' &&
      wire.length <= NONMEMBER_WIRE_MAX &&
      (env.to === undefined || env.to === s.host || !s.members.has(env.to));
    if (!lobbyReply && !probe && !(joinReq && rateOk(s, link))) return;
    if (probe && !rateOk(s, link)) return;
  }
  const pub = senderKey(s, env);
  if (!pub || !verifyEnvelope(pub, e, sig)) return;
  if (who === 'host' && env.from !== s.host) {
    const last = s.chain.at(-1);
    const takeover = b.k === 'roster' && last?.signer === s.host && last.s.includes(env.from);
    // A refusal in the lobby counts only from whoever signed the newest certificate of its chain.
    const lobby = !s.admitted && (b.k === 'admit' || (b.k === 'join-deny' && b.chain?.at?.(-1)?.signer === env.from));
    if (!takeover && !lobby) return;
  }
  const now = s.clock.now();
  if (Math.abs(env.ts - now) > MAX_SKEW_MS) return;
  if (REPLAY_BOUND.has(b.k) && s.admitted && (env.rv ?? 0) < s.admittedAt) return;
  const window = s.windows.get(env.from) ?? new SequenceWindow();
  if (!window.accept(env.seq)) return;
  s.windows.set(env.from, window);
  if (env.from === s.host) hostHeardNow(s);
  remember(s, key);

  if (env.to !== undefined) {
    if (b.k === 'join-req' && env.via === s.me.id && env.from === link.peer && !member) s.joiners.set(env.from, now);
    const forHost = b.k === 'join-req' && s.isHost() && !s.members.has(env.from);
    if (env.to === s.me.id || forHost) handle(s, env);
    else routeUnicast(s, env.to, bytes, link.peer, env);
    return;
  }
  if (!member && b.k !== 'join-req' && env.from !== s.host) return;
  keepForReplay(s, b, bytes);
  const before = s.floodTargets();
  handle(s, env);
  const targets = new Set([...before, ...s.floodTargets()]);
  targets.delete(link.peer);
  targets.delete(env.from);
  for (const peer of targets) write(s, peer, bytes);
}

export function hostHeardNow(/** @type {Session} */ s) {
  s.hostHeard = s.clock.now();
  s.hostLostAt = 0;
}

export function handle(/** @type {Session} */ s, /** @type {any} */ env) {
  const b = env.b;
  switch (b.k) {
    case 'join-req':
      if (s.isHost()) hostOnJoinReq(s, env.from, b, env.via ?? null);
      return;
    case 'admit':
      onAdmit(s, b, env.from);
      return;
    case 'join-deny':
      if (s.phase !== 'lobby') return;
      if (b.reason === 'overflow' && b.entries) {
        // How many watch decides the tier a viewer takes; an older host does not say.
        const audience = Number.isSafeInteger(b.audience) && b.audience >= 0 ? b.audience : undefined;
        emit(s, { type: 'overflow', entries: b.entries, ...(audience === undefined ? {} : { audience }) });
      }
      emit(s, { type: 'denied', reason: b.reason });
      s.shutdown('denied');
      return;
    case 'end':
      if (s.admitted) s.shutdown('ended');
      return;
    case 'alive':
      // Only its arrival counts: it marked the host as heard above.
      return;
    case 'roster':
      onRosterDelta(s, b);
      return;
    case 'plan':
      if (s.admitted) onPlan(s, b);
      return;
    case 'metrics':
      // Members report to whom they take for the host, which may learn of its seat only a moment later.
      if (s.isHost()) s.hc.metrics.set(env.from, clampMetrics(b.m));
      else s.heldMetrics.set(env.from, clampMetrics(b.m));
      return;
    case 'peer-lost':
      if (s.isHost()) hostOnPeerLost(s, env.from, b.peer);
      return;
    case 'ping':
      sendTo(s, env.from, { k: 'pong', nonce: b.nonce });
      return;
    case 'pong':
      if (s.isHost()) hostOnPong(s, env.from, b.nonce);
      return;
    case 'leave':
      if (env.from === s.host) {
        s.hostHeard = -Infinity;
        s.mediaFrom.delete(env.from);
      }
      if (s.isHost()) queueLeave(s, env.from);
      note(s, env.from, env.ts, b);
      return;
    case 'resync-req':
      if (s.isHost()) hostOnResync(s, env.from);
      return;
    case 'resync':
      onResync(s, b);
      return;
    case 'host-cmd':
      // Only the current host gets this far: a host-only kind from anyone else was dropped above.
      if (b.target === s.me.id) obey(s, b);
      if (terminal(s)) return;
      note(s, env.from, env.ts, b);
      emit(s, { type: 'message', from: env.from, body: b, ts: env.ts });
      return;
    case 'probe':
      onProbe(s, env.from, b);
      return;
    case 'probe-ack':
      onProbeAck(s, env.from, b);
      return;
    case 'merge':
      if (env.from === s.host && !s.isHost()) mergeInto(s, b.host);
      return;
    case 'speakers':
      s.speakers = { main: b.main, video: b.video };
      note(s, env.from, env.ts, b);
      emit(s, { type: 'speakers', main: b.main, video: b.video });
      emit(s, { type: 'message', from: env.from, body: b, ts: env.ts });
      return;
    case 'breakout-key':
      onBreakoutKey(s, b);
      return;
    case 'sdp':
      emit(s, { type: 'sdp', from: env.from, body: b });
      return;
    case 'lobby':
      emit(s, { type: 'lobby', waiting: b.waiting });
      note(s, env.from, env.ts, b);
      emit(s, { type: 'message', from: env.from, body: b, ts: env.ts });
      return;
    case 'reaction':
      // In a webinar the attendees' reactions come to the host alone, which passes them on as one count a second.
      if (s.isHost() && s.roster.mode === 'webinar' && env.to === s.me.id) countReaction(s, b.emoji);
      note(s, env.from, env.ts, b);
      emit(s, { type: 'message', from: env.from, body: b, ts: env.ts });
      return;
    case 'chat': {
      // A line that no kept epoch opens, or that is bound to someone else, is nobody's line.
      const text = openChat(s, env.from, b);
      if (text === null) return;
      note(s, env.from, env.ts, b, text);
      emit(s, { type: 'message', from: env.from, body: b, ts: env.ts, text });
      return;
    }
    default:
      note(s, env.from, env.ts, b);
      emit(s, { type: 'message', from: env.from, body: b, ts: env.ts });
  }
}
