// Call sessions on simulated links at virtual time: every frame is a timer, a partition drops frames between two
// sides, and a crashed session hears nothing.

import { CallSession } from '../../../ui/shared/live/session.js';
import { createIdentity } from '../../../ui/shared/call/identity.js';

/** Timers in a binary heap; time moves only in `run`. */
export class SimClock {
  now = () => this.time;
  time = 1_700_000_000_000;
  heap = [];
  order = 0;

  setTimeout = (action, ms) => {
    const timer = { at: this.time + Math.max(0, ms), n: this.order++, action, live: true };
    const heap = this.heap;
    heap.push(timer);
    for (let i = heap.length - 1; i > 0;) {
      const up = (i - 1) >> 1;
      if (!before(heap[i], heap[up])) break;
      [heap[i], heap[up]] = [heap[up], heap[i]];
      i = up;
    }
    return timer;
  };

  clearTimeout = (timer) => {
    if (timer) timer.live = false;
  };

  #pop() {
    const heap = this.heap;
    const top = heap[0];
    const last = heap.pop();
    if (heap.length) {
      heap[0] = last;
      for (let i = 0; ;) {
        const [l, r] = [2 * i + 1, 2 * i + 2];
        let m = i;
        if (l < heap.length && before(heap[l], heap[m])) m = l;
        if (r < heap.length && before(heap[r], heap[m])) m = r;
        if (m === i) break;
        [heap[i], heap[m]] = [heap[m], heap[i]];
        i = m;
      }
    }
    return top;
  }

  /** Runs every timer due within the next `ms`, or until `until()` holds. */
  run(ms, until = () => false) {
    const end = this.time + ms;
    while (this.heap.length && this.heap[0].at <= end) {
      const timer = this.#pop();
      if (!timer.live) continue;
      this.time = timer.at;
      timer.action();
      if (until()) return true;
    }
    this.time = end;
    return until();
  }
}

const before = (a, b) => a.at < b.at || (a.at === b.at && a.n < b.n);

export class Network {
  clock = new SimClock();
  /** @type {Map<string, CallSession>} */
  nodes = new Map();
  /** @type {Map<string, number>} which side of a partition each id is on */
  side = new Map();
  latencyMs = 3;
  /** Every control frame sent, for tests that replay one. */
  sent = [];

  cut(ids) {
    for (const id of ids) this.side.set(id, 1);
  }

  /** Drops frames on the one link between `a` and `b`; both still reach everyone else. */
  cutLink(a, b) {
    this.cutPairs.add(`${a}|${b}`).add(`${b}|${a}`);
  }

  /** @type {Set<string>} links cut on their own */
  cutPairs = new Set();

  heal() {
    this.side.clear();
    this.cutPairs.clear();
  }

  blocked = (a, b) => (this.side.get(a) ?? 0) !== (this.side.get(b) ?? 0) || this.cutPairs.has(`${a}|${b}`);

  /**
   * One end of a link from `from` to `to`; the far end is handed to `to` when it exists. Like a link by engine
   * identity, it reaches whichever session runs under that identity now, so a restarted member is reached too.
   */
  connect(from, to) {
    const target = this.nodes.get(to);
    if (!target) return null;
    const end = (peer, owner) => ({ peer, owner, send: null, close: () => {}, receive: null, closed: null });
    const near = end(to, this.nodes.get(from));
    let far = end(from, target);
    const current = (side, id, make) => {
      const node = this.nodes.get(id);
      if (side.owner === node || !node) return side;
      const fresh = make(node);
      node.addLink(fresh);
      return fresh;
    };
    const deliver = (src, dst, bytes, toFar) => {
      if (bytes[0] === 1) this.sent.push({ from: src, to: dst, bytes });
      this.clock.setTimeout(() => {
        if (this.blocked(src, dst)) return;
        if (toFar) {
          far = current(far, dst, (node) => wire(end(src, node), false));
          far.receive?.(bytes);
        } else near.receive?.(bytes);
      }, this.latencyMs);
    };
    const wire = (side, toFar) => {
      side.send = (bytes) => deliver(toFar ? from : to, toFar ? to : from, bytes, toFar);
      side.close = () => this.clock.setTimeout(() => (toFar ? far : near).closed?.(), this.latencyMs);
      return side;
    };
    wire(near, true);
    wire(far, false);
    target.addLink(far);
    return near;
  }

  /** A session of a member whose identity comes from `seed`. */
  add(seed, { inviteKey, host, metrics, meetingId = 'live-core' } = {}) {
    const identity = createIdentity(new Uint8Array(32).fill(0).map((_, i) => (seed * 31 + i * 7) & 0xff));
    const events = [];
    const session = new CallSession({
      identity,
      name: `m${seed}`,
      meetingId,
      inviteKey: inviteKey ?? identity.sigPub,
      metrics: metrics ?? defaultMetrics(seed),
      clock: this.clock,
      connect: (peer) => this.connect(identity.id, peer),
      onEvent: (event) => events.push(event),
      ...(host ? { host } : {}),
    });
    session.events = events;
    this.nodes.set(identity.id, session);
    return session;
  }

  live() {
    return [...this.nodes.values()].filter((s) => s.phase === 'in-call');
  }

  /** Whether every live session holds the same roster, which lists exactly them. */
  oneRoster(expected) {
    const live = this.live();
    if (live.length !== expected) return false;
    const ids = new Set(live.map((s) => s.me.id));
    const [first] = live;
    return live.every(
      (s) =>
        s.signed?.body === first.signed.body &&
        s.epoch === first.epoch &&
        s.host === first.host &&
        s.roster.members.length === ids.size &&
        s.roster.members.every((m) => ids.has(m.id)),
    );
  }
}

/** Strong desktops now and then, so that the tree has forwarders; the rest are leaves. */
function defaultMetrics(seed) {
  const strong = seed % 5 === 0 || seed === 3;
  return {
    uploadKbps: strong ? 40_000 : 3000,
    downloadKbps: 50_000,
    charging: true,
    battery: 1,
    cpuFree: 0.8,
    nat: strong ? 'open' : 'cone',
    rttMs: 20,
  };
}
