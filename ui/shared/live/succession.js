// Members watch the host, and when it falls silent the first of its certificate's successors still here takes its
// seat, each later one after a longer wait. The host keeps that list of successors in the certificates it signs.

import { fromB64 } from '../call/bytes.js';
import { extendChain, signCert } from '../call/roster.js';
import { emit } from './control.js';
import {
  assumeStrongForwarders,
  commitRoster,
  hostContext,
  hostSchedule,
  liveStrikes,
  startHostTimers,
} from './host.js';
import { HOST_STREAMING_MS, LARGE_TAKEOVER_MEMBERS, SUCC_MAX, TRUST_AFTER_MS } from './limits.js';
import { noteLostHost } from './merge.js';

/** @typedef {import('./session.js').CallSession} Session */

/**
 * How long the host has been silent, and how much silence it is allowed: half as much while it streams media,
 * since its frames stopping says more than its control messages stopping.
 */
export function hostSilence(/** @type {Session} */ s, /** @type {number} */ now) {
  const media = s.mediaFrom.get(s.host) ?? -Infinity;
  const streaming = Math.abs(media - s.hostHeard) <= HOST_STREAMING_MS;
  return { gap: now - Math.max(s.hostHeard, media), allowed: streaming ? s.o.hostDeadMs / 2 : s.o.hostDeadMs };
}

export function watchHost(/** @type {Session} */ s, /** @type {any} */ now) {
  const { gap, allowed } = hostSilence(s, now);
  if (gap <= allowed) return;
  if (!s.hostLostAt) {
    s.hostLostAt = now;
    emit(s, { type: 'host-lost', host: s.host, at: now });
  }
  const last = s.chain.at(-1);
  if (!last || last.signer !== s.host || !last.s.includes(s.me.id)) return;
  const live = last.s.filter((/** @type {any} */ id) => s.members.has(id) && !s.dead.has(id));
  const place = live.indexOf(s.me.id);
  if (place >= 0 && gap >= allowed + place * s.o.hostStaggerMs) takeSeat(s);
}

export function takeSeat(/** @type {Session} */ s) {
  const old = s.host;
  hostContext(s);
  s.hc.metrics.delete(old);
  assumeStrongForwarders(s);
  const members = s.roster.members
    .filter((/** @type {any} */ m) => m.id !== old)
    .map((/** @type {any} */ m) =>
      m.id === s.me.id ? { ...m, role: 'host' } : m.role === 'host' ? { ...m, role: 'cohost' } : m,
    );
  s.host = s.me.id;
  // In a large meeting the takeover keeps the epoch and goes out small; the rekey that locks the old host out
  // follows when things are calm, so that its boxes do not hold up the new host's first words.
  const large = s.roster.mode === 'webinar' || s.roster.members.length > LARGE_TAKEOVER_MEMBERS;
  commitRoster(s, {
    members,
    removed: [old],
    added: [],
    forceCert: true,
    reason: 'takeover',
    oldHost: old,
    silentOnly: large,
  });
  s.hc.lastBurst = s.clock.now();
  noteLostHost(s, old);
  startHostTimers(s);
}

/** A member's own claims count once it has been here a minute without a strike, so a fresh joiner gets no seat. */
function trusted(/** @type {Session} */ s, /** @type {string} */ id) {
  const since = s.hc.since.get(id) ?? s.hc.startedAt;
  return s.clock.now() - since >= TRUST_AFTER_MS && liveStrikes(s, id) === 0;
}

export function computeSucc(/** @type {Session} */ s) {
  const desktop = (/** @type {any} */ m) => {
    const claims = s.hc.metrics.get(m.id);
    return claims?.desktop === true && claims.metered !== true && trusted(s, m.id);
  };
  const order = (/** @type {any} */ m) =>
    m.id === s.inviteId ? 0 : m.role === 'cohost' ? 1 : desktop(m) ? 2 : m.role === 'panelist' ? 3 : 4;
  return s.roster.members
    .filter((/** @type {any} */ m) => m.id !== s.me.id && !s.dead.has(m.id))
    .sort((/** @type {any} */ a, /** @type {any} */ b) => order(a) - order(b) || a.index - b.index)
    .slice(0, SUCC_MAX)
    .map((/** @type {any} */ m) => ({ id: m.id, sigPub: fromB64(m.sigPub) }));
}

export function refreshCert(/** @type {Session} */ s, /** @type {any} */ force) {
  const succ = computeSucc(s);
  const last = s.chain.at(-1);
  const same = last?.signer === s.me.id && last.s.join() === succ.map((/** @type {any} */ s) => s.id).join();
  if (same && !force) return null;
  const cert = signCert(s.me, s.o.meetingId, s.roster.version, succ);
  s.chain = extendChain(s.chain, cert);
  return cert;
}

export function refreshCertIfNeeded(/** @type {Session} */ s) {
  const succ = computeSucc(s)
    .map((/** @type {any} */ s) => s.id)
    .join();
  if (s.chain.at(-1)?.s.join() !== succ) {
    s.hc.certDirty = true;
    hostSchedule(s);
  }
}
