// The roster and its epochs as a member holds them: admits, roster deltas and commits, the stage card and the
// succession certificates, resync, and the catch-up replay for neighbours that fell behind.

import { fromB64, toHex } from '../call/bytes.js';
import { aeadOpen, commitAad, commitKey, nextEpochSecret, openSealed } from '../call/keys.js';
import { applyDelta, extendChain, rosterHash, verifyChain, verifyRoster, verifyStage } from '../call/roster.js';
import { parseFetch } from '../call/wire.js';
import { after, emit, hostHeardNow, mayFrame, move, sendTo, stopTimers } from './control.js';
import { assumeStrongForwarders, hostContext, hostSchedule, startHostTimers } from './host.js';
import { noteLostHost } from './merge.js';
import {
  EPOCHS_KEPT,
  JOIN_RETRY_MS,
  REKEY_SEND_LAG_MS,
  SEND_SWITCH_MS,
  REPLAY_KEPT,
  REPLAY_PER_S,
  RESYNC_EVERY_MS,
} from './limits.js';
import { applyPlan, startTimers } from './tree.js';
import { holdShortAdmit, recordRoster, serveFetch } from './admits.js';
import { internRoster } from './intern.js';

/** @typedef {import('./session.js').CallSession} Session */

export function accept(/** @type {Session} */ s, /** @type {any} */ given, /** @type {any} */ read) {
  const [signed, roster] = internRoster(given, read);
  s.signed = signed;
  s.roster = roster;
  s.members = new Map(roster.members.map((/** @type {any} */ m) => [m.id, m]));
  const host = roster.members.find((/** @type {any} */ m) => m.role === 'host');
  for (const id of s.tempChildren) if (!s.members.has(id)) s.tempChildren.delete(id);
  for (const id of s.dead) if (!s.members.has(id)) s.dead.delete(id);
  const roles = Object.fromEntries(roster.members.map((/** @type {any} */ m) => [m.id, m.role]));
  s.state = { ...s.state, roster: { host: host?.id ?? '', roles } };
  emit(s, { type: 'roster', version: roster.version, epoch: roster.epoch, members: roster.members.length });
  recordRoster(s, signed, roster);
  return host?.id;
}

/** Installs an epoch for receiving at once; sending moves to it after `lagMs`, so that slower members catch up. */
export function setEpoch(/** @type {Session} */ s, /** @type {any} */ epoch, /** @type {any} */ secret, lagMs = 0) {
  const replaced = s.secrets.get(epoch);
  if (replaced && replaced !== secret) replaced.fill(0);
  s.secrets.set(epoch, secret);
  // A secret that leaves the window is zeroed, not only dropped.
  for (const [old, gone] of s.secrets) {
    if (old > epoch - EPOCHS_KEPT) continue;
    gone.fill(0);
    s.secrets.delete(old);
  }
  if (epoch > s.epoch) s.epoch = epoch;
  s.sframe.setEpoch(epoch, secret.slice(), !(lagMs > 0));
  if (lagMs > 0) after(s, lagMs, () => s.sframe.useForSend(epoch));
  emit(s, { type: 'epoch', epoch });
}

export function applyCommit(
  /** @type {Session} */ s,
  /** @type {any} */ commit,
  /** @type {any} */ signed,
  /** @type {any} */ roster,
) {
  const aad = commitAad(s.o.meetingId, commit.epoch, rosterHash(signed));
  const box = commit.boxes[s.me.id];
  if (box) {
    const lag = Number.isInteger(commit.lag) && commit.lag > 0 ? Math.min(commit.lag, REKEY_SEND_LAG_MS) : 0;
    setEpoch(s, commit.epoch, openSealed(s.me, fromB64(commit.eph), fromB64(box), aad), lag);
    return true;
  }
  const prev = s.secrets.get(commit.prevEpoch);
  if (commit.wrapped && prev) {
    const commitSecret = aeadOpen(commitKey(prev), fromB64(commit.wrapped), aad);
    setEpoch(s, commit.epoch, nextEpochSecret(prev, commitSecret), s.o.sendSwitchMs ?? SEND_SWITCH_MS);
    return true;
  }
  return commit.epoch <= s.epoch && roster.epoch <= s.epoch;
}

export function onAdmit(/** @type {Session} */ s, /** @type {any} */ b, from = '') {
  if (s.phase !== 'lobby') return;
  if (!b.roster) {
    holdShortAdmit(s, b, from);
    return;
  }
  let roster;
  try {
    roster = verifyRoster(b.roster, s.o.inviteKey, null, b.chain ?? null);
  } catch {
    return;
  }
  if (!roster.members.some((m) => m.id === s.me.id)) return;
  s.chain = b.chain ?? [];
  const host = accept(s, b.roster, roster);
  s.host = host;
  hostHeardNow(s);
  if (!applyCommit(s, b.commit, b.roster, roster)) return;
  if (b.stage) takeStage(s, b.stage);
  s.admitted = true;
  s.admittedAt = roster.version;
  move(s, 'in-call');
  emit(s, { type: 'admitted' });
  for (const version of [...s.earlyDeltas.keys()].sort((x, y) => x - y)) {
    onRosterDelta(s, s.earlyDeltas.get(version));
  }
  s.earlyDeltas.clear();
  startTimers(s);
  s.plan = null;
  applyPlan(s, b.plan);
  sendTo(s, s.host, { k: 'metrics', m: s.o.metrics });
}

export function takeStage(/** @type {Session} */ s, /** @type {any} */ stage) {
  try {
    const key = fromB64(s.members.get(s.host)?.sigPub ?? '');
    verifyStage(stage, s.o.meetingId, s.o.inviteKey, null, key);
    s.stage = stage;
  } catch {
    // A card that does not verify from the current host is not taken.
  }
}

export function onRosterDelta(/** @type {Session} */ s, /** @type {any} */ b) {
  if (s.phase === 'lobby') {
    if (s.earlyDeltas.size < 16) s.earlyDeltas.set(b.delta.version, b);
    return;
  }
  if (!s.admitted || b.delta.version <= s.roster.version) return;
  if (b.delta.prevHash !== toHex(rosterHash(s.signed))) {
    requestResync(s);
    return;
  }
  const body = applyDelta(s.roster, b.delta);
  const signed = { body: JSON.stringify(body), sig: b.sig, signer: b.signer };
  let roster;
  try {
    roster = verifyRoster(signed, s.o.inviteKey, { signed: s.signed, roster: s.roster }, s.chain);
  } catch {
    requestResync(s);
    return;
  }
  const oldHost = s.host;
  if (!roster.members.some((m) => m.id === s.me.id)) {
    accept(s, signed, roster);
    emit(s, { type: 'rejoining' });
    rejoin(s, [...s.links.keys()].find((id) => s.members.has(id)) ?? s.bootstrap ?? s.host);
    return;
  }
  const newHost = accept(s, signed, roster);
  if (b.commit && b.commit.epoch > s.epoch && !applyCommit(s, b.commit, signed, roster)) {
    requestResync(s);
  }
  s.host = newHost;
  if (b.cert) acceptCert(s, b.cert, b.signer);
  if (b.stage) takeStage(s, b.stage);
  if (newHost !== oldHost) {
    const takeover = b.cert?.signer === newHost && b.signer === newHost && !s.members.has(oldHost);
    onHostChanged(s, newHost, oldHost, takeover ? 'takeover' : 'handback');
  }
}

export function acceptCert(/** @type {Session} */ s, /** @type {any} */ cert, /** @type {any} */ from) {
  if (from !== s.host) return;
  const chain = extendChain(s.chain, cert);
  try {
    verifyChain(chain, s.o.meetingId, s.o.inviteKey);
    s.chain = chain;
  } catch {
    // The old chain stays.
  }
}

export function onHostChanged(
  /** @type {Session} */ s,
  /** @type {any} */ host,
  /** @type {any} */ prev,
  /** @type {any} */ reason,
) {
  hostHeardNow(s);
  emit(s, { type: 'host-changed', host, prev, at: s.clock.now(), reason });
  if (host === s.me.id) {
    hostContext(s);
    assumeStrongForwarders(s);
    if (reason === 'takeover') noteLostHost(s, prev);
    s.hc.certDirty = true;
    hostSchedule(s);
    startHostTimers(s);
  } else {
    sendTo(s, host, { k: 'metrics', m: s.o.metrics });
  }
}

export function requestResync(/** @type {Session} */ s) {
  const now = s.clock.now();
  if (now - s.lastResync < RESYNC_EVERY_MS || s.isHost()) return;
  s.lastResync = now;
  sendTo(s, s.host, { k: 'resync-req', have: s.roster?.version ?? 0 });
}

export function onResync(/** @type {Session} */ s, /** @type {any} */ b) {
  let roster;
  try {
    roster = verifyRoster(b.roster, s.o.inviteKey, null, b.chain ?? s.chain);
  } catch {
    return;
  }
  if (!s.admitted || roster.version <= s.roster.version) return;
  if (b.chain) s.chain = b.chain;
  const oldHost = s.host;
  s.host = accept(s, b.roster, roster);
  const aad = commitAad(s.o.meetingId, roster.epoch, rosterHash(b.roster));
  try {
    setEpoch(s, roster.epoch, openSealed(s.me, fromB64(b.eph), fromB64(b.box), aad));
  } catch {
    return;
  }
  s.behindSince = 0;
  if (b.plan) applyPlan(s, b.plan);
  if (s.host !== oldHost) onHostChanged(s, s.host, oldHost, 'handback');
}

export function rejoin(/** @type {Session} */ s, /** @type {any} */ bootstrap) {
  stopTimers(s);
  s.admitted = false;
  s.plan = null;
  move(s, 'rejoining');
  s.join(bootstrap, JOIN_RETRY_MS);
}

// ---- catch-up of neighbours that fell behind

export function keepForReplay(/** @type {Session} */ s, /** @type {any} */ b, /** @type {any} */ frame) {
  const [store, version] =
    b.k === 'roster'
      ? [s.replay.roster, b.delta.version]
      : b.k === 'plan'
        ? [s.replay.plan, b.pd?.version ?? b.plan?.version]
        : [];
  if (!store) return;
  store.set(version, frame);
  while (store.size > REPLAY_KEPT) store.delete(Math.min(...store.keys()));
}

export function onFetch(/** @type {Session} */ s, /** @type {any} */ link, /** @type {any} */ bytes) {
  if (!s.admitted) return;
  const ask = parseFetch(bytes.subarray(1));
  if (ask.c !== 1) {
    serveFetch(s, link, ask);
    return;
  }
  if (!mayFrame(s, 'catch-up', link.peer)) return;
  const now = s.clock.now();
  const times = (s.replayRate.get(link.peer) ?? []).filter((/** @type {any} */ at) => now - at < 1000);
  if (times.length >= REPLAY_PER_S) return;
  times.push(now);
  s.replayRate.set(link.peer, times);
  const above = (/** @type {any} */ store, /** @type {any} */ floor) =>
    [...store.keys()]
      .filter((v) => v > floor)
      .sort((x, y) => x - y)
      .map((v) => store.get(v));
  for (const frame of [...above(s.replay.roster, ask.rv), ...above(s.replay.plan, ask.pv)]) link.send(frame);
}
