// Who is in a meeting, signed by its host: the roster and its deltas, the succession chain that lets a successor
// take over, and the stage card of those who may publish. The engine checks chains and cards by the same rules.

import { sha256 } from '@noble/hashes/sha2';
import { fromB64, toB64, toHex, utf8 } from './bytes.js';
import { idFromSigPub, sign, verify } from './identity.js';

export const BAN_MAX = 1024;
export const SUCC_MAX = 8;
export const CHAIN_MAX = 64;
export const STAGE_MAX_PUBLISHERS = 32;
const MEMBERS_MAX = 100_000;
const ROLES = ['host', 'cohost', 'panelist', 'attendee'];
const STAGE_PREFIX = 'tavrin-stage|';

export class RosterError extends Error {
  name = 'RosterError';
}

/**
 * @typedef {{id: string, name: string, sigPub: string, dhPub: string, index: number, role: string}} Member
 * @typedef {{meetingId: string, version: number, epoch: number, mode: 'meeting' | 'webinar', prevHash: string, nextIndex: number, members: Member[], mod?: {lock: boolean, wait: boolean, ban?: string[]}}} Roster
 * @typedef {{body: string, sig: string, signer: string}} SignedRoster
 * @typedef {{m: string, v: number, s: string[], p: string[], signer: string, sig: string}} Cert
 * @typedef {{c: string, s: string}} StageCard
 */

/** @param {unknown} value */
const whole = (value) =>
  Number.isInteger(value) &&
  /** @type {number} */ (value) >= 0 &&
  /** @type {number} */ (value) <= Number.MAX_SAFE_INTEGER;

/** Reads base64 as the engine does: both alphabets, stopping at the first "=". @param {string} text */
function decodeAny(text) {
  const clean = text.split('=')[0].replace(/-/g, '+').replace(/_/g, '/');
  if (!/^[A-Za-z0-9+/]*$/.test(clean)) throw new Error('not base64');
  const usable = clean.slice(0, clean.length - (clean.length % 4 === 1 ? 1 : 0));
  return fromB64(usable + '='.repeat((4 - (usable.length % 4)) % 4));
}

/** Whether the text is base64 of a 32-byte key, read as the engine reads it. @param {string} text */
function isKey(text) {
  try {
    return decodeAny(text).length === 32;
  } catch {
    return false;
  }
}

/** @param {Roster} roster @returns {Roster} the keys in their signed order */
export function canonicalRoster(roster) {
  const members = roster.members.map(({ id, name, sigPub, dhPub, index, role }) => ({
    id,
    name,
    sigPub,
    dhPub,
    index,
    role,
  }));
  const { lock = false, wait = false, ban = [] } = roster.mod ?? {};
  const mod =
    lock || wait || ban.length ? { lock, wait, ...(ban.length ? { ban: ban.slice(0, BAN_MAX) } : {}) } : undefined;
  return {
    meetingId: roster.meetingId,
    version: roster.version,
    epoch: roster.epoch,
    mode: roster.mode,
    prevHash: roster.prevHash,
    nextIndex: roster.nextIndex,
    members,
    ...(mod ? { mod } : {}),
  };
}

/** @param {import('./identity.js').Identity} host @param {Roster} roster @returns {SignedRoster} */
export function signRoster(host, roster) {
  const body = JSON.stringify(canonicalRoster(roster));
  return { body, sig: toB64(sign(host, body)), signer: host.id };
}

/** @type {WeakMap<SignedRoster, Uint8Array>} */
const hashes = new WeakMap();

/** @param {SignedRoster} signed */
export function rosterHash(signed) {
  let hash = hashes.get(signed);
  if (!hash) hashes.set(signed, (hash = sha256(utf8(signed.body))));
  return hash;
}

/** @param {unknown} value @returns {value is Roster} */
function isRoster(value) {
  const r = /** @type {Record<string, any>} */ (value);
  if (typeof r !== 'object' || r === null || typeof r.meetingId !== 'string') return false;
  if (![r.version, r.epoch, r.nextIndex].every(whole) || !['meeting', 'webinar'].includes(r.mode)) return false;
  if (typeof r.prevHash !== 'string' || !Array.isArray(r.members) || r.members.length > MEMBERS_MAX) return false;
  return r.members.every(
    (/** @type {any} */ m) =>
      typeof m === 'object' &&
      m !== null &&
      ['id', 'name', 'sigPub', 'dhPub'].every((key) => typeof m[key] === 'string') &&
      whole(m.index) &&
      ROLES.includes(m.role),
  );
}

/** @param {Roster} roster @param {string} id */
const keyIn = (roster, id) => roster.members.find((member) => member.id === id)?.sigPub;

/**
 * @param {SignedRoster} next
 * @param {Uint8Array} inviteKey the host key that the invite names
 * @param {{signed: SignedRoster, roster: Roster} | null} [previous]
 * @param {Cert[] | null} [chain]
 * @returns {Roster}
 */
export function verifyRoster(next, inviteKey, previous = null, chain = null) {
  const fail = (/** @type {string} */ text) => {
    throw new RosterError(text);
  };
  if (
    typeof next !== 'object' ||
    next === null ||
    ![next.body, next.sig, next.signer].every((x) => typeof x === 'string')
  )
    fail('signed roster shape');
  let roster;
  try {
    roster = JSON.parse(next.body);
  } catch {
    fail('roster not JSON');
  }
  if (!isRoster(roster)) return fail('roster shape');
  const prev = previous?.roster;
  const inviteId = idFromSigPub(inviteKey);

  /** @type {Uint8Array | null} */
  let key = null;
  let takeover = false;
  const prevHost = prev?.members.find((member) => member.role === 'host');
  if (prev) {
    const mine = prev.members.find((member) => member.id === next.signer && member.role === 'host');
    if (mine) key = fromB64(mine.sigPub);
  } else if (next.signer === inviteId) key = inviteKey;
  if (!key && chain?.length) {
    const view = verifyChain(chain, roster.meetingId, inviteKey);
    const chained = view.keys[next.signer];
    if (chained) {
      if (!prev) key = chained;
      else {
        const last = chain[chain.length - 1];
        const away = !roster.members.some((member) => member.id === prevHost?.id);
        if (last.signer === prevHost?.id && last.s.includes(next.signer) && away) {
          key = chained;
          takeover = true;
        }
      }
    }
  }
  if (!key) return fail('signer is not host');
  let sig;
  try {
    sig = decodeAny(next.sig);
  } catch {
    return fail('bad signature encoding');
  }
  if (sig.length !== 64 || !verify(key, next.body, sig)) fail('bad roster signature');
  if (prev && previous) {
    if (roster.meetingId !== prev.meetingId) fail('meeting mismatch');
    if (roster.version <= prev.version) fail('roster rollback');
    if (roster.epoch < prev.epoch) fail('epoch rollback');
    if (roster.prevHash !== toHex(rosterHash(previous.signed))) fail('roster chain broken');
  }
  const indexes = new Set();
  for (const member of roster.members) {
    if (member.sigPub !== (prev ? keyIn(prev, member.id) : undefined)) {
      let derived = '';
      try {
        derived = idFromSigPub(fromB64(member.sigPub));
      } catch {
        derived = '';
      }
      if (derived !== member.id) fail('member id/key mismatch');
    }
    if (indexes.has(member.index)) fail('duplicate index');
    indexes.add(member.index);
  }
  const hosts = roster.members.filter((member) => member.role === 'host');
  if (hosts.length !== 1) fail('exactly one host');
  if ((takeover || !prev) && hosts[0].id !== next.signer && next.signer !== inviteId)
    fail('takeover must name the signer host');
  if (hosts[0].id === next.signer && hosts[0].sigPub !== toB64(key)) fail('host key changed');
  return roster;
}

/**
 * @param {Roster} prev
 * @param {Roster} next
 * @param {SignedRoster} prevSigned
 */
export function makeDelta(prev, next, prevSigned) {
  const before = new Map(prev.members.map((member) => [member.id, member]));
  const after = new Map(next.members.map((member) => [member.id, member]));
  /** @type {Record<string, string>} */
  const roles = {};
  const moved = new Set();
  for (const [id, member] of after) {
    const old = before.get(id);
    if (!old) continue;
    if (old.index !== member.index) moved.add(id);
    else if (old.role !== member.role) roles[id] = member.role;
  }
  return {
    version: next.version,
    epoch: next.epoch,
    mode: next.mode,
    prevHash: toHex(rosterHash(prevSigned)),
    nextIndex: next.nextIndex,
    add: next.members.filter((member) => !before.has(member.id) || moved.has(member.id)),
    remove: prev.members.filter((member) => !after.has(member.id) || moved.has(member.id)).map((member) => member.id),
    roles,
    ...(next.mod ? { mod: next.mod } : {}),
  };
}

/** @param {Roster} prev @param {ReturnType<typeof makeDelta>} delta @returns {Roster} */
export function applyDelta(prev, delta) {
  const removed = new Set(delta.remove);
  const members = prev.members
    .filter((member) => !removed.has(member.id))
    .map((member) => (Object.hasOwn(delta.roles, member.id) ? { ...member, role: delta.roles[member.id] } : member));
  return canonicalRoster({
    meetingId: prev.meetingId,
    version: delta.version,
    epoch: delta.epoch,
    mode: delta.mode,
    prevHash: delta.prevHash,
    nextIndex: delta.nextIndex,
    members: [...members, ...delta.add],
    ...(delta.mod ? { mod: delta.mod } : {}),
  });
}

/** The text a link's signature covers; the engine writes the same bytes. @param {Omit<Cert, 'sig'>} cert */
export const certText = ({ m, v, s, p, signer }) => JSON.stringify({ m, v, s, p, signer });

/**
 * @param {import('./identity.js').Identity} host
 * @param {string} meetingId
 * @param {number} version
 * @param {{id: string, sigPub: Uint8Array}[]} successors
 * @returns {Cert}
 */
export function signCert(host, meetingId, version, successors) {
  const kept = successors.slice(0, SUCC_MAX);
  const cert = {
    m: meetingId,
    v: version,
    s: kept.map((one) => one.id),
    p: kept.map((one) => toB64(one.sigPub)),
    signer: host.id,
  };
  return { ...cert, sig: toB64(sign(host, certText(cert))) };
}

/**
 * @param {Cert[]} chain
 * @param {string} meetingId
 * @param {Uint8Array} inviteKey
 * @returns {{host: string, keys: Record<string, Uint8Array>, succ: string[]}}
 */
export function verifyChain(chain, meetingId, inviteKey) {
  const fail = (/** @type {string} */ text) => {
    throw new RosterError(text);
  };
  if (!Array.isArray(chain) || chain.length > CHAIN_MAX) fail('chain shape');
  let host = idFromSigPub(inviteKey);
  /** @type {Record<string, Uint8Array>} */
  let keys = { [host]: inviteKey };
  /** @type {string[]} */
  let succ = [];
  let version = -1;
  for (const cert of chain) {
    const shaped =
      typeof cert === 'object' &&
      cert !== null &&
      cert.m === meetingId &&
      typeof cert.v === 'number' &&
      Array.isArray(cert.s) &&
      Array.isArray(cert.p) &&
      cert.s.length === cert.p.length &&
      cert.s.length <= SUCC_MAX &&
      [...cert.s, ...cert.p, cert.signer, cert.sig].every((x) => typeof x === 'string');
    if (!shaped) fail('cert shape');
    if (cert.v < version) fail('cert rollback');
    const key = Object.hasOwn(keys, cert.signer) ? keys[cert.signer] : null;
    if (!key) return fail('cert signer not authorised');
    let sig;
    try {
      sig = decodeAny(cert.sig);
    } catch {
      return fail('cert sig encoding');
    }
    if (sig.length !== 64 || !verify(key, certText(cert), sig)) fail('bad cert signature');
    /** @type {Record<string, Uint8Array>} */
    const nextKeys = { [cert.signer]: key };
    cert.s.forEach((id, i) => {
      let successorKey;
      try {
        successorKey = decodeAny(cert.p[i]);
      } catch {
        fail('cert id/key mismatch');
      }
      if (idFromSigPub(/** @type {Uint8Array} */ (successorKey)) !== id) fail('cert id/key mismatch');
      if (!Object.hasOwn(nextKeys, id)) nextKeys[id] = /** @type {Uint8Array} */ (successorKey);
    });
    keys = nextKeys;
    host = cert.signer;
    succ = cert.s;
    version = cert.v;
  }
  return { host, keys, succ };
}

/** A host that re-issues its certificate replaces its own last one. @param {Cert[]} chain @param {Cert} cert */
export const extendChain = (chain, cert) =>
  chain.length && chain[chain.length - 1].signer === cert.signer ? [...chain.slice(0, -1), cert] : [...chain, cert];

/** @param {Cert[]} chain */
const history = (chain) =>
  chain.map((cert) => cert.signer).filter((signer, i, all) => i === 0 || all[i - 1] !== signer);

/** @param {string} a @param {string} b */
const bytewise = (a, b) => {
  const [x, y] = [utf8(a), utf8(b)];
  for (let i = 0; i < Math.min(x.length, y.length); i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
};

/** Negative when a holds the meeting, positive when b does, 0 for the same signers. @param {Cert[]} a @param {Cert[]} b */
export function compareChains(a, b) {
  const [A, B] = [history(a), history(b)];
  let i = 0;
  while (i < A.length && i < B.length && A[i] === B[i]) i++;
  if (i === A.length && i === B.length) return 0;
  if (i === A.length) return -1;
  if (i === B.length) return 1;
  if (i === 0) return bytewise(A[0], B[0]) < 0 ? -1 : 1;
  const common = A[i - 1];
  const links = [...a, ...b].filter((cert) => cert.signer === common).sort((x, y) => y.v - x.v);
  const position = (/** @type {string} */ id) => {
    const link = links.find((cert) => cert.s.includes(id));
    return link ? link.s.indexOf(id) : SUCC_MAX + 1;
  };
  const difference = position(A[i]) - position(B[i]);
  if (difference !== 0) return difference;
  return bytewise(A[i], B[i]) < 0 ? -1 : 1;
}

/** @param {Roster} roster @returns {[string, number, string][]} */
export function stagePublishers(roster) {
  return roster.members
    .filter((member) => roster.mode === 'meeting' || member.role !== 'attendee')
    .sort((a, b) => a.index - b.index)
    .slice(0, STAGE_MAX_PUBLISHERS)
    .map((member) => [member.id, member.index, member.sigPub]);
}

/** @param {import('./identity.js').Identity} host @param {Roster} roster @param {string[]} [invites] @returns {StageCard} */
export function signStage(host, roster, invites = []) {
  const content = {
    m: roster.meetingId,
    v: roster.version,
    h: host.id,
    p: stagePublishers(roster),
    ...(invites.length ? { r: invites.slice(0, 32) } : {}),
  };
  const c = JSON.stringify(content);
  return { c, s: toB64(sign(host, STAGE_PREFIX + c)) };
}

/**
 * @param {StageCard} card
 * @param {string} meetingId
 * @param {Uint8Array} inviteKey
 * @param {Cert[] | null} [chain]
 * @param {Uint8Array | null} [hostKey]
 */
export function verifyStage(card, meetingId, inviteKey, chain = null, hostKey = null) {
  const content = JSON.parse(card.c);
  const entry = (/** @type {any} */ p) =>
    Array.isArray(p) && typeof p[0] === 'string' && whole(p[1]) && typeof p[2] === 'string' && isKey(p[2]);
  const shaped =
    typeof content === 'object' &&
    content !== null &&
    content.m === meetingId &&
    whole(content.v) &&
    typeof content.h === 'string' &&
    Array.isArray(content.p) &&
    content.p.length <= STAGE_MAX_PUBLISHERS &&
    content.p.every(entry) &&
    (content.r === undefined ||
      (Array.isArray(content.r) &&
        content.r.length <= 32 &&
        content.r.every((/** @type {unknown} */ x) => typeof x === 'string')));
  if (!shaped) throw new RosterError('bad stage');
  let key = hostKey;
  if (!key && chain?.length) key = verifyChain(chain, meetingId, inviteKey).keys[content.h] ?? null;
  else if (!key) key = inviteKey;
  let sig = null;
  try {
    sig = decodeAny(card.s);
  } catch {
    sig = null;
  }
  if (!key || !sig || !verify(key, STAGE_PREFIX + card.c, sig)) throw new RosterError('bad stage signature');
  return content;
}

export const TERMINAL = new Set(['denied', 'removed', 'ended', 'left', 'crashed']);
/** @type {Record<string, string[]>} */
export const TRANSITIONS = {
  idle: ['lobby', 'in-call', 'left', 'crashed', 'ended'],
  lobby: ['in-call', 'denied', 'left', 'crashed', 'ended'],
  'in-call': ['rejoining', 'removed', 'left', 'crashed', 'ended'],
  rejoining: ['lobby', 'left', 'crashed', 'ended'],
};

/** @param {string} from @param {string} to */
export const canTransition = (from, to) => !TERMINAL.has(from) && (TRANSITIONS[from] ?? []).includes(to);
