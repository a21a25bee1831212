// Short admits: above 64 members an admit names the roster and plan by version and hash instead of carrying
// them, and the joiner fetches both from its bootstrap or the host. Every member keeps the latest rosters and
// plans to answer such fetches, and holds a fetch for a version it has not seen yet for a few seconds.

import { toHex, utf8 } from '../call/bytes.js';
import { rosterHash } from '../call/roster.js';
import { F_FETCH, F_STATE, parseState } from '../call/wire.js';
import { after, linkTo } from './control.js';
import { onAdmit } from './epochs.js';
import { withoutCap } from './host.js';
import {
  ADMIT_FETCH_STEP_MS,
  ADMIT_FETCH_TRIES,
  ADMIT_FORGET_MS,
  FETCH_PER_S,
  HISTORY_KEPT,
  STATE_WAIT_MS,
  STATE_WAITING_MAX,
} from './limits.js';
import { planHash } from './plan.js';

/** @typedef {import('./session.js').CallSession} Session */

const isWhole = (/** @type {unknown} */ n) => typeof n === 'number' && Number.isInteger(n) && n >= 0;

/** The admit that the host sends a joiner in a large meeting. @param {Session} s @param {any} commit @param {any} plan */
export function shortAdmit(s, commit, plan) {
  const bare = withoutCap(plan);
  return {
    k: 'admit',
    rv: s.roster.version,
    rh: toHex(rosterHash(s.signed)),
    pv: bare.version,
    ph: planHash(bare),
    commit,
    chain: s.chain,
  };
}

/** @param {Map<number, any>} store @param {number} version @param {any} value */
function keep(store, version, value) {
  store.set(version, value);
  const versions = [...store.keys()].sort((a, b) => a - b);
  for (const old of versions.slice(0, Math.max(0, versions.length - HISTORY_KEPT))) store.delete(old);
}

/** @param {Session} s @param {any} signed @param {any} roster */
export function recordRoster(s, signed, roster) {
  keep(s.history.roster, roster.version, { signed, ids: new Set(roster.members.map((/** @type {any} */ m) => m.id)) });
  answerWaiting(s);
}

/** @param {Session} s @param {any} plan */
export function recordPlan(s, plan) {
  keep(s.history.plan, plan.version, withoutCap(plan));
  answerWaiting(s);
}

/** A fetch for a joiner's state: answered with what is at hand, in full once both parts are. */
export function serveFetch(
  /** @type {Session} */ s,
  /** @type {any} */ link,
  /** @type {{rv: number, pv: number}} */ ask,
) {
  const now = s.clock.now();
  const times = (s.fetchRate.get(link.peer) ?? []).filter((/** @type {number} */ at) => now - at < 1000);
  if (times.length >= FETCH_PER_S) return;
  times.push(now);
  s.fetchRate.set(link.peer, times);
  if (!answer(s, link, ask) && s.waiting.length < STATE_WAITING_MAX)
    s.waiting.push({ link, ask, until: now + STATE_WAIT_MS });
}

/**
 * Sends what is known of the asked state; whether it was all of it. The roster goes only to a member that it
 * lists, so that a stranger cannot read who is in the meeting.
 * @returns {boolean}
 */
function answer(
  /** @type {Session} */ s,
  /** @type {any} */ link,
  /** @type {{rv: number, pv: number}} */ ask,
  partial = true,
) {
  const roster = s.history.roster.get(ask.rv);
  if (roster && !roster.ids.has(link.peer)) return true;
  const plan = roster ? s.history.plan.get(ask.pv) : undefined;
  if (roster && plan) {
    send(link, { roster: roster.signed, plan });
    return true;
  }
  if (roster && partial) send(link, { roster: roster.signed });
  return false;
}

function answerWaiting(/** @type {Session} */ s) {
  if (!s.waiting.length) return;
  const now = s.clock.now();
  s.waiting = s.waiting.filter((w) => w.until > now && !answer(s, w.link, w.ask, false));
}

const send = (/** @type {any} */ link, /** @type {any} */ state) =>
  link.send(Uint8Array.of(F_STATE, ...utf8(JSON.stringify(state))));

/** A short admit is held while its roster and plan are fetched. @param {Session} s @param {any} b @param {string} from */
export function holdShortAdmit(s, b, from) {
  if (!isWhole(b.rv) || !isWhole(b.pv) || typeof b.rh !== 'string' || typeof b.ph !== 'string' || !b.commit) return;
  if (s.heldAdmit?.b.rv === b.rv && s.heldAdmit.b.pv === b.pv) return;
  const held = { b, from, tries: 0, roster: null, plan: null };
  s.heldAdmit = held;
  const ask = () => {
    if (s.heldAdmit !== held || s.phase !== 'lobby') return;
    held.tries += 1;
    const target = held.tries <= 2 && s.bootstrap ? s.bootstrap : s.host;
    linkTo(s, target)?.send(Uint8Array.of(F_FETCH, ...utf8(JSON.stringify({ rv: b.rv, pv: b.pv }))));
    if (held.tries < ADMIT_FETCH_TRIES) after(s, ADMIT_FETCH_STEP_MS * held.tries, ask);
    else
      after(s, ADMIT_FORGET_MS, () => {
        if (s.heldAdmit === held) s.heldAdmit = null;
      });
  };
  ask();
}

/** Parts of a held admit's state, each taken only when it matches what the admit named. */
export function onState(/** @type {Session} */ s, /** @type {Uint8Array} */ bytes) {
  const held = s.heldAdmit;
  if (!held || s.phase !== 'lobby') return;
  const state = parseState(bytes.subarray(1));
  // The admit is signed and names the hashes, so a match is the state it meant; the admit path verifies it again.
  if (state.roster && toHex(rosterHash(state.roster)) === held.b.rh) held.roster = state.roster;
  if (state.plan && state.plan.version === held.b.pv && planHash(state.plan) === held.b.ph) held.plan = state.plan;
  if (!held.roster || !held.plan) return;
  s.heldAdmit = null;
  onAdmit(s, { ...held.b, roster: held.roster, plan: held.plan });
}
