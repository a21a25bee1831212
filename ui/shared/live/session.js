// One participant's view of a call core: signed control messages, admission, the roster with its epochs, the
// host's commits, succession, partition merge, and its place in the forwarding tree with failover. It does no I/O
// of its own: it is handed a clock, a way to open links, and the links that others open, so the same code runs
// on the engine's peer links and on simulated ones.

import { fromB64, toB64, toHex, utf8 } from '../call/bytes.js';
import { idFromSigPub } from '../call/identity.js';
import {
  aeadOpen,
  aeadSeal,
  commitAad,
  commitKey,
  freshSecret,
  nextEpochSecret,
  openSealed,
  safetyCode,
  sealToMany,
} from '../call/keys.js';
import {
  applyDelta,
  canTransition,
  compareChains,
  extendChain,
  makeDelta,
  rosterHash,
  signCert,
  signRoster,
  signStage,
  verifyChain,
  verifyRoster,
  verifyStage,
} from '../call/roster.js';
import { makeKid, SFrameContext } from '../call/sframe.js';
import { sign, verify } from '../call/identity.js';
import { senderBaseKey } from '../call/keys.js';
import { stagePublishers } from '../call/roster.js';
import { MAX_VIDEO } from './layers.js';
import {
  buildMediaPacket,
  FLAG_SIGNED,
  frameIds,
  MAX_HOPS,
  mediaMeta,
  parseMediaHeader,
  SeenWindow,
  signedPart,
} from './media.js';
import {
  F_ATTACH,
  F_CONTROL,
  F_FETCH,
  F_MEDIA,
  F_HEARTBEAT,
  HOST_ONLY,
  parseFetch,
  parseWire,
  sealEnvelope,
  verifyEnvelope,
} from '../call/wire.js';
import { applyPlanDelta, childrenOf, nextHop, planDelta, tsCore } from './plan.js';

export const SEEN_MAX = 50_000;
export const EPOCHS_KEPT = 6;
export const MAX_SKEW_MS = 120_000;
export const NONMEMBER_WIRE_MAX = 4096;
export const NONMEMBER_RATE_PER_S = 4;
export const JOIN_RETRY_MS = 1500;
export const JOIN_RETRY_MAX_MS = 3000;
export const LOBBY_MAX = 200;
export const PROBE_MS = 5000;
export const LOST_MAX = 64;
export const LOST_TTL_MS = 600_000;
export const LOST_HOST_GAP_MS = 60_000;
export const LOST_HOST_MAX_GAP_MS = 600_000;
export const LOST_HOSTS_MAX = 8;
export const EVICT_HOLD_MS = 1500;
export const PARENT_WATCH_MS = 50;
export const ATTACH_TIMEOUT_MS = 450;
export const ADMIT_PER_COMMIT = 400;
const SEQ_WINDOW = 4096;
const SUCC_MAX = 8;
const RESYNC_EVERY_MS = 1000;
const REPLAY_KEPT = 16;
const CATCHUP_EVERY_MS = 400;
const REPLAY_PER_S = 4;
const BEHIND_RESYNC_MS = 4000;
const REPLAY_BOUND = new Set(['host-cmd', 'breakout', 'breakout-key', 'recording', 'end']);
const PLAN_OPTS = { meeting: {}, webinar: { perChildKbps: 1900, fanoutCap: 24, uploadShare: 0.8, upwardKbps: 0 } };

/** A number accepted once per sender; numbers far below the highest are refused outright. */
class SequenceWindow {
  max = -Infinity;
  /** @type {Set<number>} */
  seen = new Set();

  accept(/** @type {any} */ seq) {
    if (seq <= this.max - SEQ_WINDOW || this.seen.has(seq)) return false;
    this.seen.add(seq);
    if (seq > this.max) this.max = seq;
    if (this.seen.size > 2 * SEQ_WINDOW) {
      for (const one of this.seen) if (one <= this.max - SEQ_WINDOW) this.seen.delete(one);
    }
    return true;
  }
}

/**
 * @typedef {{peer: string, send: (bytes: Uint8Array) => void, close: () => void,
 *   receive?: (bytes: Uint8Array) => void, closed?: () => void}} Link
 * @typedef {{now: () => number, setTimeout: (fn: () => void, ms: number) => any, clearTimeout: (timer: any) => void}} Clock
 */

export class CallSession {
  /**
   * @param {{identity: import('../call/identity.js').Identity, name: string, meetingId: string,
   *   inviteKey: Uint8Array, metrics: any, clock: Clock, connect: (peer: string) => Link,
   *   onEvent?: (event: object) => void, host?: {mode?: string, autoAdmit?: boolean, rebalanceMs?: number,
   *   batchMs?: number, evictConfirmMs?: number}, core?: typeof tsCore, heartbeatMs?: number, timeoutMs?: number,
   *   hostDeadMs?: number, hostStaggerMs?: number, directJoin?: boolean, planOpts?: object, nativeMedia?: boolean,
   *   signMedia?: boolean, decryptMedia?: boolean, mediaTap?: (packet: Uint8Array) => void}} options
   */
  constructor(options) {
    this.o = {
      heartbeatMs: 200,
      timeoutMs: 1500,
      hostDeadMs: 3000,
      hostStaggerMs: 1000,
      directJoin: true,
      core: tsCore,
      onEvent: () => {},
      ...options,
    };
    this.me = options.identity;
    this.inviteId = idFromSigPub(options.inviteKey);
    this.clock = options.clock;
    this.phase = 'idle';
    this.admitted = false;
    /** @type {Map<string, Link>} */
    this.links = new Map();
    /** @type {Map<string, number>} */
    this.heard = new Map();
    /** @type {Set<string>} */
    this.seen = new Set();
    /** @type {Map<string, SequenceWindow>} */
    this.windows = new Map();
    this.seq = Math.floor(this.clock.now() * 1000);
    this.sess = toB64(crypto.getRandomValues(new Uint8Array(12)));
    this.signed = null;
    this.roster = null;
    /** @type {Map<string, any>} */
    this.members = new Map();
    /** @type {Map<number, Uint8Array>} */
    this.secrets = new Map();
    this.epoch = -1;
    this.sframe = new SFrameContext(EPOCHS_KEPT);
    this.plan = null;
    /** @type {any[]} */
    this.chain = [];
    this.stage = null;
    this.host = this.inviteId;
    this.hostHeard = 0;
    this.hostLostAt = 0;
    this.admittedAt = 0;
    /** @type {Map<number, any>} */
    this.earlyDeltas = new Map();
    /** @type {Set<string>} */
    this.dead = new Set();
    this.rootOverride = false;
    this.tempParent = null;
    /** @type {Set<string>} */
    this.tempChildren = new Set();
    /** @type {any} */
    this.pendingAttach = null;
    this.bootstrap = null;
    this.behindSince = 0;
    this.lastResync = -Infinity;
    this.joinRate = new Map();
    /** The newest roster and plan frames by version, replayed to a neighbour that fell behind. */
    this.replay = { roster: new Map(), plan: new Map() };
    this.lastCatchup = -Infinity;
    this.replayRate = new Map();
    /** @type {Set<any>} */
    this.timers = new Set();
    this.hc = null;
    this.stats = { sentBytes: 0, sentMediaBytes: 0, recvBytes: 0, controlSent: 0 };
    /** @type {Map<string, SeenWindow>} */
    this.mediaSeen = new Map();
    /** @type {Map<string, any>} */
    this.heldMetrics = new Map();
    this.speakers = { main: '', video: /** @type {string[]} */ ([]) };
  }

  // ---- readers

  hostId = () => this.host;
  isHost = () => this.admitted && this.host === this.me.id;
  memberIds = () => [...this.members.keys()];
  mine = () => this.members.get(this.me.id);
  canPublish() {
    if (this.roster?.mode !== 'webinar') return true;
    return ['host', 'cohost', 'panelist'].includes(this.mine()?.role);
  }
  safetyCode() {
    const secret = this.secrets.get(this.epoch);
    return secret && this.signed ? safetyCode(secret, rosterHash(this.signed)) : undefined;
  }
  role() {
    if (!this.plan || this.plan.kind === 'mesh') return 'mesh';
    if (this.rootOverride || this.plan.root === this.me.id) return 'root';
    return this.children().length ? 'forwarder' : 'leaf';
  }

  // ---- lifecycle

  #emit(/** @type {any} */ event) {
    try {
      this.o.onEvent(event);
    } catch {
      // A screen that fails on an event must not break the session.
    }
  }

  #move(/** @type {any} */ to) {
    if (!canTransition(this.phase, to)) return false;
    const from = this.phase;
    this.phase = to;
    this.#emit({ type: 'phase', from, to });
    return true;
  }

  #after(/** @type {any} */ ms, /** @type {any} */ action) {
    const timer = this.clock.setTimeout(() => {
      this.timers.delete(timer);
      if (!this.#terminal()) action();
    }, ms);
    this.timers.add(timer);
    return timer;
  }

  #every(/** @type {any} */ ms, /** @type {any} */ action, /** @type {any} */ key) {
    const run = () => {
      if (key && this.#repeating.get(key) !== run) return;
      action();
      this.#after(ms, run);
    };
    if (key) this.#repeating.set(key, run);
    this.#after(ms, run);
  }

  #repeating = new Map();

  #stopTimers() {
    for (const timer of this.timers) this.clock.clearTimeout(timer);
    this.timers.clear();
    this.#repeating.clear();
  }

  #terminal = () => ['denied', 'removed', 'ended', 'left', 'crashed'].includes(this.phase);

  startAsHost(mode = this.o.host?.mode ?? 'meeting') {
    if (!this.o.host || this.phase !== 'idle') return;
    const me = this.me;
    /** @type {any} */
    const roster = {
      meetingId: this.o.meetingId,
      version: 1,
      epoch: 0,
      mode,
      prevHash: '',
      nextIndex: 1,
      members: [this.#memberRecord(me, this.o.name, 0, 'host')],
      mod: { lock: false, wait: !this.o.host.autoAdmit },
    };
    const signed = signRoster(me, roster);
    this.#accept(signed, JSON.parse(signed.body));
    this.#setEpoch(0, freshSecret());
    this.host = me.id;
    this.chain = [signCert(me, this.o.meetingId, 1, [])];
    this.#hostContext();
    this.hc.metrics.set(me.id, this.o.metrics);
    this.#applyPlan(this.o.core.plan(this.#planInput()));
    this.stage = signStage(me, this.roster);
    this.admitted = true;
    this.admittedAt = 1;
    this.#move('in-call');
    this.#startTimers();
    this.#startHostTimers();
  }

  join(bootstrap = this.inviteId, retryMs = JOIN_RETRY_MS) {
    if (!['idle', 'lobby', 'rejoining'].includes(this.phase)) return;
    if (this.phase !== 'lobby') this.#move('lobby');
    this.bootstrap = bootstrap;
    const body = {
      k: 'join-req',
      name: this.o.name,
      sigPub: toB64(this.me.sigPub),
      dhPub: toB64(this.me.dhPub),
      metrics: this.o.metrics,
      sess: this.sess,
    };
    const target = this.host;
    if (bootstrap !== target) this.#sendTo(bootstrap, body, { to: target, via: bootstrap });
    if (this.o.directJoin || bootstrap === target) this.#sendTo(target, body, { to: target });
    this.#after(retryMs, () => {
      if (this.phase === 'lobby') this.join(bootstrap, Math.min(retryMs * 2, JOIN_RETRY_MAX_MS));
    });
  }

  leave() {
    if (this.admitted) this.broadcast({ k: 'leave' });
    this.shutdown('left');
  }

  end() {
    if (!this.isHost()) return;
    this.broadcast({ k: 'end' });
    this.shutdown('ended');
  }

  shutdown(/** @type {any} */ phase) {
    if (this.#terminal()) return;
    this.#move(phase);
    this.#stopTimers();
    this.sframe.wipe();
    for (const secret of this.secrets.values()) secret.fill(0);
    this.secrets.clear();
  }

  /** Dies silently: the links are forgotten, not closed, so peers notice only by silence. */
  kill() {
    this.links = new Map();
    this.shutdown('crashed');
  }

  /** @param {Link} link a link that a peer opened */
  addLink(link) {
    this.#adopt(link);
  }

  #adopt(/** @type {any} */ link) {
    const old = this.links.get(link.peer);
    if (old && old !== link) old.receive = () => {};
    this.links.set(link.peer, link);
    link.receive = (/** @type {any} */ bytes) => this.#onFrame(link, bytes);
    link.closed = () => {
      if (this.links.get(link.peer) !== link) return;
      this.links.delete(link.peer);
      if (link.peer === this.effectiveParent() && this.admitted) this.#failover(link.peer);
    };
    this.heard.set(link.peer, this.clock.now());
  }

  #link(/** @type {any} */ peer) {
    let link = this.links.get(peer);
    if (!link && peer !== this.me.id && !this.#terminal()) {
      link = this.o.connect(peer);
      if (link) this.#adopt(link);
    }
    return link;
  }

  // ---- sending control

  #memberRecord(
    /** @type {any} */ identity,
    /** @type {any} */ name,
    /** @type {any} */ index,
    /** @type {any} */ role,
  ) {
    return { id: identity.id, name, sigPub: toB64(identity.sigPub), dhPub: toB64(identity.dhPub), index, role };
  }

  #seal(/** @type {any} */ body, extra = {}) {
    /** @type {Record<string, any>} */
    const env = { v: 1, t: this.o.meetingId, from: this.me.id, seq: this.seq++, ts: this.clock.now(), b: body };
    if (this.roster) env.rv = this.roster.version;
    Object.assign(env, extra);
    const { wire } = sealEnvelope(this.me, env);
    this.#remember(`${this.me.id}:${env.seq}`);
    const frame = new Uint8Array(wire.length + 1);
    frame[0] = F_CONTROL;
    frame.set(wire, 1);
    return frame;
  }

  #remember(/** @type {any} */ key) {
    this.seen.add(key);
    if (this.seen.size > SEEN_MAX) {
      const all = [...this.seen];
      this.seen = new Set(all.slice(all.length >> 1));
    }
  }

  #write(/** @type {any} */ peer, /** @type {any} */ frame) {
    const link = this.#link(peer);
    if (!link) return;
    this.stats.sentBytes += frame.length;
    if (frame[0] === F_CONTROL) this.stats.controlSent += 1;
    link.send(frame);
  }

  /** A message for one member: straight there when linked, along the tree otherwise. */
  /** @param {string} to @param {Record<string, any>} body @param {Record<string, any>} [extra] */
  #sendTo(to, body, extra = { to }) {
    this.#route(to, this.#seal(body, extra), null);
  }

  #route(/** @type {any} */ to, /** @type {any} */ frame, /** @type {any} */ from) {
    if (this.links.has(to) || !this.plan || this.plan.kind === 'mesh' || !this.members.has(to)) {
      this.#write(to, frame);
      return;
    }
    const hop = nextHop(this.plan, this.me.id, to);
    const via = hop && this.links.has(hop) && !this.dead.has(hop) ? hop : this.effectiveParent();
    if (via && via !== from) this.#write(via, frame);
    else this.#write(to, frame);
  }

  /** Applies a message here and floods it to the members. */
  broadcast(/** @type {any} */ body) {
    const frame = this.#seal(body);
    this.#handleLocal(body);
    for (const peer of this.floodTargets()) this.#write(peer, frame);
  }

  #handleLocal(/** @type {any} */ body) {
    if (body.k === 'leave' || body.k === 'end') return;
  }

  floodTargets() {
    return this.routeNeighbours().filter((peer) => this.members.has(peer));
  }

  routeNeighbours() {
    const linked = [...this.links.keys()].filter((peer) => !this.dead.has(peer) && peer !== this.me.id);
    if (!this.plan || this.plan.kind === 'mesh') return linked;
    const around = new Set(this.children());
    const parent = this.effectiveParent();
    if (parent) around.add(parent);
    return linked.filter((peer) => around.has(peer));
  }

  children() {
    if (!this.plan || this.plan.kind !== 'tree') return [];
    const list = new Set([...childrenOf(this.plan, this.me.id), ...this.tempChildren]);
    return [...list].filter((id) => !this.dead.has(id));
  }

  effectiveParent() {
    if (!this.plan || this.plan.kind !== 'tree' || this.rootOverride) return null;
    if (this.tempParent) return this.tempParent;
    return Object.hasOwn(this.plan.parent, this.me.id) ? this.plan.parent[this.me.id] : null;
  }

  // ---- receiving

  #onFrame(/** @type {any} */ link, /** @type {any} */ bytes) {
    if (this.#terminal() || !(bytes instanceof Uint8Array) || bytes.length === 0) return;
    this.heard.set(link.peer, this.clock.now());
    this.stats.recvBytes += bytes.length;
    try {
      if (bytes[0] === F_CONTROL) this.#onControl(link, bytes);
      else if (bytes[0] === F_HEARTBEAT) this.#onHeartbeat(link, bytes);
      else if (bytes[0] === F_ATTACH) this.#onAttach(link);
      else if (bytes[0] === F_FETCH) this.#onFetch(link, bytes);
      else if (bytes[0] === F_MEDIA) this.#onMedia(link, bytes);
    } catch {
      // A frame that breaks its handler is dropped like any malformed one.
    }
  }

  #rateOk(/** @type {any} */ link) {
    const now = this.clock.now();
    const times = (this.joinRate.get(link.peer) ?? []).filter((/** @type {any} */ at) => now - at < 1000);
    if (times.length >= NONMEMBER_RATE_PER_S) return false;
    times.push(now);
    this.joinRate.set(link.peer, times);
    return true;
  }

  #senderKey(/** @type {any} */ env) {
    const member = this.members.get(env.from);
    if (member) return fromB64(member.sigPub);
    const b = env.b;
    if (['join-req', 'probe', 'probe-ack'].includes(b.k)) {
      const key = fromB64(b.sigPub);
      return idFromSigPub(key) === env.from ? key : null;
    }
    if (env.from === this.inviteId) return this.o.inviteKey;
    if ((b.k === 'admit' || b.k === 'join-deny') && !this.admitted && b.chain) {
      return verifyChain(b.chain, this.o.meetingId, this.o.inviteKey).keys[env.from] ?? null;
    }
    return null;
  }

  #onControl(/** @type {any} */ link, /** @type {any} */ bytes) {
    const wire = bytes.subarray(1);
    const { env, e, sig } = parseWire(wire);
    const b = env.b;
    const key = `${env.from}:${env.seq}`;
    if (env.t !== this.o.meetingId || this.seen.has(key) || env.from === this.me.id) return;
    const member = this.members.has(env.from);
    if (!member && env.from !== this.inviteId) {
      const toMe = env.to === this.me.id;
      const lobbyReply = (b.k === 'admit' || b.k === 'join-deny') && toMe && !this.admitted;
      const probe = (b.k === 'probe' || b.k === 'probe-ack') && toMe && this.admitted;
      const joinReq =
        b.k === 'join-req' &&
        wire.length <= NONMEMBER_WIRE_MAX &&
        (env.to === undefined || env.to === this.host || !this.members.has(env.to));
      if (!lobbyReply && !probe && !(joinReq && this.#rateOk(link))) return;
      if (probe && !this.#rateOk(link)) return;
    }
    const pub = this.#senderKey(env);
    if (!pub || !verifyEnvelope(pub, e, sig)) return;
    if (HOST_ONLY.has(b.k) && env.from !== this.host) {
      const last = this.chain.at(-1);
      const takeover = b.k === 'roster' && last?.signer === this.host && last.s.includes(env.from);
      const lobby = (b.k === 'admit' || b.k === 'join-deny') && !this.admitted;
      if (!takeover && !lobby) return;
    }
    const now = this.clock.now();
    if (Math.abs(env.ts - now) > MAX_SKEW_MS) return;
    if (REPLAY_BOUND.has(b.k) && this.admitted && (env.rv ?? 0) < this.admittedAt) return;
    const window = this.windows.get(env.from) ?? new SequenceWindow();
    if (!window.accept(env.seq)) return;
    this.windows.set(env.from, window);
    if (env.from === this.host) this.#hostHeardNow();
    this.#remember(key);

    if (env.to !== undefined) {
      const forHost = b.k === 'join-req' && this.isHost() && !this.members.has(env.from);
      if (env.to === this.me.id || forHost) this.#handle(env);
      else if (!(env.via === this.me.id && !this.links.has(env.to) && !this.members.has(env.to)))
        this.#route(env.to, bytes, link.peer);
      return;
    }
    if (!member && b.k !== 'join-req' && env.from !== this.host) return;
    this.#keepForReplay(b, bytes);
    const before = this.floodTargets();
    this.#handle(env);
    const targets = new Set([...before, ...this.floodTargets()]);
    targets.delete(link.peer);
    targets.delete(env.from);
    for (const peer of targets) this.#write(peer, bytes);
  }

  #hostHeardNow() {
    this.hostHeard = this.clock.now();
    this.hostLostAt = 0;
  }

  #handle(/** @type {any} */ env) {
    const b = env.b;
    switch (b.k) {
      case 'join-req':
        if (this.isHost()) this.#hostOnJoinReq(env.from, b, env.via ?? null);
        return;
      case 'admit':
        this.#onAdmit(b);
        return;
      case 'join-deny':
        if (this.phase !== 'lobby') return;
        if (b.reason === 'overflow' && b.entries) this.#emit({ type: 'overflow', entries: b.entries });
        this.#emit({ type: 'denied', reason: b.reason });
        this.shutdown('denied');
        return;
      case 'end':
        if (this.admitted) this.shutdown('ended');
        return;
      case 'roster':
        this.#onRosterDelta(b);
        return;
      case 'plan':
        if (this.admitted) this.#onPlan(b);
        return;
      case 'metrics':
        // Members report to whom they take for the host, which may learn of its seat only a moment later.
        if (this.isHost()) this.hc.metrics.set(env.from, clampMetrics(b.m));
        else this.heldMetrics.set(env.from, clampMetrics(b.m));
        return;
      case 'peer-lost':
        if (this.isHost() && this.members.has(b.peer)) this.#hostSuspect(b.peer);
        return;
      case 'ping':
        this.#sendTo(env.from, { k: 'pong', nonce: b.nonce });
        return;
      case 'pong':
        if (this.isHost() && this.hc.suspects.get(env.from) === b.nonce) this.hc.suspects.delete(env.from);
        return;
      case 'leave':
        if (env.from === this.host) this.hostHeard = -Infinity;
        if (this.isHost()) this.#queueLeave(env.from);
        return;
      case 'resync-req':
        if (this.isHost()) this.#hostOnResync(env.from);
        return;
      case 'resync':
        this.#onResync(b);
        return;
      case 'host-cmd':
        if (b.target === this.me.id && b.cmd === 'remove') {
          this.#emit({ type: 'removed' });
          this.shutdown('removed');
        }
        return;
      case 'probe':
        this.#onProbe(env.from, b);
        return;
      case 'probe-ack':
        this.#onProbeAck(env.from, b);
        return;
      case 'merge':
        if (env.from === this.host && !this.isHost()) this.#mergeInto(b.host);
        return;
      case 'speakers':
        this.speakers = { main: b.main, video: b.video };
        this.#emit({ type: 'speakers', main: b.main, video: b.video });
        return;
      default:
        this.#emit({ type: 'message', from: env.from, body: b, ts: env.ts });
    }
  }

  // ---- roster, epochs, commits

  #accept(/** @type {any} */ signed, /** @type {any} */ roster) {
    this.signed = signed;
    this.roster = roster;
    this.members = new Map(roster.members.map((/** @type {any} */ m) => [m.id, m]));
    const host = roster.members.find((/** @type {any} */ m) => m.role === 'host');
    for (const id of this.tempChildren) if (!this.members.has(id)) this.tempChildren.delete(id);
    for (const id of this.dead) if (!this.members.has(id)) this.dead.delete(id);
    this.#emit({ type: 'roster', version: roster.version, epoch: roster.epoch, members: roster.members.length });
    return host?.id;
  }

  #setEpoch(/** @type {any} */ epoch, /** @type {any} */ secret, send = true) {
    this.secrets.set(epoch, secret);
    for (const old of this.secrets.keys()) if (old <= epoch - EPOCHS_KEPT) this.secrets.delete(old);
    if (epoch > this.epoch) this.epoch = epoch;
    this.sframe.setEpoch(epoch, secret, send);
    this.#emit({ type: 'epoch', epoch });
  }

  #applyCommit(/** @type {any} */ commit, /** @type {any} */ signed, /** @type {any} */ roster) {
    const aad = commitAad(this.o.meetingId, commit.epoch, rosterHash(signed));
    const box = commit.boxes[this.me.id];
    if (box) {
      this.#setEpoch(commit.epoch, openSealed(this.me, fromB64(commit.eph), fromB64(box), aad));
      return true;
    }
    const prev = this.secrets.get(commit.prevEpoch);
    if (commit.wrapped && prev) {
      const commitSecret = aeadOpen(commitKey(prev), fromB64(commit.wrapped), aad);
      this.#setEpoch(commit.epoch, nextEpochSecret(prev, commitSecret));
      return true;
    }
    return commit.epoch <= this.epoch && roster.epoch <= this.epoch;
  }

  #onAdmit(/** @type {any} */ b) {
    if (this.phase !== 'lobby' || !b.roster) return;
    let roster;
    try {
      roster = verifyRoster(b.roster, this.o.inviteKey, null, b.chain ?? null);
    } catch {
      return;
    }
    if (!roster.members.some((m) => m.id === this.me.id)) return;
    this.chain = b.chain ?? [];
    const host = this.#accept(b.roster, roster);
    this.host = host;
    this.#hostHeardNow();
    if (!this.#applyCommit(b.commit, b.roster, roster)) return;
    if (b.stage) this.#takeStage(b.stage);
    this.admitted = true;
    this.admittedAt = roster.version;
    this.#move('in-call');
    this.#emit({ type: 'admitted' });
    for (const version of [...this.earlyDeltas.keys()].sort((x, y) => x - y)) {
      this.#onRosterDelta(this.earlyDeltas.get(version));
    }
    this.earlyDeltas.clear();
    this.#startTimers();
    this.plan = null;
    this.#applyPlan(b.plan);
    this.#sendTo(this.host, { k: 'metrics', m: this.o.metrics });
  }

  #takeStage(/** @type {any} */ stage) {
    try {
      const key = fromB64(this.members.get(this.host)?.sigPub ?? '');
      verifyStage(stage, this.o.meetingId, this.o.inviteKey, null, key);
      this.stage = stage;
    } catch {
      // A card that does not verify from the current host is not taken.
    }
  }

  #onRosterDelta(/** @type {any} */ b) {
    if (this.phase === 'lobby') {
      if (this.earlyDeltas.size < 16) this.earlyDeltas.set(b.delta.version, b);
      return;
    }
    if (!this.admitted || b.delta.version <= this.roster.version) return;
    if (b.delta.prevHash !== toHex(rosterHash(this.signed))) {
      this.#requestResync();
      return;
    }
    const body = applyDelta(this.roster, b.delta);
    const signed = { body: JSON.stringify(body), sig: b.sig, signer: b.signer };
    let roster;
    try {
      roster = verifyRoster(signed, this.o.inviteKey, { signed: this.signed, roster: this.roster }, this.chain);
    } catch {
      this.#requestResync();
      return;
    }
    const oldHost = this.host;
    if (!roster.members.some((m) => m.id === this.me.id)) {
      this.#accept(signed, roster);
      this.#emit({ type: 'rejoining' });
      this.#rejoin([...this.links.keys()].find((id) => this.members.has(id)) ?? this.host);
      return;
    }
    const newHost = this.#accept(signed, roster);
    if (b.commit && b.commit.epoch > this.epoch && !this.#applyCommit(b.commit, signed, roster)) {
      this.#requestResync();
    }
    this.host = newHost;
    if (b.cert) this.#acceptCert(b.cert, b.signer);
    if (b.stage) this.#takeStage(b.stage);
    if (newHost !== oldHost) {
      const takeover = b.cert?.signer === newHost && b.signer === newHost && !this.members.has(oldHost);
      this.#onHostChanged(newHost, oldHost, takeover ? 'takeover' : 'handback');
    }
  }

  #acceptCert(/** @type {any} */ cert, /** @type {any} */ from) {
    if (from !== this.host) return;
    const chain = extendChain(this.chain, cert);
    try {
      verifyChain(chain, this.o.meetingId, this.o.inviteKey);
      this.chain = chain;
    } catch {
      // The old chain stays.
    }
  }

  #onHostChanged(/** @type {any} */ host, /** @type {any} */ prev, /** @type {any} */ reason) {
    this.#hostHeardNow();
    this.#emit({ type: 'host-changed', host, prev, at: this.clock.now(), reason });
    if (host === this.me.id) {
      this.#hostContext();
      if (reason === 'takeover') this.#noteLostHost(prev);
      this.hc.certDirty = true;
      this.#hostSchedule();
      this.#startHostTimers();
    } else {
      this.#sendTo(host, { k: 'metrics', m: this.o.metrics });
    }
  }

  #requestResync() {
    const now = this.clock.now();
    if (now - this.lastResync < RESYNC_EVERY_MS || this.isHost()) return;
    this.lastResync = now;
    this.#sendTo(this.host, { k: 'resync-req', have: this.roster?.version ?? 0 });
  }

  #onResync(/** @type {any} */ b) {
    let roster;
    try {
      roster = verifyRoster(b.roster, this.o.inviteKey, null, b.chain ?? this.chain);
    } catch {
      return;
    }
    if (!this.admitted || roster.version <= this.roster.version) return;
    if (b.chain) this.chain = b.chain;
    const oldHost = this.host;
    this.host = this.#accept(b.roster, roster);
    const aad = commitAad(this.o.meetingId, roster.epoch, rosterHash(b.roster));
    try {
      this.#setEpoch(roster.epoch, openSealed(this.me, fromB64(b.eph), fromB64(b.box), aad));
    } catch {
      return;
    }
    this.behindSince = 0;
    if (b.plan) this.#applyPlan(b.plan);
    if (this.host !== oldHost) this.#onHostChanged(this.host, oldHost, 'handback');
  }

  #rejoin(/** @type {any} */ bootstrap) {
    this.#stopTimers();
    this.admitted = false;
    this.plan = null;
    this.#move('rejoining');
    this.join(bootstrap, JOIN_RETRY_MS);
  }

  // ---- plans and the tree

  #onPlan(/** @type {any} */ b) {
    if (b.plan) this.#applyPlan(b.plan);
    else if (b.pd && this.plan) {
      const next = applyPlanDelta(this.plan, b.pd);
      if (next) this.#applyPlan(next);
      else if (b.pd.version > this.plan.version) this.#requestResync();
    }
  }

  #applyPlan(/** @type {any} */ plan) {
    if (!plan || (this.plan && plan.version <= this.plan.version)) return;
    const before = this.effectiveParent();
    const oldChildren = new Set(this.children());
    this.plan = plan;
    this.rootOverride = false;
    const planned = Object.hasOwn(plan.parent, this.me.id) ? plan.parent[this.me.id] : null;
    if (planned && this.dead.has(planned) && this.members.has(planned) && planned !== this.tempParent) {
      this.dead.delete(planned);
    }
    if (!(planned && this.dead.has(planned))) this.tempParent = null;
    for (const id of this.tempChildren) {
      const parent = plan.parent[id];
      if (!this.members.has(id) || parent === this.me.id || (parent && !this.dead.has(parent))) {
        this.tempChildren.delete(id);
      }
    }
    const now = this.clock.now();
    for (const child of this.children()) {
      if (!oldChildren.has(child)) {
        this.heard.set(child, now);
        this.dead.delete(child);
      }
    }
    if (plan.kind === 'mesh') {
      for (const id of Object.keys(plan.depth)) if (id > this.me.id) this.#link(id);
    } else {
      const parent = this.effectiveParent();
      for (const backup of this.#standbys()) if (!this.dead.has(backup)) this.#link(backup);
      if (parent && parent !== before) {
        this.heard.set(parent, now);
        this.#write(parent, Uint8Array.of(F_ATTACH));
      }
    }
    this.#emit({ type: 'plan', version: plan.version, role: this.role() });
  }

  #standbys() {
    const plan = this.plan;
    if (!plan || plan.kind !== 'tree') return [];
    const list = [];
    if (Object.hasOwn(plan.backup, this.me.id)) list.push(plan.backup[this.me.id]);
    if (plan.backups && Object.hasOwn(plan.backups, this.me.id)) list.push(...plan.backups[this.me.id]);
    return list;
  }

  #onAttach(/** @type {any} */ link) {
    if (!this.admitted || !this.plan || this.plan.kind !== 'tree') return;
    this.dead.delete(link.peer);
    if (!childrenOf(this.plan, this.me.id).includes(link.peer)) this.tempChildren.add(link.peer);
    link.send(Uint8Array.of(F_HEARTBEAT));
  }

  #heartbeat() {
    const frame = new Uint8Array(9);
    frame[0] = F_HEARTBEAT;
    const view = new DataView(frame.buffer);
    view.setUint32(1, this.roster?.version ?? 0);
    view.setUint32(5, this.plan?.version ?? 0);
    return frame;
  }

  #onHeartbeat(/** @type {any} */ link, /** @type {any} */ bytes) {
    if (!this.admitted || bytes.length < 9) return;
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const [rv, pv] = [view.getUint32(1), view.getUint32(5)];
    const planned = this.plan?.parent?.[link.peer];
    const standbyOf =
      this.plan?.backup?.[link.peer] === this.me.id || this.plan?.backups?.[link.peer]?.includes(this.me.id);
    if (standbyOf && planned !== this.me.id) link.send(this.#heartbeat());
    const behind = rv > (this.roster?.version ?? 0) || pv > (this.plan?.version ?? 0);
    const now = this.clock.now();
    if (behind && !this.behindSince) this.behindSince = now;
    if (behind && now - this.lastCatchup >= CATCHUP_EVERY_MS) {
      this.lastCatchup = now;
      const ask = JSON.stringify({ rv: this.roster?.version ?? 0, pv: this.plan?.version ?? 0, c: 1 });
      link.send(Uint8Array.of(F_FETCH, ...utf8(ask)));
    }
    if (!behind && rv === this.roster?.version) this.behindSince = 0;
  }

  #keepForReplay(/** @type {any} */ b, /** @type {any} */ frame) {
    const [store, version] =
      b.k === 'roster'
        ? [this.replay.roster, b.delta.version]
        : b.k === 'plan'
          ? [this.replay.plan, b.pd?.version ?? b.plan?.version]
          : [];
    if (!store) return;
    store.set(version, frame);
    while (store.size > REPLAY_KEPT) store.delete(Math.min(...store.keys()));
  }

  #onFetch(/** @type {any} */ link, /** @type {any} */ bytes) {
    if (!this.admitted) return;
    const ask = parseFetch(bytes.subarray(1));
    if (ask.c !== 1) return;
    const now = this.clock.now();
    const times = (this.replayRate.get(link.peer) ?? []).filter((/** @type {any} */ at) => now - at < 1000);
    if (times.length >= REPLAY_PER_S) return;
    times.push(now);
    this.replayRate.set(link.peer, times);
    const above = (/** @type {any} */ store, /** @type {any} */ floor) =>
      [...store.keys()]
        .filter((v) => v > floor)
        .sort((x, y) => x - y)
        .map((v) => store.get(v));
    for (const frame of [...above(this.replay.roster, ask.rv), ...above(this.replay.plan, ask.pv)]) link.send(frame);
  }

  #startTimers() {
    this.#every(this.o.heartbeatMs, () => this.#tick(), 'tick');
    this.#every(PARENT_WATCH_MS, () => this.#watchParent(), 'watch');
  }

  #tick() {
    if (!this.admitted) return;
    const now = this.clock.now();
    const beat = this.#heartbeat();
    const targets = new Set(this.routeNeighbours());
    for (const standby of this.#standbys()) if (this.links.has(standby)) targets.add(standby);
    for (const peer of targets) this.#write(peer, beat);
    if (this.behindSince && now - this.behindSince > BEHIND_RESYNC_MS) {
      this.behindSince = now;
      this.lastResync = -Infinity;
      this.#requestResync();
    }
    if (!this.isHost()) this.#watchHost(now);
    const parent = this.effectiveParent();
    if (parent && !this.links.has(parent) && !this.dead.has(parent)) {
      this.#write(parent, Uint8Array.of(F_ATTACH));
    }
    const silent = (/** @type {any} */ peer, /** @type {any} */ limit) => now - (this.heard.get(peer) ?? now) > limit;
    if (!this.plan || this.plan.kind === 'mesh') {
      for (const peer of this.links.keys()) {
        if (this.members.has(peer) && !this.dead.has(peer) && silent(peer, 3 * this.o.timeoutMs)) {
          this.dead.add(peer);
          this.#reportLost(peer);
        }
      }
    } else {
      for (const child of this.children()) {
        if (!silent(child, 2 * this.o.timeoutMs)) continue;
        this.dead.add(child);
        this.tempChildren.delete(child);
        if (this.plan.parent[child] === this.me.id) this.#reportLost(child);
      }
    }
  }

  #reportLost(/** @type {any} */ peer) {
    if (this.isHost()) this.#hostSuspect(peer);
    else if (peer !== this.host) this.#sendTo(this.host, { k: 'peer-lost', peer });
  }

  #watchParent() {
    if (!this.admitted) return;
    const parent = this.effectiveParent();
    const now = this.clock.now();
    if (this.pendingAttach) this.#checkAttach(now);
    else if (parent && now - (this.heard.get(parent) ?? now) > this.o.timeoutMs) this.#failover(parent);
  }

  #failover(/** @type {any} */ deadParent) {
    if (!this.plan || this.plan.kind !== 'tree') return;
    this.dead.add(deadParent);
    const now = this.clock.now();
    const decision = this.o.core.failover({
      plan: this.plan,
      me: this.me.id,
      deadParent,
      host: this.host,
      dead: this.dead,
      members: new Set(this.members.keys()),
      linked: new Map([...this.links.keys()].map((id) => [id, this.heard.get(id) ?? 0])),
      now,
    });
    if (decision.kind === 'root') {
      this.rootOverride = true;
      this.tempParent = null;
      this.#emit({ type: 'failover', dead: deadParent, to: this.me.id, at: now });
    } else if (decision.kind === 'attach') {
      if (decision.hedge) this.#write(decision.hedge, Uint8Array.of(F_ATTACH));
      this.tempParent = decision.target;
      this.heard.set(decision.target, now);
      this.#write(decision.target, Uint8Array.of(F_ATTACH));
      this.pendingAttach = { to: decision.target, at: now, hedge: decision.hedge, cold: decision.cold };
      this.#emit({ type: 'failover', dead: deadParent, to: decision.target, at: now });
    } else return;
    this.#reportLost(deadParent);
  }

  #checkAttach(/** @type {any} */ now) {
    const attach = this.pendingAttach;
    if (!attach) return;
    const heard = this.heard.get(attach.to) ?? 0;
    if (heard > attach.at) {
      this.pendingAttach = null;
      return;
    }
    const rtt = this.o.metrics?.rttMs ?? 0;
    if (now - attach.at < Math.max(ATTACH_TIMEOUT_MS, 3 * rtt) + (attach.cold ? 4 * rtt : 0)) return;
    this.pendingAttach = null;
    const hedge = attach.hedge;
    if (hedge && !this.dead.has(hedge) && (this.heard.get(hedge) ?? 0) > attach.at) {
      this.dead.add(attach.to);
      this.tempParent = hedge;
      this.#emit({ type: 'failover', dead: attach.to, to: hedge, at: now });
      this.#reportLost(attach.to);
    } else {
      this.#failover(attach.to);
    }
  }

  // ---- media

  /** Whether own video is worth sending: only members who may publish count towards the gallery. */
  shouldSendVideo() {
    if (!this.canPublish()) return false;
    const main = this.speakers.main;
    if (!main) {
      const mode = this.roster?.mode;
      const publishers = (this.roster?.members ?? []).filter(
        (/** @type {any} */ m) => mode !== 'webinar' || m.role !== 'attendee',
      );
      return publishers.length <= MAX_VIDEO;
    }
    return main === this.me.id || this.speakers.video.includes(this.me.id);
  }

  /**
   * Encrypts, signs and sends one frame of own media.
   * @param {number} kind @param {number} layer @param {Uint8Array} payload
   * @param {{audioLevel?: number, wireSize?: number}} [extra]
   */
  sendMedia(kind, layer, payload, { audioLevel = 0, wireSize } = {}) {
    const mine = this.mine();
    if (this.o.nativeMedia || this.epoch < 0 || !mine || !this.canPublish() || !this.admitted) return;
    const level = Math.max(0, Math.min(127, Math.round(audioLevel)));
    const signMedia = this.o.signMedia !== false;
    const kindByte = kind | (signMedia ? FLAG_SIGNED : 0);
    const head = { kindByte, layer, level, src: this.me.id };
    const frame = this.sframe.encrypt(mine.index, payload, mediaMeta(head));
    const size = (wireSize ?? frame.length + 30) + (signMedia ? 64 : 0);
    let packet = buildMediaPacket({ ...head, hops: 0, wireSize: size, sentAt: this.clock.now(), frame });
    if (signMedia) packet = Uint8Array.from([...packet, ...sign(this.me, signedPart(packet, false))]);
    this.#forwardMedia(packet, this.me.id, kind, null);
  }

  #onMedia(/** @type {any} */ link, /** @type {any} */ bytes) {
    if (!this.admitted) return;
    const h = parseMediaHeader(bytes);
    const member = this.members.get(h.src);
    if (!member || h.src === this.me.id || h.hops > MAX_HOPS || h.kind > 3) return;
    // Nothing in the header is acted on before the frame is authenticated.
    if (h.signed) {
      if (!h.signature || !verify(fromB64(member.sigPub), signedPart(bytes), h.signature)) return;
    } else if (this.o.signMedia !== false) return;
    const { senderIndex, ctr } = frameIds(h.frame);
    if (senderIndex !== member.index) return;
    if (this.roster.mode === 'webinar' && member.role === 'attendee') return;
    /** @type {Uint8Array} */
    let payload = new Uint8Array(0);
    if (!h.signed || this.o.decryptMedia !== false) {
      try {
        payload = this.sframe.decrypt(h.frame, mediaMeta(h)).payload;
      } catch (error) {
        const text = String(/** @type {Error} */ (error).message);
        if (!h.signed) return;
        if (text !== 'replay' && text !== 'unknown epoch for kid')
          this.#emit({ type: 'decrypt-error', src: h.src, error: text });
      }
    }
    const window = this.mediaSeen.get(h.src) ?? new SeenWindow();
    this.mediaSeen.set(h.src, window);
    if (!window.accept(senderIndex, ctr)) return;
    const latencyMs = this.clock.now() - h.sentAt;
    const m = { src: h.src, kind: h.kind, layer: h.layer, hops: h.hops + 1, latencyMs, payload, wireSize: h.wireSize };
    this.#emit({ type: 'media', m });
    const copy = bytes.slice();
    copy[3] = Math.min(255, h.hops + 1);
    this.#forwardMedia(copy, h.src, h.kind, link.peer);
  }

  /** Own media goes to every neighbour; relayed media goes down the tree, and up only when a child sent it. */
  #forwardMedia(/** @type {any} */ packet, /** @type {any} */ src, /** @type {any} */ kind, /** @type {any} */ from) {
    this.o.mediaTap?.(packet);
    const own = src === this.me.id;
    if (!this.plan || this.plan.kind === 'mesh') {
      if (!own) return;
      for (const peer of this.routeNeighbours()) this.#sendMediaTo(peer, packet);
      return;
    }
    const parent = this.effectiveParent();
    const children = this.children();
    const fromChild = from !== null && children.includes(from);
    for (const child of children) if (child !== from && child !== src) this.#sendMediaTo(child, packet);
    if (parent && parent !== from && parent !== src && (own || fromChild)) this.#sendMediaTo(parent, packet);
    void kind;
  }

  #sendMediaTo(/** @type {any} */ peer, /** @type {any} */ packet) {
    const link = this.links.get(peer);
    if (!link) return;
    this.stats.sentMediaBytes += packet.length;
    link.send(packet);
  }

  /** Per-sender keys for the engine's media path; the epoch secret itself never leaves the session. */
  mediaKeys() {
    const secret = this.secrets.get(this.epoch);
    const mine = this.mine();
    if (!secret || !mine) return null;
    const key = (/** @type {any} */ m) => ({
      baseKey: senderBaseKey(secret, m.index),
      kid: makeKid(m.index, this.epoch),
    });
    return {
      epoch: this.epoch,
      tx: key(mine),
      rx: this.roster.members
        .filter((/** @type {any} */ m) => m.id !== this.me.id)
        .map((/** @type {any} */ m) => ({ id: m.id, ...key(m) })),
    };
  }

  /** For each kept epoch, the base keys of the publishers on the stage, so that edge viewers see only the stage. */
  viewerKeys() {
    if (!this.roster) return [];
    const stage = stagePublishers(this.roster);
    return [...this.secrets]
      .sort(([a], [b]) => a - b)
      .map(([e, secret]) => ({ e, k: stage.map(([, index]) => [index, senderBaseKey(secret, index)]) }));
  }

  stageChain = () => this.chain;

  /** Up to n distinct random members other than this one, those in skip and the dead. */
  coreSample(/** @type {any} */ n, skip = new Set()) {
    const ids = this.memberIds().filter((id) => id !== this.me.id && !skip.has(id) && !this.dead.has(id));
    const picked = new Set();
    for (let draw = 0; draw < 4 * n && picked.size < Math.min(n, ids.length); draw++) {
      picked.add(ids[Math.floor(Math.random() * ids.length)]);
    }
    return [...picked];
  }

  // ---- watching the host, takeover

  #watchHost(/** @type {any} */ now) {
    const allowed = this.o.hostDeadMs;
    const gap = now - this.hostHeard;
    if (gap <= allowed) return;
    if (!this.hostLostAt) {
      this.hostLostAt = now;
      this.#emit({ type: 'host-lost', host: this.host, at: now });
    }
    const last = this.chain.at(-1);
    if (!last || last.signer !== this.host || !last.s.includes(this.me.id)) return;
    const live = last.s.filter((/** @type {any} */ id) => this.members.has(id) && !this.dead.has(id));
    const place = live.indexOf(this.me.id);
    if (place >= 0 && gap >= allowed + place * this.o.hostStaggerMs) this.#takeover();
  }

  #takeover() {
    const old = this.host;
    this.#hostContext();
    const members = this.roster.members
      .filter((/** @type {any} */ m) => m.id !== old)
      .map((/** @type {any} */ m) =>
        m.id === this.me.id ? { ...m, role: 'host' } : m.role === 'host' ? { ...m, role: 'cohost' } : m,
      );
    this.host = this.me.id;
    this.#commitRoster({ members, removed: [old], added: [], forceCert: true, reason: 'takeover', oldHost: old });
    this.#noteLostHost(old);
    this.#startHostTimers();
  }

  // ---- host duties

  #hostContext() {
    this.hc = {
      lobby: new Map(),
      pending: new Map(),
      leaves: new Set(),
      silent: new Set(),
      metrics: this.hc?.metrics ?? new Map(),
      sess: this.hc?.sess ?? new Map(),
      suspects: new Map(),
      held: 0,
      removedByHost: this.hc?.removedByHost ?? new Set(),
      lost: new Map(),
      lostHosts: this.hc?.lostHosts ?? [],
      probeTurn: 0,
      probedRival: new Map(),
      handback: false,
      certDirty: false,
      lastCommit: -Infinity,
      batch: null,
      timers: false,
    };
    for (const [id, metrics] of this.heldMetrics) if (!this.hc.metrics.has(id)) this.hc.metrics.set(id, metrics);
    this.heldMetrics.clear();
    this.hc.metrics.set(this.me.id, this.o.metrics);
  }

  #startHostTimers() {
    if (this.hc.timers) return;
    this.hc.timers = true;
    this.#every(1000, () => this.isHost() && this.broadcast({ k: 'alive' }), 'alive');
    this.#every(PROBE_MS, () => this.isHost() && this.#probeLost(), 'probe');
    const rebalance = this.o.host?.rebalanceMs ?? 5000;
    if (rebalance > 0) this.#every(rebalance, () => this.isHost() && this.#rebalance(), 'rebalance');
  }

  #planInput() {
    const weights = {};
    return {
      members: this.memberIds(),
      metrics: Object.fromEntries([...this.hc.metrics].filter(([id]) => this.members.has(id))),
      prev: this.plan,
      exclude: [...this.hc.suspects.keys()],
      weights,
      opts: { ...PLAN_OPTS[this.roster.mode === 'webinar' ? 'webinar' : 'meeting'], ...(this.o.planOpts ?? {}) },
    };
  }

  #hostOnJoinReq(/** @type {any} */ from, /** @type {any} */ b, /** @type {any} */ via) {
    const hc = this.hc;
    if (idFromSigPub(fromB64(b.sigPub)) !== from) return;
    const entry = { name: b.name, sigPub: b.sigPub, dhPub: b.dhPub, via, metrics: b.metrics, sess: b.sess ?? '' };
    const ban = this.roster.mod?.ban ?? [];
    if (hc.removedByHost.has(from) || ban.includes(from)) {
      this.#deny(from, 'removed by host', via);
      return;
    }
    if (this.members.has(from)) {
      if ((hc.sess.get(from) ?? '') !== entry.sess) {
        hc.leaves.add(from);
        hc.pending.set(from, entry);
        this.#hostSchedule();
      } else {
        this.#sendAdmit(from, this.#commitFor([from], this.roster.epoch, this.roster.epoch));
      }
      return;
    }
    if (hc.pending.has(from)) return;
    if (this.roster.mod?.lock && from !== this.inviteId) {
      this.#deny(from, 'locked', via);
      return;
    }
    if (!hc.lobby.has(from) && hc.lobby.size >= LOBBY_MAX) return;
    hc.lobby.set(from, entry);
    const open = this.roster.mod ? !this.roster.mod.wait : this.o.host?.autoAdmit;
    if (from === this.inviteId || open || this.o.host?.autoAdmit) this.admit(from);
    else this.#emit({ type: 'lobby', waiting: this.lobby() });
  }

  lobby = () => [...(this.hc?.lobby ?? new Map())].map(([id, entry]) => ({ id, name: entry.name }));

  admit(/** @type {any} */ id) {
    if (!this.isHost() || !this.hc.lobby.has(id)) return;
    const entry = this.hc.lobby.get(id);
    this.hc.lobby.delete(id);
    this.hc.pending.set(id, entry);
    if (entry.metrics) this.hc.metrics.set(id, clampMetrics(entry.metrics));
    this.#hostSchedule();
  }

  deny(/** @type {any} */ id, reason = 'denied') {
    if (!this.isHost() || !this.hc.lobby.has(id)) return;
    const entry = this.hc.lobby.get(id);
    this.hc.lobby.delete(id);
    this.#deny(id, reason, entry.via);
  }

  #deny(/** @type {any} */ id, /** @type {any} */ reason, /** @type {any} */ via) {
    const body = { k: 'join-deny', reason, ...(this.me.id !== this.inviteId ? { chain: this.chain } : {}) };
    this.#sendTo(via && !this.links.has(id) ? via : id, body, { to: id, ...(via ? { via } : {}) });
  }

  /** Removes a member for good: it is told, banned in the signed roster and removed with a new epoch. */
  hostCmd(/** @type {any} */ target, /** @type {any} */ cmd) {
    if (!this.isHost() || !this.members.has(target) || target === this.me.id) return;
    if (cmd !== 'remove') {
      this.broadcast({ k: 'host-cmd', target, cmd });
      return;
    }
    this.#sendTo(target, { k: 'host-cmd', target, cmd });
    this.hc.removedByHost.add(target);
    this.hc.banned = [...(this.hc.banned ?? this.roster.mod?.ban ?? []), target].slice(-1024);
    this.#queueLeave(target);
  }

  #queueLeave(/** @type {any} */ id) {
    if (!this.members.has(id) || id === this.me.id) return;
    this.hc.leaves.add(id);
    this.#hostSchedule();
  }

  #hostSchedule() {
    const hc = this.hc;
    if (hc.batch) return;
    const batchMs = this.o.host?.batchMs ?? 200;
    const wait = Math.max(0, hc.lastCommit + batchMs - this.clock.now());
    hc.batch = this.#after(wait, () => {
      hc.batch = null;
      if (this.isHost()) this.#hostCommit();
    });
  }

  #hostCommit() {
    const hc = this.hc;
    if (hc.suspects.size && hc.held && this.clock.now() - hc.held < EVICT_HOLD_MS && !hc.pending.size) {
      this.#after(100, () => this.#hostSchedule());
      return;
    }
    const joins = [...hc.pending].slice(0, ADMIT_PER_COMMIT);
    for (const [id] of joins) hc.pending.delete(id);
    if (hc.pending.size) this.#hostSchedule();
    const leaves = [...hc.leaves].filter((id) => this.members.has(id) && id !== this.me.id);
    hc.leaves.clear();
    hc.held = 0;
    const handback = hc.handback;
    hc.handback = false;
    if (!joins.length && !leaves.length && !handback && !hc.certDirty && !hc.banned) return;
    const gone = new Set(leaves);
    let members = this.roster.members.filter((/** @type {any} */ m) => !gone.has(m.id));
    if (handback) {
      members = members.map((/** @type {any} */ m) =>
        m.id === this.inviteId ? { ...m, role: 'host' } : m.id === this.me.id ? { ...m, role: 'cohost' } : m,
      );
    }
    let nextIndex = this.roster.nextIndex;
    const added = [];
    for (const [id, entry] of joins) {
      if (members.some((/** @type {any} */ m) => m.id === id)) continue;
      const role = id === this.inviteId ? 'cohost' : 'attendee';
      const member = { id, name: entry.name, sigPub: entry.sigPub, dhPub: entry.dhPub, index: nextIndex++, role };
      members.push(member);
      added.push(id);
      hc.sess.set(id, entry.sess);
    }
    for (const id of leaves) hc.metrics.delete(id);
    if (this.me.id !== this.inviteId && added.includes(this.inviteId)) {
      hc.handback = true;
      this.#after(0, () => this.#hostSchedule());
    }
    this.#commitRoster({ members, removed: leaves, added, nextIndex, handback });
  }

  /** A commit's boxes: the new epoch secret sealed to each recipient, bound to the new roster. */
  /**
   * @param {string[]} recipients @param {number} epoch @param {number} prevEpoch @param {any} [secret]
   * @param {any} [signed] @param {Uint8Array} [wrapped]
   */
  #commitFor(recipients, epoch, prevEpoch, secret = this.secrets.get(epoch), signed = this.signed, wrapped) {
    const aad = commitAad(this.o.meetingId, epoch, rosterHash(signed));
    const targets = recipients.map((/** @type {any} */ id) => ({
      id,
      dhPub: fromB64(this.members.get(id)?.dhPub ?? ''),
    }));
    const { eph, boxes } = sealToMany(targets, secret, aad);
    /** @type {Record<string, any>} */
    const commit = {
      epoch,
      prevEpoch,
      eph: toB64(eph),
      boxes: Object.fromEntries(Object.entries(boxes).map(([id, box]) => [id, toB64(box)])),
    };
    if (wrapped)
      commit.wrapped = toB64(
        aeadSeal(commitKey(/** @type {Uint8Array} */ (this.secrets.get(prevEpoch))), wrapped, aad),
      );
    return commit;
  }

  /** @param {any} change */
  #commitRoster({
    members,
    removed,
    added,
    nextIndex = this.roster.nextIndex,
    handback = false,
    forceCert,
    reason,
    oldHost,
  }) {
    const hc = this.hc;
    const prevSigned = this.signed;
    const prevRoster = this.roster;
    const prevEpoch = this.epoch;
    const epoch = prevEpoch + 1;
    const ban = hc.banned ?? prevRoster.mod?.ban;
    hc.banned = null;
    const mod = { ...(prevRoster.mod ?? { lock: false, wait: false }), ...(ban?.length ? { ban } : {}) };
    const roster = {
      meetingId: this.o.meetingId,
      version: prevRoster.version + 1,
      epoch,
      mode: prevRoster.mode,
      prevHash: toHex(rosterHash(prevSigned)),
      nextIndex,
      members,
      mod,
    };
    const signed = signRoster(this.me, roster);
    const commitSecret = freshSecret();
    const secret = nextEpochSecret(/** @type {Uint8Array} */ (this.secrets.get(prevEpoch)), commitSecret);
    this.#accept(signed, JSON.parse(signed.body));
    // A removal seals the new secret to everyone left; a join seals it to the newcomers and wraps the commit
    // secret for those who already hold the current epoch.
    const removal = removed.length > 0;
    const others = members.map((/** @type {any} */ m) => m.id).filter((/** @type {any} */ id) => id !== this.me.id);
    const commit = this.#commitFor(
      removal ? others : added,
      epoch,
      prevEpoch,
      secret,
      signed,
      removal ? undefined : commitSecret,
    );
    this.#setEpoch(epoch, secret);
    hc.lastCommit = this.clock.now();
    /** @type {Record<string, any>} */
    const body = {
      k: 'roster',
      delta: makeDelta(prevRoster, roster, prevSigned),
      sig: signed.sig,
      signer: signed.signer,
    };
    body.commit = commit;
    body.delta = makeDelta(prevRoster, this.roster, prevSigned);
    if (!handback) {
      const cert = this.#refreshCert(forceCert || hc.certDirty);
      hc.certDirty = false;
      if (cert) body.cert = cert;
    }
    this.stage = signStage(this.me, this.roster);
    body.stage = this.stage;
    // The old neighbours still get the roster while the plan moves.
    const oldTargets = this.floodTargets();
    const prevPlan = this.plan;
    let plan;
    if (reason === 'takeover' && prevPlan) plan = this.o.core.removeFromPlan(prevPlan, oldHost, this.me.id);
    else plan = this.o.core.plan(this.#planInput());
    const frame = this.#seal(body);
    this.#keepForReplay(body, frame);
    for (const peer of new Set([...oldTargets, ...this.floodTargets()])) this.#write(peer, frame);
    for (const id of removed) if (!this.members.has(id)) this.dead.delete(id);
    if (reason === 'takeover')
      this.#emit({ type: 'host-changed', host: this.me.id, prev: oldHost, at: this.clock.now(), reason });
    if (handback) {
      this.host = this.inviteId;
      this.#emit({
        type: 'host-changed',
        host: this.inviteId,
        prev: this.me.id,
        at: this.clock.now(),
        reason: 'handback',
      });
    }
    for (const id of added) this.#sendAdmit(id, commit, plan);
    this.#floodPlan(plan, prevPlan);
  }

  #sendAdmit(/** @type {any} */ id, /** @type {any} */ commit, plan = this.plan) {
    /** @type {Record<string, any>} */
    const body = { k: 'admit', roster: this.signed, plan: withoutCap(plan), commit, chain: this.chain };
    if (this.stage) body.stage = this.stage;
    const entry = this.hc.lobby.get(id);
    this.#sendTo(id, body, { to: id, ...(entry?.via ? { via: entry.via } : {}) });
  }

  #floodPlan(/** @type {any} */ plan, /** @type {any} */ prevPlan) {
    const oldTargets = this.floodTargets();
    this.#applyPlan(plan);
    const pd = prevPlan ? planDelta(prevPlan, plan) : undefined;
    const bare = withoutCap(plan);
    const planBody = pd ? { k: 'plan', pd } : { k: 'plan', plan: bare };
    const frame = this.#seal(planBody);
    this.#keepForReplay(planBody, frame);
    for (const peer of new Set([...oldTargets, ...this.floodTargets()])) this.#write(peer, frame);
  }

  #computeSucc() {
    const order = (/** @type {any} */ m) =>
      m.id === this.inviteId ? 0 : m.role === 'cohost' ? 1 : m.role === 'panelist' ? 3 : 4;
    return this.roster.members
      .filter((/** @type {any} */ m) => m.id !== this.me.id && !this.dead.has(m.id))
      .sort((/** @type {any} */ a, /** @type {any} */ b) => order(a) - order(b) || a.index - b.index)
      .slice(0, SUCC_MAX)
      .map((/** @type {any} */ m) => ({ id: m.id, sigPub: fromB64(m.sigPub) }));
  }

  #refreshCert(/** @type {any} */ force) {
    const succ = this.#computeSucc();
    const last = this.chain.at(-1);
    const same = last?.signer === this.me.id && last.s.join() === succ.map((/** @type {any} */ s) => s.id).join();
    if (same && !force) return null;
    const cert = signCert(this.me, this.o.meetingId, this.roster.version, succ);
    this.chain = extendChain(this.chain, cert);
    return cert;
  }

  #rebalance() {
    if (this.hc.suspects.size || this.hc.pending.size || this.hc.leaves.size) return;
    const plan = this.o.core.plan(this.#planInput());
    const shape = (/** @type {any} */ one) => JSON.stringify({ ...withoutCap(one), version: 0 });
    if (shape(plan) !== shape(this.plan)) {
      this.#refreshCertIfNeeded();
      this.#floodPlan(plan, this.plan);
    }
  }

  #refreshCertIfNeeded() {
    const succ = this.#computeSucc()
      .map((/** @type {any} */ s) => s.id)
      .join();
    if (this.chain.at(-1)?.s.join() !== succ) {
      this.hc.certDirty = true;
      this.#hostSchedule();
    }
  }

  #hostOnResync(/** @type {any} */ from) {
    if (!this.members.has(from)) return;
    const commit = this.#commitFor([from], this.epoch, this.epoch);
    const plan = withoutCap(this.plan);
    this.#sendTo(from, {
      k: 'resync',
      roster: this.signed,
      ...(this.plan ? { plan } : {}),
      eph: commit.eph,
      box: commit.boxes[from],
      chain: this.chain,
    });
  }

  #hostSuspect(/** @type {any} */ id) {
    const hc = this.hc;
    if (hc.suspects.has(id) || !this.members.has(id) || id === this.me.id) return;
    const nonce = 2 ** 30 + Math.floor(Math.random() * 2 ** 30);
    hc.suspects.set(id, nonce);
    this.#sendTo(id, { k: 'ping', nonce });
    const confirm = this.o.host?.evictConfirmMs ?? 1200;
    this.#after(confirm / 2, () => {
      if (this.isHost() && hc.suspects.get(id) === nonce) this.#sendTo(id, { k: 'ping', nonce });
    });
    this.#after(confirm, () => {
      if (!this.isHost() || hc.suspects.get(id) !== nonce) return;
      hc.suspects.delete(id);
      hc.silent.add(id);
      if (!hc.held) hc.held = this.clock.now();
      this.#noteLost(id);
      this.#queueLeave(id);
    });
  }

  // ---- partition merge

  #noteLost(/** @type {any} */ id) {
    const lost = this.hc.lost;
    lost.set(id, this.clock.now());
    while (lost.size > LOST_MAX) lost.delete(lost.keys().next().value);
  }

  #noteLostHost(/** @type {any} */ id) {
    const hosts = this.hc.lostHosts.filter((/** @type {any} */ one) => one.id !== id);
    hosts.push({ id, next: this.clock.now() + LOST_HOST_GAP_MS, gap: LOST_HOST_GAP_MS });
    this.hc.lostHosts = hosts.slice(-LOST_HOSTS_MAX);
  }

  #probeBody() {
    return { k: 'probe', sigPub: toB64(this.me.sigPub), chain: this.chain };
  }

  #probeLost() {
    const hc = this.hc;
    const now = this.clock.now();
    for (const [id, at] of hc.lost) if (this.members.has(id) || now - at > LOST_TTL_MS) hc.lost.delete(id);
    const lost = [...hc.lost.keys()];
    if (lost.length) {
      const id = lost[hc.probeTurn++ % lost.length];
      this.#sendTo(id, this.#probeBody());
      return;
    }
    const due = hc.lostHosts.find((/** @type {any} */ one) => one.next <= now && !this.members.has(one.id));
    if (!due) return;
    due.gap = Math.min(due.gap * 2, LOST_HOST_MAX_GAP_MS);
    due.next = now + due.gap;
    const stale = this.links.get(due.id);
    if (stale) {
      this.links.delete(due.id);
      stale.close();
    }
    this.#sendTo(due.id, this.#probeBody());
  }

  #rivalChain(/** @type {any} */ chain) {
    try {
      return { view: verifyChain(chain, this.o.meetingId, this.o.inviteKey), chain };
    } catch {
      return null;
    }
  }

  #onProbe(/** @type {any} */ from, /** @type {any} */ b) {
    if (!b.chain?.length || !this.#rivalChain(b.chain)) return;
    this.#sendTo(from, { k: 'probe-ack', sigPub: toB64(this.me.sigPub), host: this.host, chain: this.chain });
    if (this.isHost() && b.chain.at(-1).signer === from) this.#considerRival(from, b.chain);
  }

  #onProbeAck(/** @type {any} */ from, /** @type {any} */ b) {
    if (!this.isHost() || b.host === this.me.id) return;
    const rival = this.#rivalChain(b.chain);
    if (!rival || b.chain.at(-1).signer !== b.host) return;
    if (from === b.host) {
      this.#considerRival(b.host, b.chain);
      return;
    }
    const now = this.clock.now();
    if (now - (this.hc.probedRival.get(b.host) ?? -Infinity) < PROBE_MS) return;
    this.hc.probedRival.set(b.host, now);
    this.#sendTo(b.host, this.#probeBody());
  }

  #considerRival(/** @type {any} */ rival, /** @type {any} */ chain) {
    if (compareChains(this.chain, chain) <= 0) return;
    this.broadcast({ k: 'merge', host: rival });
    this.#mergeInto(rival);
  }

  /** @param {string} winner */
  #mergeInto(winner) {
    this.#emit({ type: 'rejoining' });
    this.#stopTimers();
    this.admitted = false;
    this.#move('rejoining');
    this.plan = null;
    this.dead.clear();
    this.tempParent = null;
    this.tempChildren.clear();
    this.pendingAttach = null;
    this.hc = null;
    this.signed = null;
    this.roster = null;
    this.members = new Map();
    this.chain = [];
    this.sframe.wipe();
    for (const secret of this.secrets.values()) secret.fill(0);
    this.secrets.clear();
    this.epoch = -1;
    this.host = winner;
    this.join(winner, JOIN_RETRY_MS);
  }
}

/** A plan as it travels: the capacities that steady the next election stay with the host. */
function withoutCap(/** @type {any} */ plan) {
  if (!plan) return plan;
  const bare = { ...plan };
  delete bare.cap;
  return bare;
}

/** Reported metrics, clamped to what a member may claim. */
function clampMetrics(/** @type {any} */ m) {
  return {
    ...m,
    uploadKbps: Math.min(m.uploadKbps ?? 0, 100_000),
    downloadKbps: Math.min(m.downloadKbps ?? 0, 1_000_000),
    rttMs: Math.max(m.rttMs ?? 1, 1),
  };
}
