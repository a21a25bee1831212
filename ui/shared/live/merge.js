// The merge of two sides of a partition: the host keeps probing members and hosts it lost, and when a probe finds
// another host with a stronger chain, this side rejoins that one.

import { toB64 } from '../call/bytes.js';
import { compareChains, verifyChain } from '../call/roster.js';
import { emit, move, sendTo, stopTimers } from './control.js';
import {
  JOIN_RETRY_MS,
  LOST_HOST_GAP_MS,
  LOST_HOST_MAX_GAP_MS,
  LOST_HOSTS_MAX,
  LOST_MAX,
  LOST_TTL_MS,
  PROBE_MS,
} from './limits.js';

/** @typedef {import('./session.js').CallSession} Session */

export function noteLost(/** @type {Session} */ s, /** @type {any} */ id) {
  const lost = s.hc.lost;
  lost.set(id, s.clock.now());
  while (lost.size > LOST_MAX) lost.delete(lost.keys().next().value);
}

export function noteLostHost(/** @type {Session} */ s, /** @type {any} */ id) {
  const hosts = s.hc.lostHosts.filter((/** @type {any} */ one) => one.id !== id);
  hosts.push({ id, next: s.clock.now() + LOST_HOST_GAP_MS, gap: LOST_HOST_GAP_MS });
  s.hc.lostHosts = hosts.slice(-LOST_HOSTS_MAX);
}

export function probeBody(/** @type {Session} */ s) {
  return { k: 'probe', sigPub: toB64(s.me.sigPub), chain: s.chain };
}

export function probeLost(/** @type {Session} */ s) {
  const hc = s.hc;
  const now = s.clock.now();
  for (const [id, at] of hc.lost) if (s.members.has(id) || now - at > LOST_TTL_MS) hc.lost.delete(id);
  const lost = [...hc.lost.keys()];
  if (lost.length) {
    const id = lost[hc.probeTurn++ % lost.length];
    sendTo(s, id, probeBody(s));
    return;
  }
  const due = hc.lostHosts.find((/** @type {any} */ one) => one.next <= now && !s.members.has(one.id));
  if (!due) return;
  due.gap = Math.min(due.gap * 2, LOST_HOST_MAX_GAP_MS);
  due.next = now + due.gap;
  const stale = s.links.get(due.id);
  if (stale) {
    s.links.delete(due.id);
    stale.close();
  }
  sendTo(s, due.id, probeBody(s));
}

export function rivalChain(/** @type {Session} */ s, /** @type {any} */ chain) {
  try {
    return { view: verifyChain(chain, s.o.meetingId, s.o.inviteKey), chain };
  } catch {
    return null;
  }
}

export function onProbe(/** @type {Session} */ s, /** @type {any} */ from, /** @type {any} */ b) {
  if (!b.chain?.length || !rivalChain(s, b.chain)) return;
  sendTo(s, from, { k: 'probe-ack', sigPub: toB64(s.me.sigPub), host: s.host, chain: s.chain });
  if (s.isHost() && b.chain.at(-1).signer === from) considerRival(s, from, b.chain);
}

export function onProbeAck(/** @type {Session} */ s, /** @type {any} */ from, /** @type {any} */ b) {
  if (!s.isHost() || b.host === s.me.id) return;
  const rival = rivalChain(s, b.chain);
  if (!rival || b.chain.at(-1).signer !== b.host) return;
  if (from === b.host) {
    considerRival(s, b.host, b.chain);
    return;
  }
  const now = s.clock.now();
  if (now - (s.hc.probedRival.get(b.host) ?? -Infinity) < PROBE_MS) return;
  s.hc.probedRival.set(b.host, now);
  sendTo(s, b.host, probeBody(s));
}

export function considerRival(/** @type {Session} */ s, /** @type {any} */ rival, /** @type {any} */ chain) {
  if (compareChains(s.chain, chain) <= 0) return;
  s.broadcast({ k: 'merge', host: rival });
  mergeInto(s, rival);
}

/** @param {string} winner */
export function mergeInto(/** @type {Session} */ s, winner) {
  emit(s, { type: 'rejoining' });
  stopTimers(s);
  s.admitted = false;
  move(s, 'rejoining');
  s.plan = null;
  s.dead.clear();
  s.tempParent = null;
  s.tempChildren.clear();
  s.grace.clear();
  s.audioOnly.clear();
  s.pendingAttach = null;
  s.hc = null;
  s.signed = null;
  s.roster = null;
  s.members = new Map();
  s.chain = [];
  s.sframe.wipe();
  for (const secret of s.secrets.values()) secret.fill(0);
  s.secrets.clear();
  s.epoch = -1;
  s.host = winner;
  s.join(winner, JOIN_RETRY_MS);
}
