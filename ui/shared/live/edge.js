// A viewer of a live stream outside the meeting core: one node of the audience tree. It holds no roster and no
// plan, only its parent, a few standbys, its ancestors (for the loop check), the host-signed stage card with its
// chain, and the publishers' base keys. A node with uplink to spare relays to children of its own; a joiner walks
// down the tree by redirects. Publishers sign their frames and the host signs the card, so a relay can only
// withhold, and its children then fail over. The program's own node runs in the engine and speaks the same
// messages; this one runs on the session's peer links, so the page's tests can grow a tree in memory.

import { x25519 } from '@noble/curves/ed25519';
import { fromB64, toB64 } from '../call/bytes.js';
import { verify } from '../call/identity.js';
import { verifyStage } from '../call/roster.js';
import { decodeHeader, deriveSFrameKey, sframeDecrypt } from '../call/sframe.js';
import { F_EDGE, F_MEDIA } from '../call/wire.js';
import { decodeEdge, edgeLinkKey, encodeEdge, keySetsOf, openKeySets, sealKeySets, SPARE_MAX } from './edgewire.js';
import { frameIds, KINDS, mediaMeta, parseMediaHeader, SeenWindow, signedPart } from './media.js';
import { hash32 } from './plan.js';

export const FULL_KBPS = 1592;
export const LOW_KBPS = 212;
export const LO_CHILD_KBPS = FULL_KBPS + 150;
export const MAX_CHILDREN = 16;
export const MAX_CHILDREN_SUPER = 40;
export const AUDIO_SLOTS = 12;
export const AUDIO_SLOT_KBPS = 42;
export const AUDIO_SHARE = 0.9;
export const UPGRADE_EVERY_MS = 4000;
export const REFUSED_MS = 8000;
export const SILENT_MS = 500;
export const DIAL_TIMEOUT_MS = 900;
export const FAILOVER_DIAL_MS = 400;
export const BEAT_MS = 1000;
export const CHILD_DEAD_MS = 3500;
export const FRESH_MS = 1500;
export const UP_MAX = 24;
export const STANDBYS_MAX = 6;
export const KEEP_EPOCHS = 6;
export const REDIRECT_MAX_HOPS = 12;
export const HELLO_RATE_PER_S = 20;
export const HELLO_WINDOW_MS = 1000;
export const HELLO_MAX_BYTES = 4096;
export const REDIRECT_CLOSE_MS = 2000;
export const TOP_LAYER_HOLD_MS = 1000;
export const EDGE_MEDIA_HOPS = 64;
export const TICK_MS = 250;
/** Publishers move to a new epoch within moments of one another. */
export const KEY_USE_MS = 10_000;

/** @typedef {'full' | 'low' | 'audio'} Slot */
/** @typedef {import('./edgewire.js').KeySets} KeySets */

/** The draws that the engine's node makes, so that both make the same choices. @param {number} seed */
export function mulberry32(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = Math.imul(state ^ (state >>> 15), state | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
  };
}

/**
 * What a core hub takes from the session of its core member.
 * @param {any} session a call session
 * @param {(id: string) => string} [nameOf] the hub name under which a core member's own hub is reached
 */
export const sessionSource = (session, nameOf = (id) => id) => ({
  card: () => session.stage,
  chain: () => session.stageChain(),
  keys: () => session.viewerKeys(),
  peers: () => session.coreSample(4).map(nameOf),
});

/**
 * @typedef {{peer: string, send: (bytes: Uint8Array) => void, close: () => void,
 *   receive: ((bytes: Uint8Array) => void) | null, closed: (() => void) | null}} Link
 * @typedef {{id: string, meetingId: string, inviteHostId: string, inviteKey: Uint8Array, identityId?: string,
 *   uploadKbps?: number, uploadShare?: number, metered?: boolean, superRelay?: boolean, low?: boolean,
 *   silentMs?: number, source?: ReturnType<typeof sessionSource>,
 *   clock: {now: () => number, setTimeout: (f: () => void, ms: number) => any, clearTimeout: (t: any) => void},
 *   connect: (peer: string) => Link | null, onEvent?: (event: any) => void, onMedia?: (media: any) => void}} EdgeOptions
 * @typedef {{seen: number, spare: number, slot: Slot, lo: boolean}} Child
 */

export class EdgeNode {
  /** @param {EdgeOptions} options */
  constructor(options) {
    this.o = { uploadKbps: 0, silentMs: SILENT_MS, onEvent: () => {}, onMedia: () => {}, ...options };
    this.id = options.id;
    this.clock = options.clock;
    this.core = Boolean(options.source);
    this.secret = x25519.utils.randomPrivateKey();
    this.pub = x25519.getPublicKey(this.secret);
    /** @type {Map<string, Link>} */
    this.links = new Map();
    /** @type {Map<string, Child>} */
    this.children = new Map();
    /** @type {Map<string, Uint8Array>} */
    this.linkKeys = new Map();
    /** @type {{id: string, key: Uint8Array, low: boolean, audio: boolean} | null} */
    this.parent = null;
    /** @type {string[]} */
    this.up = [];
    /** @type {string[]} */
    this.sb = [];
    /** @type {string[]} */
    this.corePeers = [];
    /** @type {string | null} */
    this.warm = null;
    /** @type {{c: string, s: string} | null} */
    this.card = null;
    /** @type {any[] | null} */
    this.chain = null;
    /** @type {any} */
    this.stage = null;
    /** @type {Map<string, {index: number, sigPub: Uint8Array}>} */
    this.publishers = new Map();
    /** @type {KeySets} */
    this.keySets = new Map();
    /** @type {Map<string, any>} */
    this.derived = new Map();
    /** @type {Map<number, number>} when media last opened under each epoch held */
    this.keyUse = new Map();
    /** @type {Map<string, SeenWindow>} */
    this.seenMedia = new Map();
    /** @type {Map<string, {layer: number, at: number}>} */
    this.topLayer = new Map();
    /** @type {Map<string, number>} */
    this.refused = new Map();
    /** @type {{candidates: string[], target: string | null, deadline: number, bytes: number, hop: number, failover: boolean} | null} */
    this.joining = null;
    /** @type {{at: number, candidates: string[]} | null} */
    this.rejoin = null;
    this.lastFromParent = 0;
    this.lastUpgrade = 0;
    this.lastBeat = 0;
    this.helloWindow = 0;
    this.helloCount = 0;
    this.depth = 0;
    this.ctlBytes = 0;
    this.welcomed = false;
    this.invited = false;
    this.alive = true;
    this.sourceVersion = '';
    this.timer = null;
    this.#schedule();
  }

  // ---- readers

  get childCount() {
    return this.children.size;
  }
  get parentId() {
    return this.parent?.id ?? null;
  }
  get isLow() {
    return this.parent?.low ?? false;
  }

  /** The bytes of state held: the point of the tier is that this stays small. */
  stateBytes() {
    let bytes = 0;
    for (const set of this.keySets.values()) bytes += 36 * set.size;
    if (this.card) bytes += this.card.c.length + this.card.s.length;
    for (const name of [...this.up, ...this.sb]) bytes += name.length;
    return bytes + 64 * this.children.size;
  }

  // ---- lifecycle

  /** @param {string[]} entries */
  join(entries) {
    if (!this.alive) return;
    this.rejoin = null;
    this.#startJoin([...entries], false);
  }

  /** @param {Link} link a link that a viewer dialled */
  addLink(link) {
    if (!this.alive) return;
    this.#adopt(link);
  }

  /** Says goodbye to every link and stops. */
  leave() {
    if (!this.alive) return;
    if (this.parent) this.#send(this.parent.id, { t: 'bye' });
    for (const name of this.#childNames()) this.#send(name, { t: 'bye' });
    this.#stop();
  }

  /** Dies silently: nobody is told, so parent and children notice only by silence. */
  kill() {
    this.links = new Map();
    this.#stop();
  }

  #stop() {
    this.alive = false;
    this.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  #schedule() {
    this.timer = this.clock.setTimeout(() => {
      if (!this.alive) return;
      this.#tick();
      if (this.alive) this.#schedule();
    }, TICK_MS);
  }

  #emit(/** @type {any} */ event) {
    try {
      this.o.onEvent(event);
    } catch {
      // A screen that fails on an event must not stop the node.
    }
  }

  // ---- links

  #adopt(/** @type {Link} */ link) {
    const old = this.links.get(link.peer);
    if (old && old !== link) old.receive = () => {};
    this.links.set(link.peer, link);
    link.receive = (bytes) => {
      if (this.links.get(link.peer) === link) this.#onFrame(link.peer, bytes);
    };
    link.closed = () => {
      if (this.links.get(link.peer) !== link) return;
      this.links.delete(link.peer);
      this.#onLinkClosed(link.peer);
    };
  }

  #link(/** @type {string} */ peer) {
    let link = this.links.get(peer);
    if (!link && peer !== this.id && this.alive) {
      link = this.o.connect(peer) ?? undefined;
      if (link) this.#adopt(link);
    }
    return link;
  }

  #closeLink(/** @type {string} */ peer) {
    const link = this.links.get(peer);
    if (!link) return;
    this.links.delete(peer);
    link.receive = () => {};
    link.close();
  }

  /** @param {string} peer @param {Record<string, any>} message @returns {boolean} whether a link carried it */
  #send(peer, message) {
    const link = this.#link(peer);
    if (!link) return false;
    link.send(encodeEdge(message));
    return true;
  }

  #childNames = () => [...this.children.keys()].sort();

  #onLinkClosed(/** @type {string} */ peer) {
    this.children.delete(peer);
    this.linkKeys.delete(peer);
    if (this.parent?.id === peer) this.#parentLost();
    else if (this.joining?.target === peer) this.#tryNext();
  }

  // ---- capacity

  #budget() {
    if (this.o.metered) return 0;
    return this.o.uploadKbps * (this.o.uploadShare ?? (this.o.superRelay ? 0.85 : 0.75));
  }

  #load() {
    let sum = 0;
    for (const child of this.children.values()) {
      if (child.slot === 'audio') sum += AUDIO_SLOT_KBPS;
      else if (child.slot === 'low') sum += LOW_KBPS;
      else sum += child.lo ? LO_CHILD_KBPS : FULL_KBPS;
    }
    return sum;
  }

  #maxChildren = () => (this.o.superRelay ? MAX_CHILDREN_SUPER : MAX_CHILDREN);

  /** @param {boolean} low @param {boolean} failover @returns {Slot | null} */
  #roomFor(low, failover) {
    if (this.children.size < this.#maxChildren()) {
      const free = this.#budget() - this.#load();
      if (!low && free >= FULL_KBPS) return 'full';
      if (free >= LOW_KBPS) return 'low';
    }
    return failover && this.#audioRoom() ? 'audio' : null;
  }

  #audioRoom() {
    const audio = [...this.children.values()].filter((child) => child.slot === 'audio').length;
    if (audio >= AUDIO_SLOTS) return false;
    return (this.o.metered ? 0 : this.o.uploadKbps * AUDIO_SHARE) - this.#load() >= AUDIO_SLOT_KBPS;
  }

  /** @param {number} now */
  spare(now) {
    let own = Math.max(0, Math.floor((this.#budget() - this.#load()) / FULL_KBPS));
    own = Math.max(0, Math.min(own, this.#maxChildren() - this.children.size));
    for (const child of this.children.values()) if (now - child.seen < FRESH_MS) own += child.spare;
    return Math.min(own, SPARE_MAX);
  }

  /** @param {number} now @param {string[]} extra */
  #redirectTargets(now, extra) {
    const live = [...this.children]
      .filter(([, child]) => child.spare > 0 && now - child.seen < FRESH_MS)
      .sort(([a, x], [b, y]) => y.spare - x.spare || (a < b ? -1 : a > b ? 1 : 0))
      .slice(0, 6)
      .map(([name]) => name);
    const draw = mulberry32((now ^ 0x51ed) >>> 0);
    for (let i = live.length - 1; i > 0; i--) {
      const j = Math.min(Math.floor(draw() * (i + 1)), i);
      [live[i], live[j]] = [live[j], live[i]];
    }
    return [...live.slice(0, 3), ...extra];
  }

  #childStandbys() {
    if (this.core) return this.corePeers.slice(0, 4);
    return [...(this.parent ? [this.parent.id] : []), ...this.sb].slice(0, STANDBYS_MAX);
  }

  /** @param {string} dead */
  #failoverCandidates(dead) {
    const list = [...this.up.slice(1, 3), ...this.sb].filter((name) => name !== dead && name !== this.id);
    return list.length ? list : [this.o.inviteHostId];
  }

  #warmTarget() {
    const list = [...(this.up.length >= 2 ? [this.up[1]] : []), ...this.sb];
    return list.find((name) => name !== this.id && name !== this.parent?.id) ?? null;
  }

  /** @param {number} now */
  #isRefused = (/** @type {string} */ name, now) => now < (this.refused.get(name) ?? -Infinity);

  // ---- joining

  /** @param {string[]} candidates @param {boolean} failover */
  #startJoin(candidates, failover) {
    this.joining = { candidates, target: null, deadline: 0, bytes: 0, hop: 0, failover };
    this.#tryNext();
  }

  #nextCandidate(/** @type {number} */ now) {
    const join = /** @type {NonNullable<typeof this.joining>} */ (this.joining);
    while (join.candidates.length) {
      const name = /** @type {string} */ (join.candidates.shift());
      const skip =
        name === this.id || this.children.has(name) || name === this.parent?.id || this.#isRefused(name, now);
      if (!skip) return name;
    }
    return null;
  }

  #tryNext() {
    const join = this.joining;
    if (!this.alive || !join) return;
    const now = this.clock.now();
    const candidate = this.#nextCandidate(now);
    if (candidate && join.hop <= REDIRECT_MAX_HOPS) {
      join.target = candidate;
      join.hop += 1;
      let timeout = DIAL_TIMEOUT_MS;
      if (candidate === this.warm) {
        this.warm = null;
        if (join.failover) timeout = FAILOVER_DIAL_MS;
      }
      join.deadline = now + timeout;
      const hello = { t: 'hello', d: toB64(this.pub), low: Boolean(this.o.low), hop: join.hop, fo: join.failover };
      if (!this.#send(candidate, hello)) this.#tryNext();
      return;
    }
    this.joining = null;
    if (this.parent) return;
    const again = [...this.sb, ...this.up].filter((name) => name !== this.id);
    this.#emit({ type: 'lost' });
    this.refused.clear();
    // Each node draws its own pause, so that the orphans of one relay do not come back in step.
    const draw = mulberry32((now ^ 0x9e37 ^ hash32(this.id)) >>> 0);
    this.rejoin = {
      at: now + 200 + Math.floor(600 * draw()),
      candidates: again.length ? again : [this.o.inviteHostId],
    };
  }

  #parentLost() {
    if (!this.alive || this.core || !this.parent) return;
    const dead = this.parent.id;
    this.parent = null;
    this.#emit({ type: 'failover', dead });
    this.#startJoin(this.#failoverCandidates(dead), true);
  }

  // ---- frames

  #onFrame(/** @type {string} */ peer, /** @type {Uint8Array} */ bytes) {
    if (!this.alive || !(bytes instanceof Uint8Array) || bytes.length === 0) return;
    try {
      if (bytes[0] === F_MEDIA) this.#onMedia(peer, bytes);
      else if (bytes[0] === F_EDGE) this.#onEdge(peer, bytes);
    } catch {
      // A frame that breaks its handler is dropped like any malformed one.
    }
  }

  #onEdge(/** @type {string} */ peer, /** @type {Uint8Array} */ bytes) {
    const message = decodeEdge(bytes);
    if (!message) return;
    const now = this.clock.now();
    const small = bytes.length <= HELLO_MAX_BYTES;
    if (message.t === 'hello' && small) return this.#onHello(peer, message, now);
    const child = this.children.get(peer);
    if (message.t === 'beat' && small) {
      if (child) Object.assign(child, { seen: now, spare: message.spare, lo: message.lo });
      // A parent that is itself re-attaching beats down so that its subtree waits for it.
      else if (peer === this.parent?.id) this.lastFromParent = now;
      return;
    }
    if (message.t === 'bye' && child) {
      this.children.delete(peer);
      this.linkKeys.delete(peer);
      return;
    }
    this.ctlBytes += bytes.length;
    const join = this.joining;
    if (join && join.target === peer) {
      join.bytes += bytes.length;
      if (message.t === 'welcome') this.#onWelcome(peer, message, now);
      else if (message.t === 'redirect') {
        this.refused.set(peer, now + REFUSED_MS);
        join.candidates = [...message.to.slice(0, 8), ...join.candidates.slice(0, 8)];
        this.#tryNext();
      }
      return;
    }
    const parent = this.parent;
    if (!parent || parent.id !== peer) return;
    // Media show that the parent feeds us; keys and cards do not make up for withheld media.
    if (message.t === 'up') this.lastFromParent = now;
    if (message.t === 'keys') this.#takeKeys(parent.key, message.keys);
    else if (message.t === 'card') this.#takeCard(message.card, message.chain);
    else if (message.t === 'up') this.#setUp([parent.id, ...message.up].slice(0, UP_MAX), message.sb);
    else if (message.t === 'bye') this.#parentLost();
  }

  #ready() {
    return Boolean(this.card) && this.keySets.size > 0 && (Boolean(this.parent) || this.core);
  }

  #onHello(/** @type {string} */ peer, /** @type {Record<string, any>} */ hello, /** @type {number} */ now) {
    if (now - this.helloWindow > HELLO_WINDOW_MS) {
      this.helloWindow = now;
      this.helloCount = 1;
    } else if (++this.helloCount > HELLO_RATE_PER_S * (this.core ? 20 : 3)) {
      this.#closeLink(peer);
      return;
    }
    const ancestor = peer === this.parent?.id || this.up.includes(peer);
    const slot = this.#ready() && !ancestor ? this.#roomFor(hello.low, hello.fo) : null;
    if (!slot) {
      const extra = this.core ? this.corePeers.slice(0, 3) : this.sb.slice(0, 2);
      this.#send(peer, { t: 'redirect', to: this.#redirectTargets(now, extra) });
      const link = this.links.get(peer);
      this.clock.setTimeout(() => {
        if (this.links.get(peer) === link && !this.children.has(peer)) this.#closeLink(peer);
      }, REDIRECT_CLOSE_MS);
      return;
    }
    let key;
    try {
      const theirs = fromB64(hello.d);
      if (theirs.length !== 32) throw new Error('bad key');
      key = edgeLinkKey(this.secret, theirs, theirs, this.pub, this.o.meetingId);
    } catch {
      this.#closeLink(peer);
      return;
    }
    this.children.set(peer, { seen: now, spare: 0, slot, lo: false });
    this.linkKeys.set(peer, key);
    this.#send(peer, {
      t: 'welcome',
      d: toB64(this.pub),
      low: slot === 'low',
      a: slot === 'audio',
      up: this.up,
      sb: this.#childStandbys(),
      card: this.card,
      chain: this.chain,
      keys: sealKeySets(key, this.keySets),
    });
  }

  #onWelcome(/** @type {string} */ peer, /** @type {Record<string, any>} */ welcome, /** @type {number} */ now) {
    const join = /** @type {NonNullable<typeof this.joining>} */ (this.joining);
    let theirs;
    try {
      theirs = fromB64(welcome.d);
    } catch {
      return;
    }
    if (theirs.length !== 32) return;
    const newUp = [peer, ...welcome.up].slice(0, UP_MAX);
    if (newUp.slice(1).includes(this.id) || this.children.has(peer)) {
      // Taking this parent would close a loop.
      this.#send(peer, { t: 'bye' });
      this.#tryNext();
      return;
    }
    let key;
    try {
      key = edgeLinkKey(this.secret, theirs, this.pub, theirs, this.o.meetingId);
    } catch {
      return;
    }
    const old = this.parent;
    this.parent = { id: peer, key, low: welcome.low, audio: welcome.a };
    this.joining = null;
    if (old && old.id !== peer) this.#send(old.id, { t: 'bye' });
    this.lastFromParent = now;
    if (welcome.card) this.#takeCard(welcome.card, welcome.chain);
    this.#takeKeys(key, welcome.keys, true);
    this.depth = newUp.length;
    this.#setUp(newUp, welcome.sb);
    this.welcomed = true;
    this.#emit({
      type: 'welcomed',
      parent: peer,
      low: welcome.low,
      depth: this.depth,
      hops: join.hop,
      bytes: join.bytes,
    });
    this.#beat();
  }

  /** @param {string[]} up @param {string[]} standbys */
  #setUp(up, standbys) {
    const same = up.length === this.up.length && up.every((name, i) => name === this.up[i]);
    this.sb = standbys.filter((name) => name !== this.id && !up.includes(name)).slice(0, STANDBYS_MAX);
    this.up = up;
    if (!this.core && this.parent) {
      const warm = this.#warmTarget();
      if (warm && warm !== this.warm) {
        this.warm = warm;
        this.#link(warm);
      }
    }
    if (same) return;
    for (const name of this.#childNames()) this.#send(name, { t: 'up', up: this.up, sb: this.#childStandbys() });
  }

  #passToChildren(/** @type {Record<string, any>} */ message) {
    for (const name of this.#childNames()) this.#send(name, message);
  }

  #passKeys() {
    for (const name of this.#childNames()) {
      const key = this.linkKeys.get(name);
      if (key) this.#send(name, { t: 'keys', keys: sealKeySets(key, this.keySets) });
    }
  }

  /** Drops the oldest epochs, those in use last. @param {Set<number>} [inUse] */
  #trimKeys(inUse = new Set()) {
    const epochs = [...this.keySets.keys()].sort((a, b) => a - b);
    let extra = epochs.length - KEEP_EPOCHS;
    for (const unused of [false, true]) {
      for (const epoch of epochs) {
        if (extra > 0 && (unused || !inUse.has(epoch)) && this.keySets.delete(epoch)) extra -= 1;
      }
    }
    for (const epoch of this.keyUse.keys()) if (!this.keySets.has(epoch)) this.keyUse.delete(epoch);
    this.derived.clear();
  }

  /** The epochs that opened media lately, and the newest that ever did, however long the stream has been quiet. */
  #epochsInUse() {
    const now = this.clock.now();
    const epochs = new Set([...this.keyUse].filter(([, at]) => now - at <= KEY_USE_MS).map(([epoch]) => epoch));
    if (this.keyUse.size) epochs.add(Math.max(...this.keyUse.keys()));
    return epochs;
  }

  /**
   * A parent can make up epochs, which must not push out those the stream is sent in. From a new parent, the
   * keys replace those of the old one but for the epochs in use.
   * @param {Uint8Array} linkKey @param {string} text @param {boolean} [newParent]
   */
  #takeKeys(linkKey, text, newParent = false) {
    const sets = openKeySets(linkKey, text);
    if (!sets) return;
    const before = new Map(this.keySets);
    const inUse = this.#epochsInUse();
    if (newParent) for (const epoch of before.keys()) if (!inUse.has(epoch)) this.keySets.delete(epoch);
    for (const epoch of [...sets.keys()].sort((a, b) => b - a).slice(0, KEEP_EPOCHS)) {
      if (this.keySets.has(epoch)) continue;
      this.keySets.set(epoch, /** @type {Map<number, Uint8Array>} */ (sets.get(epoch)));
    }
    this.#trimKeys(inUse);
    const same = before.size === this.keySets.size && [...before].every(([e, set]) => this.keySets.get(e) === set);
    if (!same) this.#passKeys();
  }

  /** @param {{c: string, s: string}} card @param {any[] | null} chain */
  #takeCard(card, chain) {
    let content;
    try {
      content = verifyStage(card, this.o.meetingId, this.o.inviteKey, chain?.length ? chain : null);
    } catch {
      return;
    }
    if (this.stage && content.v < this.stage.v) return;
    this.#holdCard(card, chain, content);
    this.#passToChildren({ t: 'card', card, chain: this.chain });
  }

  /** @param {{c: string, s: string}} card @param {any[] | null} chain @param {any} content */
  #holdCard(card, chain, content) {
    const id = this.o.identityId;
    if (id && !this.invited && Array.isArray(content.r) && content.r.includes(id)) {
      this.invited = true;
      this.#emit({ type: 'invited' });
    }
    this.stage = content;
    this.card = card;
    this.chain = chain?.length ? chain : null;
    this.publishers = new Map(
      (content.p ?? []).map((/** @type {any[]} */ [pid, index, sigPub]) => [pid, { index, sigPub: fromB64(sigPub) }]),
    );
  }

  /**
   * A core hub is fed by its member's session: the session already trusts the card, so it is taken as it is.
   * @param {{c: string, s: string}} card @param {any[]} chain @param {KeySets} sets @param {string[]} peers
   */
  setSource(card, chain, sets, peers) {
    this.corePeers = [...peers];
    if (!this.card || this.card.c !== card.c) {
      try {
        this.#holdCard(card, chain, JSON.parse(card.c));
        this.#passToChildren({ t: 'card', card, chain: this.chain });
      } catch {
        // An unreadable card leaves the old one in place.
      }
    }
    let changed = false;
    for (const [epoch, set] of sets) {
      if (this.keySets.get(epoch)?.size === set.size) continue;
      this.keySets.set(epoch, set);
      changed = true;
    }
    if (!changed) return;
    this.#trimKeys();
    this.#passKeys();
  }

  #syncSource() {
    const source = this.o.source;
    const card = source?.card();
    if (!source || !card) return;
    const keys = source.keys();
    const version = `${card.c}|${keys.map((/** @type {{e: number}} */ set) => set.e).join(',')}|${keys[0]?.k.length ?? 0}`;
    if (version === this.sourceVersion && this.corePeers.length) return;
    this.sourceVersion = version;
    this.setSource(card, source.chain() ?? [], keySetsOf(keys), source.peers());
  }

  // ---- media

  /** A core hub's feed: a frame that its session sent or relayed. @param {Uint8Array} packet */
  tap(packet) {
    if (!this.alive || !this.core) return;
    try {
      this.#forward(packet, parseMediaHeader(packet));
    } catch {
      // Not a media packet.
    }
  }

  #onMedia(/** @type {string} */ peer, /** @type {Uint8Array} */ bytes) {
    if (!this.parent || this.parent.id !== peer) return;
    const h = parseMediaHeader(bytes);
    const publisher = this.publishers.get(h.src);
    if (
      !publisher ||
      ![KINDS.audio, KINDS.video, KINDS.screen].some((kind) => kind === h.kind) ||
      !h.signature ||
      h.hops > EDGE_MEDIA_HOPS
    )
      return;
    if (!verify(publisher.sigPub, signedPart(bytes), h.signature)) return;
    const { senderIndex, ctr } = frameIds(h.frame);
    if (senderIndex !== publisher.index) return;
    const window = this.seenMedia.get(h.src) ?? new SeenWindow();
    this.seenMedia.set(h.src, window);
    if (!window.accept(senderIndex, ctr)) return;
    const now = this.clock.now();
    this.lastFromParent = now;
    /** @type {Uint8Array} */
    let payload = new Uint8Array(0);
    const held = this.#frameKey(h.frame);
    if (held) {
      try {
        payload = sframeDecrypt(held.key, h.frame, mediaMeta(h)).payload;
        this.keyUse.set(held.epoch, now);
      } catch {
        payload = new Uint8Array(0);
      }
    }
    const hops = h.hops + 1;
    this.o.onMedia({ src: h.src, kind: h.kind, layer: h.layer, latencyMs: now - h.sentAt, hops, payload });
    const copy = bytes.slice();
    copy[3] = Math.min(255, hops);
    this.#forward(copy, h);
  }

  /** The SFrame key of a frame's KID, from the base key of its epoch and sender, with that epoch. @param {Uint8Array} frame */
  #frameKey(frame) {
    const { kid } = decodeHeader(frame);
    const senderIndex = Number(kid >> 8n);
    const low = Number(kid & 0xffn);
    for (const [epoch, set] of this.keySets) {
      const base = set.get(senderIndex);
      if ((epoch & 0xff) !== low || !base) continue;
      const id = `${epoch}:${senderIndex}`;
      let key = this.derived.get(id);
      if (!key) {
        key = deriveSFrameKey(base, kid);
        this.derived.set(id, key);
      }
      return { epoch, key };
    }
    return null;
  }

  /** Audio to every child; of video, the top layer to full children, layer 0 to low ones and to those marked lo. */
  #forward(/** @type {Uint8Array} */ packet, /** @type {import('./media.js').MediaHeader} */ h) {
    const now = this.clock.now();
    let top = h.layer;
    if (h.kind !== KINDS.audio) {
      const id = `${h.src}:${h.kind}`;
      const held = this.topLayer.get(id);
      if (!held || h.layer >= held.layer || now - held.at > TOP_LAYER_HOLD_MS)
        this.topLayer.set(id, { layer: h.layer, at: now });
      top = /** @type {{layer: number}} */ (this.topLayer.get(id)).layer;
    }
    for (const [name, child] of this.children) {
      if (h.kind !== KINDS.audio) {
        if (child.slot === 'audio') continue;
        const wanted = child.slot === 'low' ? h.layer === 0 : h.layer === top || (child.lo && h.layer === 0);
        if (!wanted) continue;
      }
      this.links.get(name)?.send(packet);
    }
  }

  // ---- housekeeping

  #beat() {
    if (!this.parent) return;
    const lo = [...this.children.values()].some((child) => child.slot === 'low' || child.lo);
    this.#send(this.parent.id, { t: 'beat', spare: this.spare(this.lastBeat), lo });
  }

  #tick() {
    const now = this.clock.now();
    if (this.core) this.#syncSource();
    if (this.rejoin && now >= this.rejoin.at) {
      const { candidates } = this.rejoin;
      this.rejoin = null;
      this.#startJoin(candidates, false);
    }
    if (this.joining?.target && now >= this.joining.deadline) this.#tryNext();
    if (this.parent && !this.core && now - this.lastFromParent > this.o.silentMs) this.#parentLost();
    if (this.parent?.audio && !this.joining && now - this.lastUpgrade > UPGRADE_EVERY_MS) {
      this.lastUpgrade = now;
      const parent = this.parent.id;
      const candidates = [...this.sb, ...this.up.slice(1, 3), this.o.inviteHostId].filter(
        (name) => name !== parent && name !== this.id,
      );
      this.#startJoin(candidates, false);
    }
    // Failing over: the subtree below must not take the silence for a dead parent. An orphan that has run out of
    // parents has nothing to pass on, and lets its children look elsewhere.
    if (this.welcomed && !this.parent && this.joining?.failover)
      this.#passToChildren({ t: 'beat', spare: 0, lo: false });
    if (now - this.lastBeat >= BEAT_MS) {
      this.lastBeat = now;
      this.#beat();
      for (const [name, child] of this.children) {
        if (now - child.seen > CHILD_DEAD_MS) {
          this.children.delete(name);
          this.linkKeys.delete(name);
        }
      }
    }
  }
}
