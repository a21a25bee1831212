// Topology plans: who forwards media to whom. The engine's planner has a twin of every function here that
// must reach the same plan to the byte, so each loop and sort keeps the engine's order.

import { sha256 } from '@noble/hashes/sha2';
import { toHex, utf8 } from '../call/bytes.js';

/**
 * @typedef {{version: number, kind: 'mesh' | 'tree', root: string, successor?: string,
 *   parent: Record<string, string>, backup: Record<string, string>, backups?: Record<string, string[]>,
 *   depth: Record<string, number>, forwarders: string[], overloaded: boolean, cap?: Record<string, number>}} CallPlan
 * @typedef {{kind: 'root'} | {kind: 'none'} | {kind: 'attach', target: string, hedge?: string, cold: boolean}} FailoverDecision
 */

export const DEFAULT_PLAN = Object.freeze({
  perChildKbps: 2800,
  fanoutCap: 16,
  uploadShare: 0.8,
  upwardKbps: 2300,
  meshMax: 6,
  hysteresis: 0.25,
  reserveFrac: 0.2,
  slack: 0.15,
  hopCostMs: 60,
  minFanout: 4,
  maxDepth: 3,
  backups: 2,
});
export const MEETING_SCORE = Object.freeze({ perChildKbps: 2800, fanoutCap: 16, uploadShare: 0.8, upwardKbps: 2300 });
export const WEBINAR_SCORE = Object.freeze({ perChildKbps: 1900, fanoutCap: 24, uploadShare: 0.8, upwardKbps: 0 });

/** A linked member not heard for longer than this probably died in the same failure, and is tried last. */
export const QUIET_STANDBY_MS = 500;

const CAPACITY_TOLERANCE = 0.25;
const NEWCOMER_DEPTH = 1e9;
const MAX_ANCESTRY = 64;
const UNKNOWN_DEPTH = 99;
const HALF_SCORE_RTT_MS = 150;
const UINT32_MAX = 4294967295;
const FALLBACK_METRICS = { uploadKbps: 1000, downloadKbps: 5000, battery: 0.5, cpuFree: 0.5, rttMs: 200 };

const isNumber = (/** @type {any} */ value) => typeof value === 'number' && Number.isFinite(value);
const byId = (/** @type {any} */ a, /** @type {any} */ b) => (a < b ? -1 : a > b ? 1 : 0);
const sortedKeys = (/** @type {any} */ record) => Object.keys(record).sort(byId);
const has = (/** @type {any} */ record, /** @type {any} */ key) => Object.hasOwn(record, key);
const saturate = (/** @type {any} */ number, /** @type {any} */ max) =>
  Math.min(number > 0 ? Math.floor(number) : 0, max);

/** FNV-1a over the UTF-16 code units of the text. */
export function hash32(/** @type {any} */ text) {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193) >>> 0;
  return hash >>> 0;
}

/** Plan tuning: each key overrides the default only when it is a number. */
export function planTuning(/** @type {any} */ opts) {
  /** @type {Record<string, number>} */
  const tuning = { ...DEFAULT_PLAN };
  if (!opts || typeof opts !== 'object') return tuning;
  for (const key of Object.keys(DEFAULT_PLAN)) {
    if (!isNumber(opts[key])) continue;
    const whole = key === 'meshMax' || key === 'backups';
    tuning[key] = whole ? saturate(opts[key], Number.MAX_SAFE_INTEGER) : opts[key];
    if (key === 'maxDepth') tuning[key] = saturate(opts[key], UINT32_MAX);
  }
  return tuning;
}

/** A member's reported metrics with every missing or mistyped value at its default. */
export function readMetrics(/** @type {any} */ value) {
  const object = value && typeof value === 'object' ? value : {};
  const number = (/** @type {any} */ key) => (isNumber(object[key]) ? object[key] : 0);
  const coord = Array.isArray(object.coord) && object.coord.length >= 2 ? object.coord : null;
  return {
    coord: coord && isNumber(coord[0]) && isNumber(coord[1]) ? [coord[0], coord[1]] : null,
    uploadKbps: number('uploadKbps'),
    downloadKbps: number('downloadKbps'),
    charging: object.charging === true,
    battery: number('battery'),
    cpuFree: number('cpuFree'),
    nat: object.nat === 'open' || object.nat === 'cone' ? object.nat : 'symmetric',
    rttMs: number('rttMs'),
    desktop: object.desktop === true,
    metered: object.metered === true,
    relayOff: object.relayOff === true,
  };
}

/** Whether a member may forward at all. */
export function eligible(/** @type {any} */ m) {
  return !m.metered && !m.relayOff && m.nat !== 'symmetric' && (m.charging || m.battery >= 0.25) && m.cpuFree >= 0.25;
}

/** How many children a member may take; 0 makes it a leaf. */
export function capacity(/** @type {any} */ m, tuning = DEFAULT_PLAN) {
  if (!eligible(m)) return 0;
  const budget = m.uploadKbps * tuning.uploadShare - tuning.upwardKbps;
  const byBudget = Math.floor(budget / tuning.perChildKbps);
  const byCpu = Math.max(1, Math.floor(Math.min(m.cpuFree * 1.5, 1) * tuning.fanoutCap));
  return Math.max(0, Math.min(byBudget, Math.min(tuning.fanoutCap, byCpu)));
}

/** How good a forwarder a member would be; higher is better. */
export function score(/** @type {any} */ m, tuning = DEFAULT_PLAN) {
  let value = capacity(m, tuning);
  if (value === 0) return 0;
  if (m.nat !== 'open') value *= 0.8;
  if (!m.charging) value *= 0.4 + 0.6 * m.battery;
  value *= 0.5 + 0.5 * m.cpuFree;
  value *= 1 / (1 + m.rttMs / HALF_SCORE_RTT_MS);
  if (m.desktop) value *= 1.5;
  return value;
}

const rank = (/** @type {any} */ a, /** @type {any} */ b) =>
  a.score !== b.score ? (a.score > b.score ? -1 : 1) : byId(a.id, b.id);
const freeSlots = (/** @type {any} */ c) => c.usableSlots - c.usedSlots;
function distance(/** @type {any} */ a, /** @type {any} */ b) {
  if (!a.coord || !b.coord) return 0;
  const dx = a.coord[0] - b.coord[0];
  const dy = a.coord[1] - b.coord[1];
  return Math.sqrt(dx * dx + dy * dy);
}
/** Stable sort by a key that is a number or a pair of numbers. */
function sortByKey(/** @type {any} */ list, /** @type {any} */ key) {
  const keyed = list.map((/** @type {any} */ item) => ({ item, k: [key(item)].flat() }));
  keyed.sort((/** @type {any} */ a, /** @type {any} */ b) =>
    a.k[0] !== b.k[0] ? a.k[0] - b.k[0] : (a.k[1] ?? 0) - (b.k[1] ?? 0),
  );
  return keyed.map((/** @type {any} */ entry) => entry.item);
}

/** Elects a tree among at least one member, ids sorted and distinct. */
function elect(
  /** @type {any} */ ids,
  /** @type {any} */ metricsById,
  /** @type {any} */ weights,
  /** @type {any} */ exclude,
  /** @type {any} */ prev,
  /** @type {any} */ tuning,
) {
  const sitting = new Set(prev ? prev.forwarders : []);
  const members = ids.map((/** @type {any} */ id) => {
    const metrics = has(metricsById, id) ? readMetrics(metricsById[id]) : readMetrics(FALLBACK_METRICS);
    const c = {
      id,
      coord: metrics.coord,
      weight: isNumber(weights[id]) ? weights[id] : 1,
      capacity: 0,
      score: 0,
      usableSlots: 0,
      wasForwarder: sitting.has(id),
      forwards: false,
      placed: false,
      parent: null,
      depth: 0,
      usedSlots: 0,
      reserveLeft: 0,
    };
    if (c.weight <= 1 && !exclude.has(id)) {
      let cap = capacity(metrics, tuning);
      const before = prev?.cap && cap > 0 && has(prev.cap, id) ? prev.cap[id] : undefined;
      if (before !== undefined && Math.abs(cap - before) <= Math.max(before * CAPACITY_TOLERANCE, 1)) cap = before;
      c.capacity = cap;
    }
    if (c.capacity !== 0) c.score = score(metrics, tuning);
    if (c.wasForwarder) c.score *= tuning.hysteresis + 1;
    if (Number.isNaN(c.score)) c.score = 0;
    c.usableSlots = Math.max(1, c.capacity - Math.ceil(c.capacity * tuning.reserveFrac));
    c.reserveLeft = Math.max(1, c.capacity - c.usableSlots);
    return c;
  });
  const find = new Map(members.map((/** @type {any} */ c) => [c.id, c]));
  const ranked = [...members].sort(rank);
  let forwarders = [];
  /** @type {any[]} */
  const placed = [];
  let overloaded = false;

  // Strong members first, so that the tree stays shallow; weak ones only while slots are still missing.
  const needed = members.reduce((/** @type {any} */ sum, /** @type {any} */ c) => sum + c.weight, 0) - 1;
  const strongSlots = Math.min(tuning.minFanout, needed);
  let slots = 0;
  for (const strong of [true, false]) {
    for (const c of ranked) {
      if (slots >= (tuning.slack + 1) * needed || c.capacity <= 0) break;
      if (c.usableSlots >= strongSlots !== strong) continue;
      c.forwards = true;
      forwarders.push(c);
      slots += c.usableSlots;
    }
  }
  forwarders.sort(rank);
  overloaded = needed > slots;
  if (forwarders.length === 0) {
    ranked[0].forwards = true;
    forwarders = [ranked[0]];
  }

  const open = (/** @type {any} */ c) => {
    c.placed = true;
    placed.push(c);
  };
  const attach = (/** @type {any} */ child, /** @type {any} */ parent) => {
    child.parent = parent;
    child.depth = parent.depth + 1;
    parent.usedSlots += child.weight;
  };
  const previousParent = (/** @type {any} */ child, /** @type {any} */ deepest) => {
    const id = prev && has(prev.parent, child.id) ? prev.parent[child.id] : undefined;
    const parent = id === undefined ? undefined : find.get(id);
    return parent && parent.placed && parent.depth <= deepest ? parent : null;
  };
  const pickParent = (/** @type {any} */ child, /** @type {any} */ deepest) => {
    let best = null;
    let bestCost = 0;
    for (const parent of placed) {
      if (freeSlots(parent) < child.weight || parent.depth > deepest) continue;
      const cost = parent.depth * tuning.hopCostMs + distance(child, parent);
      if (!best || cost < bestCost || (cost === bestCost && freeSlots(parent) > freeSlots(best))) {
        best = parent;
        bestCost = cost;
      }
    }
    return best;
  };
  // Gives up the depth limit before the slot limit.
  const newParent = (/** @type {any} */ child, /** @type {any} */ deepest) => {
    const parent = pickParent(child, deepest) ?? pickParent(child, Infinity);
    if (parent) return parent;
    overloaded = true;
    return placed.reduce((best, c) => (freeSlots(c) > freeSlots(best) ? c : best));
  };

  const sittingRoot = prev ? find.get(prev.root) : undefined;
  const root = sittingRoot && sittingRoot.forwards ? sittingRoot : forwarders[0];
  open(root);

  // Sitting forwarders keep their order of depth and, while it has room, their parent.
  const backbone = sortByKey(
    forwarders.filter((c) => c !== root),
    (/** @type {any} */ c) => (c.wasForwarder && has(prev.depth, c.id) ? prev.depth[c.id] : NEWCOMER_DEPTH),
  );
  for (const forwarder of backbone) {
    const before = previousParent(forwarder, tuning.maxDepth - 2);
    attach(forwarder, before && freeSlots(before) > 0 ? before : newParent(forwarder, tuning.maxDepth - 2));
    open(forwarder);
  }

  // Those who can stay with their parent go first, so that a newcomer never displaces them.
  const movers = [];
  for (const leaf of ranked) {
    if (leaf.forwards) continue;
    const before = previousParent(leaf, tuning.maxDepth - 1);
    if (before && freeSlots(before) >= leaf.weight) attach(leaf, before);
    else movers.push(leaf);
  }
  for (const leaf of movers) attach(leaf, newParent(leaf, tuning.maxDepth - 1));

  const underRoot = (/** @type {any} */ c) => c.forwards && c.parent === root;
  const sittingSuccessor = prev?.successor !== undefined ? find.get(prev.successor) : undefined;
  const successor = sittingSuccessor && underRoot(sittingSuccessor) ? sittingSuccessor : forwarders.find(underRoot);

  /** @type {CallPlan} */
  const plan = {
    version: 0,
    kind: 'tree',
    root: root.id,
    parent: {},
    backup: {},
    backups: {},
    depth: {},
    forwarders: forwarders.map((c) => c.id),
    overloaded,
    cap: Object.fromEntries(forwarders.map((c) => [c.id, c.capacity])),
  };
  if (successor) plan.successor = successor.id;
  for (const c of members) {
    if (c.parent) plan.parent[c.id] = c.parent.id;
    plan.depth[c.id] = c.depth;
  }

  // From the top of the tree down, so that those with the most to lose get the first pick of the reserves.
  // No backup is deeper than the parent, which also rules out the member's own subtree.
  const bestBackup = (/** @type {any} */ parent, /** @type {any} */ picked) => {
    let best = null;
    for (const f of forwarders) {
      if (f === parent || f.depth > parent.depth) continue;
      const better =
        !best || f.reserveLeft > best.reserveLeft || (f.reserveLeft === best.reserveLeft && f.depth > best.depth);
      if (better && !picked.includes(f)) best = f;
    }
    return best;
  };
  for (const c of sortByKey(
    ranked.filter((m) => m !== root),
    (/** @type {any} */ m) => m.depth,
  )) {
    /** @type {any[]} */
    const picked = [];
    const pick = (/** @type {any} */ backup) => {
      picked.push(backup);
      backup.reserveLeft -= 1;
    };
    if (c.parent === root && successor && successor !== c) pick(successor);
    while (picked.length < tuning.backups) {
      const best = bestBackup(c.parent, picked);
      if (!best) break;
      pick(best);
    }
    if (picked.length === 0) continue;
    plan.backup[c.id] = picked[0].id;
    if (picked.length > 1 && plan.backups) plan.backups[c.id] = picked.slice(1).map((b) => b.id);
  }
  return plan;
}

/**
 * Elects the plan for the members: a mesh while the call is small, else a tree.
 * @param {{members: string[], metrics?: Record<string, any>, prev?: CallPlan | null, exclude?: Iterable<string>,
 *   weights?: Record<string, number>, opts?: object}} input
 * @returns {CallPlan}
 */
export function buildPlan({ members, metrics = {}, prev = null, exclude = [], weights = {}, opts = {} }) {
  const tuning = planTuning(opts);
  const ids = [...new Set(members.filter((id) => typeof id === 'string'))].sort(byId);
  /** @type {CallPlan} */
  let plan;
  if (ids.length <= tuning.meshMax) {
    plan = {
      version: 0,
      kind: 'mesh',
      root: ids[0] ?? '',
      parent: {},
      backup: {},
      depth: {},
      forwarders: [],
      overloaded: false,
    };
    for (const id of ids) plan.depth[id] = 0;
  } else {
    plan = elect(ids, metrics ?? {}, weights ?? {}, new Set(exclude), prev?.kind === 'tree' ? prev : null, tuning);
  }
  plan.version = prev ? prev.version + 1 : 1;
  return plan;
}

const clonePlan = (/** @type {any} */ plan) => structuredClone(plan);

function backupsOf(/** @type {any} */ plan, /** @type {any} */ member) {
  const list = has(plan.backup, member) ? [plan.backup[member]] : [];
  if (plan.backups && has(plan.backups, member)) list.push(...plan.backups[member]);
  return list;
}

/**
 * Drops a dead member without a new election: its children move to their backups, and a dead root's place goes
 * to the successor, failing that to `fallbackRoot`.
 * @returns {CallPlan}
 */
export function removeFromPlan(/** @type {any} */ plan, /** @type {any} */ dead, /** @type {any} */ fallbackRoot) {
  const patched = clonePlan(plan);
  patched.version += 1;
  if (plan.kind === 'mesh') {
    delete patched.depth[dead];
    if (plan.root === dead) patched.root = fallbackRoot;
    return patched;
  }
  if (plan.successor === dead) delete patched.successor;
  if (plan.root === dead) patched.root = patched.successor ?? fallbackRoot;
  delete patched.parent[dead];
  delete patched.parent[patched.root];
  for (const child of sortedKeys(patched.parent)) {
    if (patched.parent[child] !== dead) continue;
    const usable = backupsOf(plan, child).find((b) => b !== dead && b !== child && has(plan.depth, b));
    patched.parent[child] = usable ?? patched.root;
  }
  /** @type {Map<string, string[]>} */
  const children = new Map();
  for (const child of sortedKeys(patched.parent)) {
    const parent = patched.parent[child];
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent)?.push(child);
  }
  // Members whose way up no longer reaches the root are hung on it.
  patched.depth = { [patched.root]: 0 };
  const reached = [patched.root];
  for (let i = 0; i < reached.length; i++) {
    const depth = patched.depth[reached[i]] + 1;
    for (const child of children.get(reached[i]) ?? []) {
      if (has(patched.depth, child)) continue;
      patched.depth[child] = depth;
      reached.push(child);
    }
  }
  for (const child of sortedKeys(patched.parent)) {
    if (has(patched.depth, child)) continue;
    patched.depth[child] = 1;
    patched.parent[child] = patched.root;
  }
  const seen = new Set();
  patched.forwarders = [];
  for (const child of sortedKeys(patched.parent)) {
    const parent = patched.parent[child];
    if (!seen.has(parent)) patched.forwarders.push(parent);
    seen.add(parent);
  }
  if (patched.successor === undefined || patched.successor === patched.root) {
    const heirs = children.get(patched.root) ?? [];
    if (heirs.length) patched.successor = heirs[0];
    else delete patched.successor;
  }
  for (const key of Object.keys(patched.backup)) {
    if (key === dead || patched.backup[key] === dead) delete patched.backup[key];
  }
  if (patched.backups) {
    delete patched.backups[dead];
    for (const key of Object.keys(patched.backups))
      patched.backups[key] = patched.backups[key].filter((/** @type {any} */ b) => b !== dead);
  }
  return patched;
}

function descendsFrom(/** @type {any} */ plan, /** @type {any} */ member, /** @type {any} */ ancestor) {
  let current = member;
  for (let step = 0; step < MAX_ANCESTRY; step++) {
    if (current === ancestor) return true;
    if (!has(plan.parent, current)) break;
    current = plan.parent[current];
  }
  return false;
}

/**
 * Chooses whom an orphan attaches to before any new plan arrives.
 * @param {{plan: CallPlan, me: string, deadParent: string, host: string, dead: Set<string>, members: Set<string>,
 *   linked: Map<string, number>, now: number}} query
 * @returns {FailoverDecision}
 */
export function decideFailover({ plan, me, deadParent, host, dead, members, linked, now }) {
  if (deadParent === plan.root && plan.successor === me) return { kind: 'root' };
  const lastResort = (/** @type {any} */ id) => id === plan.successor || id === plan.root || id === host;
  // Shallowest first; the hash sends the orphans of one parent different ways.
  const spread = sortByKey(
    plan.forwarders.filter((f) => !lastResort(f)),
    (/** @type {any} */ f) => [has(plan.depth, f) ? plan.depth[f] : UNKNOWN_DEPTH, hash32(me + f)],
  );
  /** @type {string[]} */
  const live = [];
  const consider = (/** @type {any} */ id) => {
    if (id === undefined || id === deadParent || dead.has(id) || !members.has(id)) return;
    if (!descendsFrom(plan, id, me) && !live.includes(id)) live.push(id);
  };
  backupsOf(plan, me).forEach(consider);
  consider(plan.successor);
  consider(plan.root);
  consider(host);
  spread.forEach(consider);
  if (live.length === 0) return { kind: 'none' };
  const quiet = (/** @type {any} */ id) =>
    linked.has(id) && now > (linked.get(id) ?? 0) && now - (linked.get(id) ?? 0) > QUIET_STANDBY_MS;
  const picks = [...live.filter((id) => !quiet(id)), ...live.filter(quiet)];
  const loud = live.filter((id) => !quiet(id)).length;
  /** @type {FailoverDecision} */
  const decision = { kind: 'attach', target: picks[0], cold: !linked.has(picks[0]) };
  if (loud > 1) decision.hedge = picks.slice(1, loud).find((id) => !lastResort(id)) ?? picks[1];
  return decision;
}

/** The page's own call core. */
export const tsCore = Object.freeze({
  name: 'ts',
  plan: (/** @type {any} */ input) => buildPlan(input),
  removeFromPlan: (/** @type {any} */ plan, /** @type {any} */ dead, /** @type {any} */ fallbackRoot) =>
    removeFromPlan(plan, dead, fallbackRoot),
  failover: (/** @type {any} */ query) => decideFailover(query),
});

const childIndex = new WeakMap();

/** The children of a member in id order, indexed once per plan so that forwarding does not rescan it. */
export function childrenOf(/** @type {any} */ plan, /** @type {any} */ id) {
  let index = childIndex.get(plan);
  if (!index) {
    index = new Map();
    for (const child of sortedKeys(plan.parent ?? {})) {
      const parent = plan.parent[child];
      if (!index.has(parent)) index.set(parent, []);
      index.get(parent).push(child);
    }
    childIndex.set(plan, index);
  }
  return index.get(id) ?? [];
}

export function neighbours(/** @type {any} */ plan, /** @type {any} */ id, /** @type {any} */ members) {
  if (plan.kind === 'mesh') return members.filter((/** @type {any} */ m) => m !== id);
  const list = [...childrenOf(plan, id)];
  if (has(plan.parent, id)) list.push(plan.parent[id]);
  return list;
}

/** The next member on the way from one member to another. */
export function nextHop(/** @type {any} */ plan, /** @type {any} */ from, /** @type {any} */ to) {
  if (plan.kind === 'mesh') return to;
  if (!has(plan.depth, from) || !has(plan.depth, to)) return undefined;
  let previous = to;
  let current = to;
  for (let step = 0; step <= MAX_ANCESTRY; step++) {
    if (current === from) return previous;
    if (!has(plan.parent, current)) break;
    previous = current;
    current = plan.parent[current];
  }
  return plan.parent[from];
}

export function churn(/** @type {any} */ a, /** @type {any} */ b) {
  return Object.keys(b.parent).filter((k) => has(a.parent, k) && a.parent[k] !== b.parent[k]).length;
}

export function maxDepth(/** @type {any} */ plan) {
  return Math.max(0, ...Object.values(plan.depth));
}

const sameValue = (/** @type {any} */ x, /** @type {any} */ y) =>
  Array.isArray(x) && Array.isArray(y) ? x.length === y.length && x.every((v, i) => v === y[i]) : x === y;

/** @param {Record<string, any>} [a] @param {Record<string, any>} [b] */
function recordDelta(a = {}, b = {}) {
  /** @type {Record<string, any>} */
  const delta = {};
  for (const key of Object.keys(b)) if (!has(a, key) || !sameValue(a[key], b[key])) delta[key] = b[key];
  for (const key of Object.keys(a)) if (!has(b, key)) delta[key] = null;
  return delta;
}

/** @param {Record<string, any>} [base] @param {Record<string, any>} [delta] */
function patchRecord(base = {}, delta = {}) {
  /** @type {Record<string, any>} */
  const out = { ...base };
  for (const [key, value] of Object.entries(delta ?? {})) {
    if (value === null) delete out[key];
    else out[key] = value;
  }
  return out;
}

/** What turns one tree plan into the next; nothing between other plans. */
export function planDelta(/** @type {any} */ a, /** @type {any} */ b) {
  if (a?.kind !== 'tree' || b?.kind !== 'tree') return undefined;
  /** @type {Record<string, any>} */
  const delta = {
    base: a.version,
    version: b.version,
    root: b.root,
    overloaded: b.overloaded,
    parent: recordDelta(a.parent, b.parent),
    backup: recordDelta(a.backup, b.backup),
    backups: recordDelta(a.backups, b.backups),
  };
  if (b.successor !== undefined) delta.successor = b.successor;
  if (!sameValue(a.forwarders, b.forwarders)) delta.forwarders = b.forwarders;
  return delta;
}

/** The plan that a delta makes of its base, or nothing when it does not apply or forms no tree. */
export function applyPlanDelta(/** @type {any} */ a, /** @type {any} */ delta) {
  if (a?.kind !== 'tree' || !delta || a.version !== delta.base || typeof delta.root !== 'string') return undefined;
  const parent = patchRecord(a.parent, delta.parent);
  /** @type {Record<string, number>} */
  const depth = { [delta.root]: 0 };
  /** @type {(id: string, steps: number) => number} */
  const depthOf = (id, steps) => {
    if (has(depth, id)) return depth[id];
    if (steps > MAX_ANCESTRY || !has(parent, id) || typeof parent[id] !== 'string') return -1;
    const up = depthOf(parent[id], steps + 1);
    return up < 0 ? -1 : (depth[id] = up + 1);
  };
  for (const id of Object.keys(parent)) if (depthOf(id, 0) < 0) return undefined;
  if (has(parent, delta.root)) return undefined;
  /** @type {CallPlan} */
  const plan = {
    version: delta.version,
    kind: 'tree',
    root: delta.root,
    parent,
    backup: patchRecord(a.backup, delta.backup),
    backups: patchRecord(a.backups, delta.backups),
    depth,
    forwarders: Array.isArray(delta.forwarders) ? delta.forwarders : a.forwarders,
    overloaded: delta.overloaded === true,
  };
  if (typeof delta.successor === 'string') plan.successor = delta.successor;
  return plan;
}

const pairs = (/** @type {Record<string, any>} */ record = {}) =>
  JSON.stringify(sortedKeys(record).map((key) => [key, record[key]]));

/** The hex SHA-256 by which two members prove that they hold the same plan; depths and capacities stay out. */
export function planHash(/** @type {any} */ plan) {
  const text =
    `{"v":${plan.version},"k":"${plan.kind === 'tree' ? 'tree' : 'mesh'}","r":${JSON.stringify(plan.root)},` +
    `"s":${plan.successor === undefined ? 'null' : JSON.stringify(plan.successor)},"o":${plan.overloaded === true},` +
    `"f":${JSON.stringify(plan.forwarders)},"p":${pairs(plan.parent)},"b":${pairs(plan.backup)},` +
    `"bs":${plan.backups ? pairs(plan.backups) : '[]'}}`;
  return toHex(sha256(utf8(text)));
}
