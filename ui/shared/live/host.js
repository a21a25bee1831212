// What the host of a call does: admission, batched commits and new epochs, plans, and the eviction of the silent.

import { fromB64, toB64, toHex } from '../call/bytes.js';
import { idFromSigPub } from '../call/identity.js';
import { aeadSeal, commitAad, commitKey, freshSecret, nextEpochSecret, sealToMany } from '../call/keys.js';
import { makeDelta, rosterHash, signRoster, signStage } from '../call/roster.js';
import { LIMITS } from '../call/wire.js';
import { after, emit, floodTo, linkTo, repeat, sendTo } from './control.js';
import { accept, setEpoch } from './epochs.js';
import {
  ADMIT_INLINE_MAX,
  ADMIT_PER_COMMIT,
  ASK_EVERY_MS,
  EVICT_HOLD_MS,
  LOBBY_MAX,
  OVERFLOW_AT,
  OVERFLOW_ENTRIES,
  VIEWERS_KEPT,
  PLAN_OPTS,
  PROBE_MS,
  REBALANCE_CALM_MS,
  REJOIN_EVERY_MS,
  REKEY_CALM_CHECK_MS,
  REKEY_DEFER_MS,
  REKEY_MAX_DEFER_MS,
  REKEY_SEND_LAG_MS,
  SEND_SWITCH_MS,
  COMMIT_TIMES_KEPT,
  STRONG,
  STRIKE_TTL_MS,
  STRIKES_TO_EXCLUDE,
  SPEAKERS_EVERY_MS,
  ALIVE_EVERY_MS,
  TAKEOVER_REBALANCE_MS,
} from './limits.js';
import { noteLost, probeLost } from './merge.js';
import { hostSpeakers, speakerState } from './speakers.js';
import { rekeyBreakouts } from './breakouts.js';
import { planDelta } from './plan.js';
import { refreshCert, refreshCertIfNeeded } from './succession.js';
import { applyPlan } from './tree.js';
import { shortAdmit } from './admits.js';

/** @typedef {import('./session.js').CallSession} Session */

// ---- host duties

export function hostContext(/** @type {Session} */ s) {
  s.hc = {
    lobby: new Map(),
    pending: new Map(),
    leaves: new Set(),
    silent: new Set(),
    metrics: s.hc?.metrics ?? new Map(),
    sess: s.hc?.sess ?? new Map(),
    suspects: new Map(),
    held: 0,
    removedByHost: s.hc?.removedByHost ?? new Set(),
    roles: new Map(),
    stageInvites: s.hc?.stageInvites ?? [],
    viewers: s.hc?.viewers ?? new Set(),
    viewerCount: s.hc?.viewerCount ?? 0,
    stageDirty: false,
    lost: new Map(),
    lostHosts: s.hc?.lostHosts ?? [],
    probeTurn: 0,
    probedRival: new Map(),
    handback: false,
    certDirty: false,
    rekeyOwedAt: 0,
    lastBurst: -Infinity,
    forceRekey: false,
    lastCommit: -Infinity,
    batch: null,
    timers: false,
    /** @type {{lock?: boolean, wait?: boolean} | null} */
    mod: null,
    /** The joins that the commit being built admits, by id. @type {Map<string, any> | null} */
    admitting: null,
    /** @type {number[]} */
    commitTimes: s.hc?.commitTimes ?? [],
    /** When each member joined, as far as this host saw it; members it inherited count from now. */
    /** @type {Map<string, number>} */
    since: s.hc?.since ?? new Map(),
    startedAt: s.clock.now(),
    /** @type {Map<string, number[]>} */
    strikes: s.hc?.strikes ?? new Map(),
    /** A suspect and the child that reported it as its lost parent. @type {Map<string, string>} */
    reportedBy: new Map(),
    /** Open breakout rooms with their members and newest secrets. @type {Map<string, {ids: string[], secret: Uint8Array}>} */
    breakouts: s.hc?.breakouts ?? new Map(),
    speakers: speakerState(),
    /** @type {Map<string, number>} */
    reactions: new Map(),
    /** When each member's ask of each kind was last acted on, by kind and id. @type {Map<string, number>} */
    asked: s.hc?.asked ?? new Map(),
  };
  for (const [id, metrics] of s.heldMetrics) if (!s.hc.metrics.has(id)) s.hc.metrics.set(id, metrics);
  s.heldMetrics.clear();
  s.hc.metrics.set(s.me.id, s.o.metrics);
}

/** A new host knows little of the others: the root and forwarders keep their places until they report. */
export function assumeStrongForwarders(/** @type {Session} */ s) {
  const plan = s.plan;
  if (!plan || plan.kind !== 'tree') return;
  const forwarders = new Set([plan.root, ...Object.values(plan.parent)]);
  for (const id of forwarders) if (id !== s.me.id && !s.hc.metrics.has(id)) s.hc.metrics.set(id, { ...STRONG });
}

export function startHostTimers(/** @type {Session} */ s) {
  if (s.hc.timers) return;
  s.hc.timers = true;
  repeat(s, SPEAKERS_EVERY_MS, () => s.isHost() && hostSpeakers(s), 'speakers');
  repeat(
    s,
    ALIVE_EVERY_MS,
    () => {
      if (!s.isHost()) return;
      flushReactions(s);
      s.broadcast({ k: 'alive' });
    },
    'alive',
  );
  repeat(s, PROBE_MS, () => s.isHost() && probeLost(s), 'probe');
  // The creator rebalances as its options say, never by default; a member that took the seat every 5 s.
  const rebalance = s.o.host ? (s.o.host.rebalanceMs ?? 0) : TAKEOVER_REBALANCE_MS;
  if (rebalance > 0) repeat(s, rebalance, () => s.isHost() && hostRebalance(s), 'rebalance');
}

/** A reaction that an attendee sent me alone, counted for the next aggregate. */
export function countReaction(/** @type {Session} */ s, /** @type {string} */ emoji) {
  const counts = s.hc.reactions;
  // The aggregate must stay a message that members take.
  if (!counts.has(emoji) && counts.size >= LIMITS.items) return;
  counts.set(emoji, (counts.get(emoji) ?? 0) + 1);
}

/** The reactions counted since the last second, to everyone as one message. */
export function flushReactions(/** @type {Session} */ s) {
  const counts = s.hc.reactions;
  if (!counts.size) return;
  s.hc.reactions = new Map();
  s.broadcast({ k: 'reactions-agg', counts: Object.fromEntries(counts) });
}

/** The plan tuning of this meeting's mode, with the session's own on top. */
export const planOptions = (/** @type {Session} */ s) => ({
  ...PLAN_OPTS[s.roster.mode === 'webinar' ? 'webinar' : 'meeting'],
  ...(s.o.planOpts ?? {}),
});

export function planInput(/** @type {Session} */ s) {
  /** @type {Record<string, number>} */
  const weights = {};
  for (const [id, weight] of Object.entries(s.o.planWeights ?? {})) {
    if (s.members.has(id) && Number.isFinite(weight) && weight > 0) weights[id] = weight;
  }
  return {
    members: s.memberIds(),
    metrics: Object.fromEntries([...s.hc.metrics].filter(([id]) => s.members.has(id))),
    prev: s.plan,
    exclude: [...s.hc.suspects.keys(), ...s.memberIds().filter((id) => liveStrikes(s, id) >= STRIKES_TO_EXCLUDE)],
    weights,
    opts: planOptions(s),
  };
}

export function hostOnJoinReq(
  /** @type {Session} */ s,
  /** @type {any} */ from,
  /** @type {any} */ b,
  /** @type {any} */ via,
) {
  const hc = s.hc;
  if (idFromSigPub(fromB64(b.sigPub)) !== from) return;
  const entry = { name: b.name, sigPub: b.sigPub, dhPub: b.dhPub, via, metrics: b.metrics, sess: b.sess ?? '' };
  const ban = s.roster.mod?.ban ?? [];
  if (hc.removedByHost.has(from) || ban.includes(from)) {
    denyJoin(s, from, 'removed by host', via);
    return;
  }
  if (s.members.has(from)) {
    if ((hc.sess.get(from) ?? '') !== entry.sess) {
      if (!askOk(s, 'rejoin', from, REJOIN_EVERY_MS)) return;
      hc.leaves.add(from);
      hc.pending.set(from, entry);
      hostSchedule(s);
    } else if (askOk(s, 'admit', from, ASK_EVERY_MS)) {
      sendAdmit(s, from, commitFor(s, [from], s.roster.epoch, s.roster.epoch));
    }
    return;
  }
  if (hc.pending.has(from)) return;
  if (s.roster.mod?.lock && from !== s.inviteId) {
    denyJoin(s, from, 'locked', via);
    return;
  }
  // A full core sends the joiner to the live stream through a few of its members, who relay to viewers.
  const overflowAt = s.o.host?.overflowAt ?? OVERFLOW_AT;
  const invited = hc.stageInvites.includes(from);
  if (from !== s.inviteId && !invited && s.members.size + hc.pending.size >= overflowAt) {
    const entries = [s.me.id, ...s.coreSample(OVERFLOW_ENTRIES, new Set([from]))];
    const watching = audience(s, from);
    denyJoin(s, from, 'overflow', via, { entries, audience: watching });
    emit(s, { type: 'viewer', id: from, name: b.name, audience: watching });
    return;
  }
  if (!hc.lobby.has(from) && hc.lobby.size >= LOBBY_MAX) return;
  hc.lobby.set(from, entry);
  // A roster without moderation has neither lock nor waiting room, whoever holds the seat now.
  if (from === s.inviteId || !s.roster.mod?.wait) s.admit(from);
  else {
    const waiting = s.lobby();
    emit(s, { type: 'lobby', waiting });
    // Co-hosts see the waiting room too.
    for (const m of s.roster.members) if (m.role === 'cohost') sendTo(s, m.id, { k: 'lobby', waiting });
  }
}

/**
 * How many watch: the core and everyone sent to the live stream, this joiner included. A viewer that asks again
 * counts once while it is among the last `VIEWERS_KEPT` sent away.
 */
function audience(/** @type {Session} */ s, /** @type {string} */ viewer) {
  const hc = s.hc;
  if (!hc.viewers.has(viewer)) {
    hc.viewers.add(viewer);
    hc.viewerCount += 1;
    if (hc.viewers.size > VIEWERS_KEPT) hc.viewers.delete(hc.viewers.values().next().value);
  }
  return s.members.size + hc.pending.size + hc.viewerCount;
}

export function denyJoin(
  /** @type {Session} */ s,
  /** @type {any} */ id,
  /** @type {any} */ reason,
  /** @type {any} */ via,
  extra = {},
) {
  const body = { k: 'join-deny', reason, ...extra, ...(s.me.id !== s.inviteId ? { chain: s.chain } : {}) };
  sendTo(s, via && !s.links.has(id) ? via : id, body, { to: id, ...(via ? { via } : {}) });
}

export function queueLeave(/** @type {Session} */ s, /** @type {any} */ id) {
  if (!s.members.has(id) || id === s.me.id) return;
  s.hc.leaves.add(id);
  hostSchedule(s);
}

export function hostSchedule(/** @type {Session} */ s) {
  const hc = s.hc;
  if (hc.batch) return;
  const batchMs = s.o.host?.batchMs ?? 200;
  const wait = Math.max(0, hc.lastCommit + batchMs - s.clock.now());
  hc.batch = after(s, wait, () => {
    hc.batch = null;
    if (!s.isHost()) return;
    const [started, version] = [performance.now(), s.roster.version];
    hostCommit(s);
    if (s.roster.version === version) return;
    hc.commitTimes = [...hc.commitTimes, performance.now() - started].slice(-COMMIT_TIMES_KEPT);
  });
}

export function hostCommit(/** @type {Session} */ s) {
  const hc = s.hc;
  if (hc.suspects.size && hc.held && s.clock.now() - hc.held < EVICT_HOLD_MS && !hc.pending.size) {
    after(s, 100, () => hostSchedule(s));
    return;
  }
  const joins = [...hc.pending].slice(0, ADMIT_PER_COMMIT);
  for (const [id] of joins) hc.pending.delete(id);
  if (hc.pending.size) hostSchedule(s);
  const leaves = [...hc.leaves].filter((id) => s.members.has(id) && id !== s.me.id);
  hc.leaves.clear();
  hc.held = 0;
  const handback = hc.handback;
  hc.handback = false;
  // A commit that only drops members gone silent keeps the epoch; the rekey that locks them out follows when
  // the meeting is calm, so that a burst of failures does not send a burst of boxes.
  const silentOnly = leaves.length > 0 && leaves.every((id) => hc.silent.has(id));
  for (const id of leaves) hc.silent.delete(id);
  const force = hc.forceRekey && hc.rekeyOwedAt > 0;
  hc.forceRekey = false;
  const gone = new Set(leaves);
  // Stage changes: the host keeps its seat, and a change to the role a member already holds is none.
  const roles = new Map(
    [...hc.roles].filter(([id, role]) =>
      s.roster.members.some(
        (/** @type {any} */ m) => m.id === id && !gone.has(id) && m.role !== 'host' && m.role !== role,
      ),
    ),
  );
  hc.roles.clear();
  const stageDirty = hc.stageDirty;
  hc.stageDirty = false;
  const modChange = hc.mod;
  hc.mod = null;
  if (
    !modChange &&
    !joins.length &&
    !leaves.length &&
    !handback &&
    !hc.certDirty &&
    !hc.banned &&
    !force &&
    !roles.size &&
    !stageDirty
  )
    return;
  let members = s.roster.members
    .filter((/** @type {any} */ m) => !gone.has(m.id))
    .map((/** @type {any} */ m) => (roles.has(m.id) ? { ...m, role: roles.get(m.id) } : m));
  if (handback) {
    members = members.map((/** @type {any} */ m) =>
      m.id === s.inviteId ? { ...m, role: 'host' } : m.id === s.me.id ? { ...m, role: 'cohost' } : m,
    );
  }
  let nextIndex = s.roster.nextIndex;
  const added = [];
  for (const [id, entry] of joins) {
    if (members.some((/** @type {any} */ m) => m.id === id)) continue;
    const invited = hc.stageInvites.includes(id);
    if (invited) hc.stageInvites = hc.stageInvites.filter((/** @type {any} */ one) => one !== id);
    const role = id === s.inviteId || invited ? 'cohost' : 'attendee';
    const member = { id, name: entry.name, sigPub: entry.sigPub, dhPub: entry.dhPub, index: nextIndex++, role };
    members.push(member);
    added.push(id);
    hc.sess.set(id, entry.sess);
    hc.since.set(id, s.clock.now());
  }
  for (const id of leaves) {
    hc.metrics.delete(id);
    hc.since.delete(id);
  }
  if (s.me.id !== s.inviteId && added.includes(s.inviteId)) {
    hc.handback = true;
    after(s, 0, () => hostSchedule(s));
  }
  // Their admits go back the way their requests came.
  hc.admitting = new Map(joins);
  commitRoster(s, { members, removed: leaves, added, nextIndex, handback, silentOnly, force, modChange });
  hc.admitting = null;
}

/** The plan without members evicted for silence: their children move to backups, one version later. */
function patchOut(/** @type {Session} */ s, /** @type {any} */ prevPlan, /** @type {string[]} */ gone) {
  let plan = prevPlan;
  for (const id of gone) if (Object.hasOwn(plan.depth, id)) plan = s.o.core.removeFromPlan(plan, id, s.me.id);
  return { ...plan, version: prevPlan.version + 1 };
}

/** After silence evictions: rekey once nobody is suspected and no eviction is held, or at the latest after 10 s. */
export function deferRekey(/** @type {Session} */ s) {
  const hc = s.hc;
  const check = () => {
    if (!s.isHost() || s.hc !== hc || !hc.rekeyOwedAt) return;
    const calm = !hc.suspects.size && !hc.held;
    if (!calm && s.clock.now() - hc.rekeyOwedAt < REKEY_MAX_DEFER_MS) {
      after(s, REKEY_CALM_CHECK_MS, check);
      return;
    }
    hc.forceRekey = true;
    hostSchedule(s);
  };
  after(s, REKEY_DEFER_MS, check);
}

/** A commit's boxes: the new epoch secret sealed to each recipient, bound to the new roster. */
/**
 * @param {string[]} recipients @param {number} epoch @param {number} prevEpoch @param {any} [secret]
 * @param {any} [signed] @param {Uint8Array} [wrapped]
 */
export function commitFor(
  /** @type {Session} */ s,
  recipients,
  epoch,
  prevEpoch,
  secret = s.secrets.get(epoch),
  signed = s.signed,
  wrapped,
) {
  const aad = commitAad(s.o.meetingId, epoch, rosterHash(signed));
  const targets = recipients.map((/** @type {any} */ id) => ({
    id,
    dhPub: fromB64(s.members.get(id)?.dhPub ?? ''),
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
    commit.wrapped = toB64(aeadSeal(commitKey(/** @type {Uint8Array} */ (s.secrets.get(prevEpoch))), wrapped, aad));
  return commit;
}

/** @param {Session} s @param {any} change */
export function commitRoster(
  s,
  {
    members,
    removed,
    added,
    nextIndex = s.roster.nextIndex,
    handback = false,
    forceCert,
    reason,
    oldHost,
    silentOnly = false,
    force = false,
    modChange = null,
  },
) {
  const hc = s.hc;
  const prevSigned = s.signed;
  const prevRoster = s.roster;
  const prevEpoch = s.epoch;
  const owed = hc.rekeyOwedAt > 0;
  const removalRekey =
    (removed.length > 0 && !silentOnly) || ((added.length > 0 || force) && (owed || removed.length > 0));
  // Handing the seat back changes nobody's membership, so it keeps the epoch.
  const rekey = removalRekey || added.length > 0 || (Boolean(forceCert) && !silentOnly);
  const deferredOnly = removalRekey && force && !added.length && !removed.length;
  const epoch = rekey ? prevEpoch + 1 : prevEpoch;
  if (removalRekey) hc.rekeyOwedAt = 0;
  else if (silentOnly && !hc.rekeyOwedAt) {
    hc.rekeyOwedAt = s.clock.now();
    deferRekey(s);
  }
  const ban = hc.banned ?? prevRoster.mod?.ban;
  hc.banned = null;
  /** @type {{lock: boolean, wait: boolean, ban?: string[]}} */
  const mod = { ...(prevRoster.mod ?? { lock: false, wait: false }), ...(modChange ?? {}) };
  // A ban list emptied by unbanning its last entry is left out, as it was before anyone was banned.
  if (ban?.length) mod.ban = ban;
  else delete mod.ban;
  const roster = {
    meetingId: s.o.meetingId,
    version: prevRoster.version + 1,
    epoch,
    mode: prevRoster.mode,
    prevHash: toHex(rosterHash(prevSigned)),
    nextIndex,
    members,
    mod,
  };
  const signed = signRoster(s.me, roster);
  accept(s, signed, JSON.parse(signed.body));
  // A removal seals the new secret to everyone left; a join seals it to the newcomers and wraps the commit
  // secret for those who already hold the current epoch.
  let commit = null;
  if (rekey) {
    const commitSecret = freshSecret();
    const secret = nextEpochSecret(/** @type {Uint8Array} */ (s.secrets.get(prevEpoch)), commitSecret);
    const removal = removalRekey;
    const others = members.map((/** @type {any} */ m) => m.id).filter((/** @type {any} */ id) => id !== s.me.id);
    commit = commitFor(
      s,
      removal ? others : added,
      epoch,
      prevEpoch,
      secret,
      signed,
      removal ? undefined : commitSecret,
    );
    if (deferredOnly) commit.lag = REKEY_SEND_LAG_MS;
    // After a removal nobody may send under the old key a moment longer; a join or a deferred rekey lets the
    // commit reach everyone first.
    const lag = deferredOnly ? REKEY_SEND_LAG_MS : removalRekey ? 0 : (s.o.sendSwitchMs ?? SEND_SWITCH_MS);
    setEpoch(s, epoch, secret, lag);
  }
  hc.lastCommit = s.clock.now();
  /** @type {Record<string, any>} */
  const body = {
    k: 'roster',
    delta: makeDelta(prevRoster, roster, prevSigned),
    sig: signed.sig,
    signer: signed.signer,
  };
  if (commit) body.commit = commit;
  body.delta = makeDelta(prevRoster, s.roster, prevSigned);
  if (!handback) {
    const cert = refreshCert(s, forceCert || hc.certDirty);
    hc.certDirty = false;
    if (cert) body.cert = cert;
  }
  s.stage = signStage(s.me, s.roster, hc.stageInvites);
  body.stage = s.stage;
  // The old neighbours still get the roster while the plan moves.
  const oldTargets = s.floodTargets();
  const prevPlan = s.plan;
  let plan;
  if (reason === 'takeover' && prevPlan) plan = s.o.core.removeFromPlan(prevPlan, oldHost, s.me.id);
  else if (deferredOnly) plan = prevPlan;
  else if (silentOnly && !rekey && prevPlan?.kind === 'tree') plan = patchOut(s, prevPlan, removed);
  else plan = s.o.core.plan(planInput(s));
  floodTo(s, body, oldTargets);
  for (const id of removed) if (!s.members.has(id)) s.dead.delete(id);
  if (reason === 'takeover') emit(s, { type: 'host-changed', host: s.me.id, prev: oldHost, at: s.clock.now(), reason });
  if (handback) {
    s.host = s.inviteId;
    emit(s, {
      type: 'host-changed',
      host: s.inviteId,
      prev: s.me.id,
      at: s.clock.now(),
      reason: 'handback',
    });
  }
  for (const id of added) sendAdmit(s, id, commit, plan);
  if (!deferredOnly) floodPlan(s, plan, prevPlan);
  if (rekey && s.isHost()) rekeyBreakouts(s);
}

export function sendAdmit(/** @type {Session} */ s, /** @type {any} */ id, /** @type {any} */ commit, plan = s.plan) {
  /** @type {Record<string, any>} */
  const body =
    s.roster.members.length > ADMIT_INLINE_MAX
      ? shortAdmit(s, commit, plan)
      : { k: 'admit', roster: s.signed, plan: withoutCap(plan), commit, chain: s.chain };
  if (s.stage) body.stage = s.stage;
  const entry = s.hc.lobby.get(id) ?? s.hc.admitting?.get(id);
  sendTo(s, id, body, { to: id, ...(entry?.via ? { via: entry.via } : {}) });
}

export function floodPlan(/** @type {Session} */ s, /** @type {any} */ plan, /** @type {any} */ prevPlan) {
  const oldTargets = s.floodTargets();
  applyPlan(s, plan);
  const pd = prevPlan ? planDelta(prevPlan, plan) : undefined;
  const bare = withoutCap(plan);
  const planBody = pd ? { k: 'plan', pd } : { k: 'plan', plan: bare };
  floodTo(s, planBody, oldTargets);
}

/** Strikes against a member in the last two minutes: each a time it answered a ping while a child had lost it. */
export function liveStrikes(/** @type {Session} */ s, /** @type {string} */ id) {
  const now = s.clock.now();
  const times = (s.hc.strikes.get(id) ?? []).filter((/** @type {number} */ at) => now - at < STRIKE_TTL_MS);
  if (times.length) s.hc.strikes.set(id, times);
  else s.hc.strikes.delete(id);
  return times.length;
}

/** A pong: the suspect is alive. If a child had lost it as its parent, it is alive but not delivering. */
export function hostOnPong(/** @type {Session} */ s, /** @type {string} */ from, /** @type {number} */ nonce) {
  const hc = s.hc;
  if (hc.suspects.get(from) !== nonce) return;
  hc.suspects.delete(from);
  if (!hc.reportedBy.has(from)) return;
  hc.reportedBy.delete(from);
  hc.strikes.set(from, [...(hc.strikes.get(from) ?? []), s.clock.now()]);
}

/** A member reports a lost peer; when that is its own planned parent, a later pong from it counts as a strike. */
export function hostOnPeerLost(/** @type {Session} */ s, /** @type {string} */ from, /** @type {string} */ peer) {
  if (!s.members.has(peer)) return;
  if (s.plan?.kind === 'tree' && s.plan.parent[from] === peer && !s.hc.suspects.has(peer)) {
    s.hc.reportedBy.set(peer, from);
  }
  hostSuspect(s, peer);
}

export function hostRebalance(/** @type {Session} */ s) {
  const hc = s.hc;
  if (hc.suspects.size || hc.pending.size || hc.leaves.size || hc.held || hc.rekeyOwedAt) return;
  // Right after a failure burst the tree is still settling; a new election would move it twice.
  if (s.clock.now() - hc.lastBurst < REBALANCE_CALM_MS) return;
  const plan = s.o.core.plan(planInput(s));
  const shape = (/** @type {any} */ one) => JSON.stringify({ ...withoutCap(one), version: 0 });
  if (shape(plan) !== shape(s.plan)) {
    refreshCertIfNeeded(s);
    floodPlan(s, plan, s.plan);
  }
}

/**
 * Whether the host acts on a member's ask of this kind now: at most once in `everyMs`, so that no member makes
 * it re-key the meeting or send whole rosters at will.
 * @param {Session} s @param {'rejoin' | 'admit' | 'resync'} kind @param {string} id @param {number} everyMs
 */
function askOk(s, kind, id, everyMs) {
  const asked = s.hc.asked;
  const key = `${kind}:${id}`;
  const now = s.clock.now();
  if (now - (asked.get(key) ?? -Infinity) < everyMs) return false;
  asked.set(key, now);
  if (asked.size > 3 * s.members.size + 3) {
    for (const one of asked.keys()) if (!s.members.has(one.slice(one.indexOf(':') + 1))) asked.delete(one);
  }
  return true;
}

export function hostOnResync(/** @type {Session} */ s, /** @type {any} */ from) {
  if (!s.members.has(from) || !askOk(s, 'resync', from, ASK_EVERY_MS)) return;
  const commit = commitFor(s, [from], s.epoch, s.epoch);
  const plan = withoutCap(s.plan);
  sendTo(s, from, {
    k: 'resync',
    roster: s.signed,
    ...(s.plan ? { plan } : {}),
    eph: commit.eph,
    box: commit.boxes[from],
    chain: s.chain,
  });
}

export function hostSuspect(/** @type {Session} */ s, /** @type {any} */ id) {
  const hc = s.hc;
  if (hc.suspects.has(id) || !s.members.has(id) || id === s.me.id) return;
  const nonce = 2 ** 30 + Math.floor(Math.random() * 2 ** 30);
  hc.suspects.set(id, nonce);
  // Straight to the suspect: a route along the tree may run through the very member that lost it.
  linkTo(s, id);
  sendTo(s, id, { k: 'ping', nonce });
  const confirm = s.o.host?.evictConfirmMs ?? 1200;
  after(s, confirm / 2, () => {
    if (s.isHost() && hc.suspects.get(id) === nonce) sendTo(s, id, { k: 'ping', nonce });
  });
  after(s, confirm, () => {
    if (!s.isHost() || hc.suspects.get(id) !== nonce) return;
    hc.suspects.delete(id);
    hc.silent.add(id);
    hc.lastBurst = s.clock.now();
    if (!hc.held) hc.held = s.clock.now();
    noteLost(s, id);
    queueLeave(s, id);
  });
}

/** A plan as it travels: the capacities that steady the next election stay with the host. */
export function withoutCap(/** @type {any} */ plan) {
  if (!plan) return plan;
  const bare = { ...plan };
  delete bare.cap;
  return bare;
}

/** Reported metrics, clamped to what a member may claim. */
export function clampMetrics(/** @type {any} */ m) {
  return {
    ...m,
    uploadKbps: Math.min(m.uploadKbps ?? 0, 100_000),
    downloadKbps: Math.min(m.downloadKbps ?? 0, 1_000_000),
    rttMs: Math.max(m.rttMs ?? 1, 1),
  };
}
