// A member's place in the forwarding tree: plans, heartbeats, the parent watch with failover to a backup, and
// signed media along the tree.

import { fromB64, utf8 } from '../call/bytes.js';
import { verify } from '../call/identity.js';
import { F_ATTACH, F_FETCH, F_HEARTBEAT } from '../call/wire.js';
import { after, emit, linkTo, repeat, sendTo, write } from './control.js';
import { requestResync } from './epochs.js';
import { hostSuspect, planOptions } from './host.js';
import { hostSilence, watchHost } from './succession.js';
import {
  ATTACH_RESERVE,
  ATTACH_TIMEOUT_MS,
  BEHIND_RESYNC_MS,
  CATCHUP_EVERY_MS,
  DEMAND_EVERY_MS,
  FAST_TIMEOUT_MS,
  HANDOVER_GRACE_MS,
  MEDIA_GAP_MAX_MS,
  MEDIA_GAPS_TO_DEAD,
  PARENT_WATCH_MS,
  PRUNE_AFTER_PLAN_MS,
  PRUNE_EVERY_MS,
  PRUNE_HEARD_MS,
  PRUNE_PUBLISH_MS,
  STANDBY_BEAT_TICKS,
} from './limits.js';
import {
  CODE_KIND,
  frameIds,
  KINDS,
  MAX_HOPS,
  mediaMeta,
  parseMediaHeader,
  revealLevel,
  SeenWindow,
  signedPart,
} from './media.js';
import { applyPlanDelta, capacity, childrenOf, planTuning, readMetrics } from './plan.js';
import { recordPlan } from './admits.js';
import { internPlan } from './intern.js';
import { countUpward, demandTick, isLoud, noteMedia, wantsLayer } from './demand.js';

/** @typedef {import('./session.js').CallSession} Session */

export function onPlan(/** @type {Session} */ s, /** @type {any} */ b) {
  if (b.plan) applyPlan(s, b.plan);
  else if (b.pd && s.plan) {
    const next = applyPlanDelta(s.plan, b.pd);
    if (next) applyPlan(s, next);
    else if (b.pd.version > s.plan.version) requestResync(s);
  }
}

export function applyPlan(/** @type {Session} */ s, /** @type {any} */ given) {
  if (!given || (s.plan && given.version <= s.plan.version)) return;
  const plan = internPlan(given);
  const before = s.effectiveParent();
  const oldChildren = new Set(s.children());
  s.plan = plan;
  recordPlan(s, plan);
  s.rootOverride = false;
  const now = s.clock.now();
  const planned = Object.hasOwn(plan.parent, s.me.id) ? plan.parent[s.me.id] : null;
  if (planned && s.dead.has(planned) && s.members.has(planned)) {
    // The host still sees the parent given up on: go back to it, with the failover parent kept as the hedge
    // for when it is dead after all.
    s.dead.delete(planned);
    s.pendingAttach = { to: planned, at: now, hedge: s.tempParent, cold: !s.links.has(planned) };
  }
  if (!(planned && s.dead.has(planned))) s.tempParent = null;
  for (const id of s.tempChildren) {
    const parent = plan.parent[id];
    if (!s.members.has(id) || parent === s.me.id || (parent && !s.dead.has(parent))) {
      s.tempChildren.delete(id);
    }
  }
  for (const id of s.audioOnly) if (!s.tempChildren.has(id)) s.audioOnly.delete(id);
  for (const child of s.children()) {
    if (!oldChildren.has(child)) {
      s.heard.set(child, now);
      s.dead.delete(child);
    }
  }
  // Children moved elsewhere keep getting media for a moment, until their new parent is surely sending;
  // whatever reaches them twice meanwhile is dropped as a duplicate.
  if (plan.kind === 'tree') {
    const kept = new Set(s.children());
    const graceMs = s.o.handoverGraceMs ?? HANDOVER_GRACE_MS;
    for (const id of oldChildren) {
      if (!kept.has(id) && s.members.has(id) && s.links.has(id)) s.grace.set(id, now + graceMs);
    }
  } else s.grace.clear();
  if (plan.kind === 'mesh') {
    for (const id of Object.keys(plan.depth)) if (id > s.me.id) linkTo(s, id);
  } else {
    const parent = s.effectiveParent();
    for (const backup of standbys(s)) if (!s.dead.has(backup)) linkTo(s, backup);
    if (parent && parent !== before) {
      s.heard.set(parent, now);
      write(s, parent, Uint8Array.of(F_ATTACH));
    }
  }
  after(s, PRUNE_AFTER_PLAN_MS, () => pruneLinks(s));
  emit(s, { type: 'plan', version: plan.version, role: s.role() });
}

/**
 * Closes the links of a tree member that nothing needs any more: not the route, a joiner it relays for or the
 * host's waiting joiners, a child, a warm standby either way, the root it publishes to, or one heard lately.
 */
export function pruneLinks(/** @type {Session} */ s) {
  const plan = s.plan;
  if (!s.admitted || !plan || plan.kind !== 'tree') return;
  const now = s.clock.now();
  for (const id of s.joiners.keys()) if (s.members.has(id) || !s.links.has(id)) s.joiners.delete(id);
  const keep = new Set([...s.routeNeighbours(), ...childrenOf(plan, s.me.id), ...s.tempChildren, ...standbys(s)]);
  const standbyOf = (/** @type {string} */ id) =>
    plan.backup?.[id] === s.me.id || Boolean(plan.backups?.[id]?.includes(s.me.id));
  const waiting = (/** @type {string} */ id) => s.isHost() && (s.hc.lobby.has(id) || s.hc.pending.has(id));
  const publishing = (/** @type {string} */ id) =>
    s.lastPublish?.to === id && now - s.lastPublish.at < PRUNE_PUBLISH_MS && id === publishTarget(s);
  for (const [id, link] of [...s.links]) {
    if (keep.has(id) || s.joiners.has(id) || standbyOf(id) || waiting(id) || publishing(id)) continue;
    if (now - (s.heard.get(id) ?? -Infinity) < PRUNE_HEARD_MS) continue;
    s.links.delete(id);
    link.close();
  }
}

export function standbys(/** @type {Session} */ s) {
  const plan = s.plan;
  if (!plan || plan.kind !== 'tree') return [];
  const list = [];
  if (Object.hasOwn(plan.backup, s.me.id)) list.push(plan.backup[s.me.id]);
  if (plan.backups && Object.hasOwn(plan.backups, s.me.id)) list.push(...plan.backups[s.me.id]);
  return list;
}

export function onAttach(/** @type {Session} */ s, /** @type {any} */ link) {
  if (!s.admitted || !s.plan || s.plan.kind !== 'tree') return;
  s.dead.delete(link.peer);
  const planned = childrenOf(s.plan, s.me.id);
  if (!planned.includes(link.peer) && !s.tempChildren.has(link.peer)) {
    // An orphan beyond what this member can carry still gets the sound, about 100 kbit/s, until a plan places it.
    const room = capacity(readMetrics(s.o.metrics), /** @type {any} */ (planTuning(planOptions(s))));
    const limit = Math.max(room, planned.length) + Math.ceil(Math.max(room, 2) * ATTACH_RESERVE);
    if (s.children().length >= limit) s.audioOnly.add(link.peer);
    s.tempChildren.add(link.peer);
  }
  link.send(Uint8Array.of(F_HEARTBEAT));
}

export function heartbeat(/** @type {Session} */ s) {
  const frame = new Uint8Array(9);
  frame[0] = F_HEARTBEAT;
  const view = new DataView(frame.buffer);
  view.setUint32(1, s.roster?.version ?? 0);
  view.setUint32(5, s.plan?.version ?? 0);
  return frame;
}

export function onHeartbeat(/** @type {Session} */ s, /** @type {any} */ link, /** @type {any} */ bytes) {
  if (!s.admitted || bytes.length < 9) return;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const [rv, pv] = [view.getUint32(1), view.getUint32(5)];
  const planned = s.plan?.parent?.[link.peer];
  const standbyOf = s.plan?.backup?.[link.peer] === s.me.id || s.plan?.backups?.[link.peer]?.includes(s.me.id);
  if (standbyOf && planned !== s.me.id) link.send(heartbeat(s));
  // A neighbour one roster behind gets the roster frame it missed, once per version, without asking.
  const version = s.roster?.version ?? 0;
  const missed = rv + 1 === version ? s.replay.roster.get(version) : undefined;
  if (missed && link.rosterSent !== version) {
    link.rosterSent = version;
    write(s, link.peer, missed);
  }
  const behind = rv > (s.roster?.version ?? 0) || pv > (s.plan?.version ?? 0);
  const now = s.clock.now();
  if (behind && !s.behindSince) s.behindSince = now;
  if (behind && now - s.lastCatchup >= CATCHUP_EVERY_MS) {
    s.lastCatchup = now;
    const ask = JSON.stringify({ rv: s.roster?.version ?? 0, pv: s.plan?.version ?? 0, c: 1 });
    link.send(Uint8Array.of(F_FETCH, ...utf8(ask)));
  }
  if (!behind && rv === s.roster?.version) s.behindSince = 0;
}

export function startTimers(/** @type {Session} */ s) {
  repeat(s, s.o.heartbeatMs, () => onTick(s), 'tick');
  repeat(s, PARENT_WATCH_MS, () => watchParent(s), 'watch');
  repeat(s, DEMAND_EVERY_MS, () => demandTick(s), 'demand');
  repeat(s, PRUNE_EVERY_MS, () => pruneLinks(s), 'prune');
}

export function onTick(/** @type {Session} */ s) {
  if (!s.admitted) return;
  const now = s.clock.now();
  const beat = heartbeat(s);
  const targets = new Set(s.routeNeighbours());
  if (s.ticks++ % STANDBY_BEAT_TICKS === 0)
    for (const standby of standbys(s)) if (s.links.has(standby)) targets.add(standby);
  const mesh = !s.plan || s.plan.kind === 'mesh';
  // A mesh member given up on still gets the beat over a link that stays open, so both sides notice the link is back.
  if (mesh) for (const peer of s.links.keys()) if (s.dead.has(peer) && s.members.has(peer)) targets.add(peer);
  for (const peer of targets) write(s, peer, beat);
  if (s.behindSince && now - s.behindSince > BEHIND_RESYNC_MS) {
    s.behindSince = now;
    s.lastResync = -Infinity;
    requestResync(s);
  }
  if (!s.isHost()) watchHost(s, now);
  const parent = s.effectiveParent();
  if (parent && !s.links.has(parent) && !s.dead.has(parent)) {
    write(s, parent, Uint8Array.of(F_ATTACH));
  }
  const silent = (/** @type {any} */ peer, /** @type {any} */ limit) => now - (s.heard.get(peer) ?? now) > limit;
  if (mesh) {
    for (const peer of s.links.keys()) {
      if (s.dead.has(peer) && !silent(peer, s.o.timeoutMs)) s.dead.delete(peer);
      else if (s.members.has(peer) && !s.dead.has(peer) && silent(peer, 3 * s.o.timeoutMs)) {
        s.dead.add(peer);
        reportLost(s, peer);
      }
    }
  } else {
    for (const child of s.children()) {
      if (!silent(child, 2 * s.o.timeoutMs)) continue;
      s.dead.add(child);
      s.tempChildren.delete(child);
      s.audioOnly.delete(child);
      if (s.plan.parent[child] === s.me.id) reportLost(s, child);
    }
  }
}

export function reportLost(/** @type {Session} */ s, /** @type {any} */ peer) {
  if (s.isHost()) hostSuspect(s, peer);
  else if (peer !== s.host) sendTo(s, s.host, { k: 'peer-lost', peer });
}

export function watchParent(/** @type {Session} */ s) {
  if (!s.admitted) return;
  const parent = s.effectiveParent();
  const now = s.clock.now();
  if (s.pendingAttach) checkAttach(s, now);
  else if (parent && now - (s.heard.get(parent) ?? now) > parentTimeout(s, parent, now)) startFailover(s, parent);
}

/**
 * How long a parent may stay silent: the full timeout, or, while its media flows, a few of its usual gaps
 * between frames, but never less than the fast timeout.
 */
export function parentTimeout(/** @type {Session} */ s, /** @type {string} */ parent, /** @type {number} */ now) {
  const timeout = s.o.timeoutMs;
  const media = s.mediaLinks.get(parent);
  if (!media || now - media.at > timeout) return timeout;
  return Math.min(timeout, Math.max(s.o.fastTimeoutMs ?? FAST_TIMEOUT_MS, MEDIA_GAPS_TO_DEAD * media.gap));
}

/** The mean gap between media frames over a link, each gap counted up to 2 s. */
function noteMediaLink(/** @type {Session} */ s, /** @type {string} */ peer, /** @type {number} */ now) {
  const last = s.mediaLinks.get(peer);
  const gap = last ? Math.min(MEDIA_GAP_MAX_MS, now - last.at) : 0;
  s.mediaLinks.set(peer, { at: now, gap: last ? 0.9 * last.gap + 0.1 * gap : gap });
}

/**
 * While the host is silent, a successor named in its newest certificate may speak before its own roster
 * reaches everyone: it is taking the stage.
 */
export function stageSuccessor(/** @type {Session} */ s, /** @type {string} */ src) {
  const { gap } = hostSilence(s, s.clock.now());
  return gap >= s.o.hostDeadMs / 2 && Boolean(s.chain.at(-1)?.s.includes(src));
}

export function startFailover(/** @type {Session} */ s, /** @type {any} */ deadParent) {
  if (!s.plan || s.plan.kind !== 'tree') return;
  s.dead.add(deadParent);
  const now = s.clock.now();
  const decision = s.o.core.failover({
    plan: s.plan,
    me: s.me.id,
    deadParent,
    host: s.host,
    dead: s.dead,
    members: new Set(s.members.keys()),
    linked: new Map([...s.links.keys()].map((id) => [id, s.heard.get(id) ?? 0])),
    now,
  });
  if (decision.kind === 'root') {
    s.rootOverride = true;
    s.tempParent = null;
    emit(s, { type: 'failover', dead: deadParent, to: s.me.id, at: now });
  } else if (decision.kind === 'attach') {
    if (decision.hedge) write(s, decision.hedge, Uint8Array.of(F_ATTACH));
    s.tempParent = decision.target;
    s.heard.set(decision.target, now);
    write(s, decision.target, Uint8Array.of(F_ATTACH));
    s.pendingAttach = { to: decision.target, at: now, hedge: decision.hedge, cold: decision.cold };
    emit(s, { type: 'failover', dead: deadParent, to: decision.target, at: now });
  } else return;
  reportLost(s, deadParent);
}

export function checkAttach(/** @type {Session} */ s, /** @type {any} */ now) {
  const attach = s.pendingAttach;
  if (!attach) return;
  const heard = s.heard.get(attach.to) ?? 0;
  if (heard > attach.at) {
    s.pendingAttach = null;
    return;
  }
  const rtt = s.o.metrics?.rttMs ?? 0;
  if (now - attach.at < Math.max(ATTACH_TIMEOUT_MS, 3 * rtt) + (attach.cold ? 4 * rtt : 0)) return;
  s.pendingAttach = null;
  const hedge = attach.hedge;
  if (hedge && !s.dead.has(hedge) && (s.heard.get(hedge) ?? 0) > attach.at) {
    s.dead.add(attach.to);
    s.tempParent = hedge;
    emit(s, { type: 'failover', dead: attach.to, to: hedge, at: now });
    reportLost(s, attach.to);
  } else {
    startFailover(s, attach.to);
  }
}

// ---- media

export function onMedia(/** @type {Session} */ s, /** @type {any} */ link, /** @type {any} */ bytes) {
  if (!s.admitted) return;
  const h = parseMediaHeader(bytes);
  const member = s.members.get(h.src);
  if (!member || h.src === s.me.id || h.hops > MAX_HOPS || h.kind > CODE_KIND) return;
  // Nothing in the header is acted on before the frame is authenticated.
  if (h.signed) {
    if (!h.signature || !verify(fromB64(member.sigPub), signedPart(bytes), h.signature)) return;
  } else if (s.o.signMedia !== false) return;
  const { senderIndex, ctr } = frameIds(h.frame);
  if (senderIndex !== member.index) return;
  if (s.roster.mode === 'webinar' && member.role === 'attendee' && !stageSuccessor(s, h.src)) return;
  /** @type {Uint8Array} */
  let payload = new Uint8Array(0);
  let decrypted = false;
  if (!h.signed || s.o.decryptMedia !== false) {
    try {
      payload = s.sframe.decrypt(h.frame, mediaMeta(h)).payload;
      decrypted = true;
    } catch (error) {
      const text = String(/** @type {Error} */ (error).message);
      if (!h.signed) return;
      if (text !== 'replay' && text !== 'unknown epoch for kid')
        emit(s, { type: 'decrypt-error', src: h.src, error: text });
    }
  }
  const window = s.mediaSeen.get(h.src) ?? new SeenWindow();
  s.mediaSeen.set(h.src, window);
  if (!window.accept(senderIndex, ctr)) return;
  // A level kept inside is read once decrypted; a frame that could not be read counts as loud, never pruned.
  const hidden = h.levelInside && h.kind === KINDS.audio;
  const inside = hidden && decrypted ? revealLevel(payload) : null;
  if (inside) ({ level: h.level, payload } = inside);
  else if (hidden) Object.assign(h, { level: 127, unread: true });
  if (!hidden || inside) noteMedia(s, h);
  const now = s.clock.now();
  noteMediaLink(s, link.peer, now);
  s.mediaFrom.set(h.src, now);
  const latencyMs = s.clock.now() - h.sentAt;
  const m = { src: h.src, kind: h.kind, layer: h.layer, hops: h.hops + 1, latencyMs, payload, wireSize: h.wireSize };
  emit(s, { type: 'media', m });
  const copy = bytes.slice();
  copy[3] = Math.min(255, h.hops + 1);
  forwardMedia(s, copy, h, link.peer);
}

/**
 * Own media goes to every neighbour; relayed media goes down the tree, and up only when a child sent it. Video
 * goes where its layer is wanted, relayed audio only from the loudest few.
 * @param {Session} s @param {Uint8Array} packet
 * @param {{src: string, kind: number, layer: number, level: number, unread?: boolean}} h a sound frame whose
 *   hidden level could not be read is unread, and passes as loud
 * @param {string | null} from
 */
export function forwardMedia(s, packet, h, from) {
  s.o.mediaTap?.(packet);
  const own = h.src === s.me.id;
  const audio = h.kind === KINDS.audio;
  if (own && audio) noteMedia(s, h);
  const mainId = s.speakers.main;
  const main = !mainId || h.src === mainId || h.kind === KINDS.screen;
  if (!s.plan || s.plan.kind === 'mesh') {
    if (!own) return;
    for (const peer of s.routeNeighbours()) if (audio || wantsLayer(s, peer, h, main)) sendMediaTo(s, peer, packet);
    return;
  }
  if (audio && !own && !h.unread && !isLoud(s, h.src)) return;
  if (!audio && mainId && !main && !s.speakers.video.includes(h.src)) return;
  const parent = s.effectiveParent();
  const children = s.children();
  const fromChild = from !== null && children.includes(from);
  for (const child of children) {
    if (child === from || child === h.src) continue;
    if (audio || (!s.audioOnly.has(child) && wantsLayer(s, child, h, main))) sendMediaTo(s, child, packet);
  }
  const upward = audio || main || h.layer === 0;
  // Own media goes straight to the root, which fans it out, rather than up the tree hop by hop.
  const target = own ? publishTarget(s) : null;
  if (target && target !== parent) {
    if (upward && linkTo(s, target)) {
      s.lastPublish = { to: target, at: s.clock.now() };
      sendMediaTo(s, target, packet);
      countUpward(s, packet.length);
    }
    return;
  }
  if (parent && parent !== from && parent !== h.src && (own || fromChild) && upward) {
    sendMediaTo(s, parent, packet);
    countUpward(s, packet.length);
  }
}

/** Where own media goes up: the root, or else the successor, when live and not this member; else the parent. */
export function publishTarget(/** @type {Session} */ s) {
  if (!s.plan || s.plan.kind !== 'tree' || s.role() === 'root') return null;
  const live = (/** @type {any} */ id) => Boolean(id) && id !== s.me.id && s.members.has(id) && !s.dead.has(id);
  if (live(s.plan.root)) return s.plan.root;
  if (live(s.plan.successor)) return s.plan.successor;
  return s.effectiveParent();
}

export function sendMediaTo(/** @type {Session} */ s, /** @type {any} */ peer, /** @type {any} */ packet) {
  const link = s.links.get(peer);
  if (!link) return;
  s.stats.sentMediaBytes += packet.length;
  link.send(packet);
}
