// One participant's view of a call core: signed control messages, admission, the roster with its epochs, the
// host's commits, succession, partition merge, and its place in the forwarding tree with failover. It does no I/O
// of its own: it is handed a clock, a way to open links, and the links that others open, so the same code runs
// on the engine's peer links and on simulated ones.

import { toB64 } from '../call/bytes.js';
import { idFromSigPub, sign } from '../call/identity.js';
import { freshSecret, safetyCode, senderBaseKey } from '../call/keys.js';
import { rosterHash, signCert, signRoster, signStage, stagePublishers } from '../call/roster.js';
import { makeKid, SFrameContext } from '../call/sframe.js';
import { DEFAULT_MEMBER, emptyState } from '../call/wire.js';
import {
  adopt,
  after,
  handleLocal,
  linkTo,
  memberRecord,
  move,
  seal,
  sendTo,
  stopTimers,
  terminal,
  write,
} from './control.js';
import { accept, setEpoch } from './epochs.js';
import { clampMetrics, denyJoin, hostContext, hostSchedule, planInput, queueLeave, startHostTimers } from './host.js';
import { MAX_VIDEO } from './layers.js';
import { EPOCHS_KEPT, HELD_RETRY_MAX_MS, JOIN_RETRY_MAX_MS, JOIN_RETRY_MS, STAGE_INVITES_MAX } from './limits.js';
import { buildMediaPacket, FLAG_LEVEL_INSIDE, FLAG_SIGNED, hideLevel, KINDS, mediaMeta, signedPart } from './media.js';
import { sealChat } from './chat.js';
import { closeBreakouts, openBreakouts } from './breakouts.js';
import { realClock } from './link.js';
import { ControlPacer } from './pacing.js';
import { childrenOf, tsCore } from './plan.js';
import { applyPlan, forwardMedia, publishTarget, startTimers } from './tree.js';
import { demandState, mediaPeers, receivingMainLayer, subscribe } from './demand.js';

export {
  SEEN_MAX,
  EPOCHS_KEPT,
  MAX_SKEW_MS,
  NONMEMBER_WIRE_MAX,
  NONMEMBER_RATE_PER_S,
  PROBE_WIRE_MAX,
  JOIN_RETRY_MS,
  JOIN_RETRY_MAX_MS,
  LOBBY_MAX,
  OVERFLOW_AT,
  PROBE_MS,
  LOST_MAX,
  LOST_TTL_MS,
  LOST_HOST_GAP_MS,
  LOST_HOST_MAX_GAP_MS,
  LOST_HOSTS_MAX,
  EVICT_HOLD_MS,
  PARENT_WATCH_MS,
  ATTACH_TIMEOUT_MS,
  ADMIT_PER_COMMIT,
} from './limits.js';
export { framedLink, MAX_FRAME, realClock } from './link.js';
export { setIntern } from './intern.js';

/**
 * A link as the session drives it, by setting its `receive` and `closed`. A transport may hand over a
 * `PeerLink` (link.js) instead, which the session drives through its callbacks.
 * @typedef {{peer: string, send: (bytes: Uint8Array) => void, close: () => void,
 *   receive?: (bytes: Uint8Array) => void, closed?: () => void}} Link
 * @typedef {Link | import('./link.js').PeerLink} AnyLink
 * @typedef {{now: () => number, setTimeout: (fn: () => void, ms: number) => any, clearTimeout: (timer: any) => void}} Clock
 */

export class CallSession {
  /**
   * @param {{identity: import('../call/identity.js').Identity, name: string, meetingId: string,
   *   inviteKey: Uint8Array, metrics: any, clock?: Clock, connect: (peer: string) => AnyLink | null,
   *   onEvent?: (event: object) => void, host?: {mode?: string, autoAdmit?: boolean, rebalanceMs?: number,
   *   batchMs?: number, evictConfirmMs?: number, overflowAt?: number}, core?: typeof tsCore, heartbeatMs?: number, timeoutMs?: number,
   *   fastTimeoutMs?: number, handoverGraceMs?: number, hostDeadMs?: number, hostStaggerMs?: number, controlShare?: number, sendSwitchMs?: number, directJoin?: boolean, planOpts?: object, planWeights?: Record<string, number>, nativeMedia?: boolean,
   *   signMedia?: boolean, decryptMedia?: boolean, hideSpeaking?: boolean, mediaTap?: (packet: Uint8Array) => void}} options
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
    this.clock = options.clock ?? realClock;
    this.phase = 'idle';
    this.admitted = false;
    /** @type {Map<string, Link>} */
    this.links = new Map();
    /** @type {Map<string, number>} */
    this.heard = new Map();
    /** @type {Set<string>} */
    this.seen = new Set();
    /** @type {Map<string, import('./limits.js').SequenceWindow>} */
    this.windows = new Map();
    this.seq = Math.floor(this.clock.now() * 1000);
    this.sess = toB64(crypto.getRandomValues(new Uint8Array(12)));
    /** @type {any} */
    this.signed = null;
    /** @type {any} */
    this.roster = null;
    /** @type {Map<string, any>} */
    this.members = new Map();
    /** @type {Map<number, Uint8Array>} */
    this.secrets = new Map();
    this.epoch = -1;
    this.sframe = new SFrameContext(EPOCHS_KEPT);
    /** @type {any} */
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
    /** @type {any} */
    this.tempParent = null;
    /** @type {Set<string>} */
    this.tempChildren = new Set();
    /** Temporary children taken beyond capacity: they get sound alone until a plan places them. */
    /** @type {Set<string>} */
    this.audioOnly = new Set();
    /** Children that a new plan moved away, with the time until which they still get what they got. */
    /** @type {Map<string, number>} */
    this.grace = new Map();
    /** @type {any} */
    this.pendingAttach = null;
    this.bootstrap = null;
    /** Joiners whose requests came through this member, which keeps their links open for the answer. */
    /** @type {Map<string, number>} */
    this.joiners = new Map();
    /** Where own media last went straight up, and when. @type {{to: string, at: number} | null} */
    this.lastPublish = null;
    /** The newest rosters and plans by version, for joiners that fetch them. */
    this.history = { roster: new Map(), plan: new Map() };
    /** @type {{link: any, ask: {rv: number, pv: number}, until: number}[]} */
    this.waiting = [];
    /** @type {Map<string, number[]>} */
    this.fetchRate = new Map();
    /** @type {any} */
    this.heldAdmit = null;
    this.behindSince = 0;
    /** Heartbeat ticks so far; warm standbys hear one every few. */
    this.ticks = 0;
    this.lastResync = -Infinity;
    this.joinRate = new Map();
    /** The newest roster and plan frames by version, replayed to a neighbour that fell behind. */
    this.replay = { roster: new Map(), plan: new Map() };
    this.lastCatchup = -Infinity;
    this.replayRate = new Map();
    /** @type {Set<any>} */
    this.timers = new Set();
    /** @type {any} */
    this.hc = null;
    this.stats = { sentBytes: 0, sentMediaBytes: 0, recvBytes: 0, controlSent: 0 };
    /** @type {Map<string, import('./media.js').SeenWindow>} */
    this.mediaSeen = new Map();
    /** When media last came over each link, and the mean gap between its frames. */
    /** @type {Map<string, {at: number, gap: number}>} */
    this.mediaLinks = new Map();
    /** When media of each source last arrived. @type {Map<string, number>} */
    this.mediaFrom = new Map();
    /** @type {Map<string, any>} */
    this.heldMetrics = new Map();
    this.speakers = { main: '', video: /** @type {string[]} */ ([]) };
    /** What the screens show: every member's flags, recording and its permissions, reactions, the lobby. */
    this.state = emptyState();
    this.demand = demandState();
    /** The layers that own video is published in. */
    this.ownMask = 7;
    this.pacer = new ControlPacer({
      clock: this.clock,
      uploadKbps: () => this.o.metrics?.uploadKbps ?? 0,
      controlShare: this.o.controlShare ?? 0,
      linkOf: (peer) => this.links.get(peer),
      sent: (frame) => {
        this.stats.sentBytes += frame.length;
        this.stats.controlSent += 1;
      },
    });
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

  /** My own microphone, camera, hand and screen flags as the others were told them. */
  myState() {
    return { ...DEFAULT_MEMBER, ...this.state.members[this.me.id] };
  }

  // ---- own actions

  /**
   * Changes some of my flags and tells everyone. A webinar attendee may not start a screen share. While the
   * microphone or camera is on, the link that own media goes up on is opened ahead of the first frame.
   * @param {{audio?: boolean, video?: boolean, hand?: boolean, screen?: boolean}} partial
   */
  setMyState(partial) {
    if (terminal(this)) return;
    const now = this.myState();
    /** @type {Record<string, boolean>} */
    const next = { ...now };
    for (const key of /** @type {const} */ (['audio', 'video', 'hand', 'screen'])) {
      if (typeof partial[key] === 'boolean') next[key] = partial[key];
    }
    if (next.screen && !now.screen && this.roster?.mode === 'webinar' && this.mine()?.role === 'attendee') {
      next.screen = false;
    }
    this.broadcast({ k: 'state', s: next });
    const target = next.audio || next.video ? publishTarget(this) : null;
    if (target && linkTo(this, target)) this.lastPublish = { to: target, at: this.clock.now() };
  }

  raiseHand(/** @type {boolean} */ up) {
    this.setMyState({ hand: up });
  }

  /**
   * Sends a reaction. A webinar attendee's goes to the host alone, which tells everyone how many came of each
   * once a second; anyone else's goes to everyone. Says whether it went to the host to be counted.
   */
  react(/** @type {string} */ emoji) {
    if (terminal(this) || !this.admitted) return false;
    const body = { k: 'reaction', emoji };
    if (this.roster.mode === 'webinar' && this.mine()?.role === 'attendee' && this.host !== this.me.id) {
      sendTo(this, this.host, body);
      return true;
    }
    this.broadcast(body);
    return false;
  }

  /** Announces that I record, or stopped; turning it on counts only where the host allowed me or I am the host. */
  setRecording(/** @type {boolean} */ on) {
    if (terminal(this)) return;
    this.broadcast({ k: 'recording', on });
  }

  /** Sends a chat line sealed under the current epoch, for the members alone. */
  chat(/** @type {string} */ text) {
    const body = sealChat(this, text);
    if (!body) throw new Error('no epoch key');
    this.broadcast(body, text);
  }

  /** Sends a session description to one member, tunnelled through the engine's loopback proxy. */
  sendSdp(/** @type {string} */ to, /** @type {'offer' | 'answer'} */ type, /** @type {string} */ sdp) {
    if (terminal(this)) return;
    sendTo(this, to, { k: 'sdp', type, sdp, tunneled: true, mode: this.roster?.mode ?? 'meeting' });
  }

  // ---- lifecycle

  repeating = new Map();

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
      members: [memberRecord(this, me, this.o.name, 0, 'host')],
      mod: { lock: false, wait: !this.o.host.autoAdmit },
    };
    const signed = signRoster(me, roster);
    accept(this, signed, JSON.parse(signed.body));
    setEpoch(this, 0, freshSecret());
    this.host = me.id;
    this.chain = [signCert(me, this.o.meetingId, 1, [])];
    hostContext(this);
    this.hc.metrics.set(me.id, this.o.metrics);
    applyPlan(this, this.o.core.plan(planInput(this)));
    this.stage = signStage(me, this.roster);
    this.admitted = true;
    this.admittedAt = 1;
    move(this, 'in-call');
    startTimers(this);
    startHostTimers(this);
  }

  join(bootstrap = this.inviteId, retryMs = JOIN_RETRY_MS) {
    if (!['idle', 'lobby', 'rejoining'].includes(this.phase)) return;
    if (this.heldAdmit && this.phase === 'lobby') {
      // The admit came; only its state is still on the way.
      after(this, retryMs, () => {
        if (this.phase === 'lobby') this.join(bootstrap, Math.min(retryMs * 2, HELD_RETRY_MAX_MS));
      });
      return;
    }
    if (this.phase !== 'lobby') move(this, 'lobby');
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
    if (bootstrap !== target) sendTo(this, bootstrap, body, { to: target, via: bootstrap });
    if (this.o.directJoin || bootstrap === target) sendTo(this, target, body, { to: target });
    after(this, retryMs, () => {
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
    if (terminal(this)) return;
    move(this, phase);
    stopTimers(this);
    this.sframe.wipe();
    for (const secret of this.secrets.values()) secret.fill(0);
    this.secrets.clear();
  }

  /** Dies silently: the links are forgotten, not closed, so peers notice only by silence. */
  kill() {
    this.links = new Map();
    this.shutdown('crashed');
  }

  /** @param {AnyLink} link a link that a peer opened */
  addLink(link) {
    adopt(this, link);
  }

  /** Applies a message here and floods it to the members. */
  broadcast(/** @type {any} */ body, /** @type {string | null} */ text = null) {
    const frame = seal(this, body);
    handleLocal(this, body, text);
    for (const peer of this.floodTargets()) write(this, peer, frame);
  }

  floodTargets() {
    return this.routeNeighbours().filter((peer) => this.members.has(peer));
  }

  /** The members linked here that my beats, demands and media go to: all of them in a mesh, else parent and children. */
  routeNeighbours() {
    const linked = [...this.links.keys()].filter(
      (peer) => !this.dead.has(peer) && peer !== this.me.id && this.members.has(peer),
    );
    if (!this.plan || this.plan.kind === 'mesh') return linked;
    const around = new Set(this.children());
    const parent = this.effectiveParent();
    if (parent) around.add(parent);
    return linked.filter((peer) => around.has(peer));
  }

  children() {
    if (!this.plan || this.plan.kind !== 'tree') return [];
    const now = this.clock.now();
    for (const [id, until] of this.grace) if (until <= now) this.grace.delete(id);
    const list = new Set([...childrenOf(this.plan, this.me.id), ...this.tempChildren, ...this.grace.keys()]);
    return [...list].filter((id) => !this.dead.has(id));
  }

  effectiveParent() {
    if (!this.plan || this.plan.kind !== 'tree' || this.rootOverride) return null;
    if (this.tempParent) return this.tempParent;
    return Object.hasOwn(this.plan.parent, this.me.id) ? this.plan.parent[this.me.id] : null;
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
    // Hidden, the level travels inside the encrypted payload, padded so that its length says nothing either.
    const hide = Boolean(this.o.hideSpeaking) && kind === KINDS.audio;
    const kindByte = kind | (signMedia ? FLAG_SIGNED : 0) | (hide ? FLAG_LEVEL_INSIDE : 0);
    const head = { kindByte, layer, level: hide ? 0 : level, src: this.me.id };
    const body = hide ? hideLevel(level, payload) : payload;
    const frame = this.sframe.encrypt(mine.index, body, mediaMeta(head));
    const size = (wireSize ?? frame.length + 30) + (signMedia ? 64 : 0);
    let packet = buildMediaPacket({ ...head, hops: 0, wireSize: size, sentAt: this.clock.now(), frame });
    if (signMedia) packet = Uint8Array.from([...packet, ...sign(this.me, signedPart(packet, false))]);
    forwardMedia(this, packet, { src: this.me.id, kind, layer, level }, null);
  }

  /**
   * What the screen wants to receive: the main picture's layer, the tiles' layer (-1 for none) and how many tiles.
   * @param {{main: number, tileLayer: number, tiles: number}} wish
   */
  subscribe(wish) {
    return subscribe(this, wish);
  }

  /** The neighbours of the engine's media plane with the highest layer that each gets. */
  mediaPeers() {
    return mediaPeers(this);
  }

  receivingMainLayer() {
    return receivingMainLayer(this);
  }

  /** Where own media goes up: the root, or else the successor, when live; else the parent. Null at the top. */
  publishTarget() {
    return publishTarget(this);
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

  // ---- host duties

  /**
   * Invites someone outside the core to the stage: the next stage card names it, it may join past the overflow
   * cap, and it is admitted as a co-host.
   */
  inviteToStage(/** @type {string} */ id) {
    if (!this.isHost()) return;
    const invites = this.hc.stageInvites.filter((/** @type {string} */ one) => one !== id);
    this.hc.stageInvites = [...invites, id].slice(-STAGE_INVITES_MAX);
    this.hc.stageDirty = true;
    hostSchedule(this);
  }

  /** Locks the meeting, or opens it again, in the next commit: a locked one admits only the invite host. */
  setLock(/** @type {boolean} */ on) {
    this.changeMod({ lock: Boolean(on) });
  }

  /** Turns the waiting room on or off in the next commit: with it on, joiners wait for `admit`. */
  setWaitingRoom(/** @type {boolean} */ on) {
    this.changeMod({ wait: Boolean(on) });
  }

  changeMod(/** @type {{lock?: boolean, wait?: boolean}} */ change) {
    if (!this.isHost()) return;
    this.hc.mod = { ...(this.hc.mod ?? {}), ...change };
    hostSchedule(this);
  }

  /** Lets a removed member join again: it leaves the ban list in the next commit. */
  unban(/** @type {string} */ id) {
    if (!this.isHost()) return;
    this.hc.removedByHost.delete(id);
    const ban = this.hc.banned ?? this.roster.mod?.ban ?? [];
    if (!ban.includes(id)) return;
    this.hc.banned = ban.filter((/** @type {string} */ one) => one !== id);
    hostSchedule(this);
  }

  makeCohost(/** @type {string} */ id) {
    if (!this.isHost() || !this.members.has(id) || id === this.me.id) return;
    this.hc.roles.set(id, 'cohost');
    hostSchedule(this);
  }

  endMeeting() {
    this.end();
  }

  /**
   * Splits members into breakout rooms, each with a secret of its own for its members alone; the rooms get new
   * secrets with every new epoch. Returns the secrets by room.
   * @param {Record<string, string[]>} rooms
   */
  openBreakouts(rooms) {
    return openBreakouts(this, rooms);
  }

  closeBreakouts() {
    closeBreakouts(this);
  }

  /** How many milliseconds each of my recent commits took to build. */
  hostCommitTimes = () => (this.isHost() ? [...this.hc.commitTimes] : []);

  lobby = () => [...(this.hc?.lobby ?? new Map())].map(([id, entry]) => ({ id, name: entry.name }));

  admit(/** @type {any} */ id) {
    if (!this.isHost() || !this.hc.lobby.has(id)) return;
    const entry = this.hc.lobby.get(id);
    this.hc.lobby.delete(id);
    this.hc.pending.set(id, entry);
    if (entry.metrics) this.hc.metrics.set(id, clampMetrics(entry.metrics));
    hostSchedule(this);
  }

  deny(/** @type {any} */ id, reason = 'denied') {
    if (!this.isHost() || !this.hc.lobby.has(id)) return;
    const entry = this.hc.lobby.get(id);
    this.hc.lobby.delete(id);
    denyJoin(this, id, reason, entry.via);
  }

  /**
   * A command to one member. "remove" removes it for good: it is told, banned in the signed roster and removed
   * with a new epoch. "promote" and "demote" put it on the stage as a panelist or back among the attendees in
   * the next commit, whose roster and stage card name who may publish. The rest go to everyone.
   */
  hostCmd(/** @type {any} */ target, /** @type {any} */ cmd) {
    if (!this.isHost() || !this.members.has(target) || target === this.me.id) return;
    if (cmd === 'promote' || cmd === 'demote') {
      this.hc.roles.set(target, cmd === 'promote' ? 'panelist' : 'attendee');
      hostSchedule(this);
      return;
    }
    if (cmd !== 'remove') {
      this.broadcast({ k: 'host-cmd', target, cmd });
      return;
    }
    sendTo(this, target, { k: 'host-cmd', target, cmd });
    this.hc.removedByHost.add(target);
    this.hc.banned = [...(this.hc.banned ?? this.roster.mod?.ban ?? []), target].slice(-1024);
    queueLeave(this, target);
  }
}
