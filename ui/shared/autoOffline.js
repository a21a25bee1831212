// When to run the local mesh: three signals (what the system says, our own probe, the engine's reachability)
// weighed with debouncing and hysteresis, so that a hand-over between networks is no outage and a flapping
// network does not toggle the mesh. Pure: the caller feeds the time and the signals.

export const AUTO = {
  OS_DEBOUNCE_MS: 3000,
  ENGINE_BAD_MS: 20_000,
  PROBE_FAILS: 2,
  RECOVER_MS: 2000,
  GRACE_MS: 90_000,
};

export const MODES = ['auto', 'always', 'off'];
export const MESH_MAX_AGE_MS = 259_200_000;

/** @typedef {'auto' | 'always' | 'off'} Mode */
/** @typedef {'online' | 'captive' | 'none' | 'unknown'} OsSignal */

/**
 * @typedef {object} AutoState
 * @property {Mode} mode
 * @property {OsSignal} os
 * @property {string | null} engine
 * @property {'ok' | 'fail' | null} probe
 * @property {number} probeFails
 * @property {number | null} badSince
 * @property {number | null} engineBadSince
 * @property {number | null} nodesBadSince
 * @property {number | null} okSince
 * @property {boolean} noInternet
 * @property {'os' | 'captive' | 'engine' | null} reason
 * @property {boolean} nodesDown
 * @property {boolean} meshOn
 */

/** @param {Mode} mode @param {number} now @returns {AutoState} */
export const initialAuto = (mode, now) => ({
  mode,
  os: 'unknown',
  engine: null,
  probe: null,
  probeFails: 0,
  badSince: null,
  engineBadSince: null,
  nodesBadSince: null,
  okSince: now,
  noInternet: false,
  reason: null,
  nodesDown: false,
  meshOn: mode === 'always',
});

/** @param {AutoState} s */
export const hasProof = (s) =>
  s.os === 'online' || (s.os !== 'none' && (s.probe === 'ok' || s.engine === 'public' || s.engine === 'ipv6'));

/** @param {AutoState} s */
export const wantsProbe = (s) => s.os !== 'online' || s.engine === 'dht_unreachable' || s.engine === 'offline';

const unreachable = (/** @type {string | null} */ engine) => engine === 'dht_unreachable' || engine === 'offline';

/** @param {AutoState} s @param {number} now @returns {AutoState['reason']} */
function badReason(s, now) {
  if (hasProof(s)) return null;
  if (s.os === 'none') return 'os';
  if (s.probeFails >= AUTO.PROBE_FAILS) {
    if (s.os === 'captive') return 'captive';
    return s.engine === 'offline' ? 'engine' : 'os';
  }
  if (s.engine === 'offline' && s.engineBadSince !== null && now - s.engineBadSince >= AUTO.ENGINE_BAD_MS)
    return 'engine';
  return null;
}

/**
 * One step of the machine.
 * @param {AutoState} state
 * @param {{now: number, mode?: Mode, os?: OsSignal, probe?: 'ok' | 'fail', engine?: string}} input
 * @returns {AutoState}
 */
export function stepAuto(state, { now, mode, os, probe, engine }) {
  const s = { ...state };
  if (mode) s.mode = mode;
  if (os && os !== s.os) Object.assign(s, { os, probe: null, probeFails: 0 });
  if (probe) {
    s.probe = probe;
    s.probeFails = probe === 'ok' ? 0 : s.probeFails + 1;
  }
  if (engine !== undefined && engine !== s.engine) {
    s.engineBadSince = engine === 'offline' ? (s.engine === 'offline' ? s.engineBadSince : now) : null;
    s.nodesBadSince = unreachable(engine) ? (unreachable(s.engine) ? s.nodesBadSince : now) : null;
    s.engine = engine;
  }

  const reason = badReason(s, now);
  if (reason) {
    if (s.badSince === null) s.badSince = reason === 'engine' ? (s.engineBadSince ?? now) : now;
    s.okSince = null;
    if (s.noInternet) s.reason = reason;
    else if ((s.os === 'none' && s.engine === 'offline') || now - s.badSince >= AUTO.OS_DEBOUNCE_MS)
      Object.assign(s, { noInternet: true, reason });
  } else {
    s.badSince = null;
    if (hasProof(s)) {
      if (s.okSince === null) s.okSince = now;
      if (s.noInternet && now - s.okSince >= AUTO.RECOVER_MS) Object.assign(s, { noInternet: false, reason: null });
    } else {
      s.okSince = null;
    }
  }

  s.nodesDown = !s.noInternet && hasProof(s) && s.nodesBadSince !== null && now - s.nodesBadSince >= AUTO.ENGINE_BAD_MS;

  if (s.mode === 'always') s.meshOn = true;
  else if (s.mode === 'off') s.meshOn = false;
  else if (s.noInternet) s.meshOn = true;
  else if (s.meshOn && s.okSince !== null && now - s.okSince >= AUTO.GRACE_MS) s.meshOn = false;
  return s;
}

/** Milliseconds until the next time that the state may change by itself, or null. @param {AutoState} s @param {number} now */
export function nextDeadline(s, now) {
  const proof = hasProof(s);
  const times = [
    s.badSince !== null && !s.noInternet ? s.badSince + AUTO.OS_DEBOUNCE_MS : null,
    s.engine === 'offline' && !proof && s.engineBadSince !== null ? s.engineBadSince + AUTO.ENGINE_BAD_MS : null,
    s.noInternet && s.okSince !== null ? s.okSince + AUTO.RECOVER_MS : null,
    !s.noInternet && proof && s.nodesBadSince !== null ? s.nodesBadSince + AUTO.ENGINE_BAD_MS : null,
    s.mode === 'auto' && s.meshOn && !s.noInternet && s.okSince !== null ? s.okSince + AUTO.GRACE_MS : null,
  ].filter(/** @returns {time is number} */ (time) => time !== null && time > now);
  // A time already passed was weighed by the step that reached it; waking for it again would spin.
  return times.length > 0 ? Math.min(...times) - now : null;
}

/** @param {AutoState} s @returns {'mesh' | 'waiting' | 'nodes' | null} */
export function bannerOf(s) {
  if (s.nodesDown) return 'nodes';
  if (!s.noInternet) return null;
  return s.meshOn ? 'mesh' : 'waiting';
}

/**
 * Whether a chat says that its messages wait for the internet while the side banner says that messages go through
 * this network: the mesh carries only texts to contacts, and a group's members on this network are reached without
 * it, so only a chat in which a message of mine is still queued is waiting.
 * @param {string | null} shown what the side banner shows @param {string} kind of the chat
 * @param {boolean} queued whether a message of mine in the chat waits to go out
 */
export const waitsForInternet = (shown, kind, queued) =>
  queued && shown === 'mesh' && (kind === 'group' || kind === 'channel');

/** @param {unknown} mode @param {unknown} [legacy] an older on/off switch @returns {Mode} */
export function modeFromPrefs(mode, legacy) {
  if (typeof mode === 'string' && MODES.includes(mode)) return /** @type {Mode} */ (mode);
  return legacy === '1' ? 'always' : 'auto';
}

/**
 * My texts that the mesh should carry: not deleted, not empty, neither delivered nor read, younger than three
 * days, and not handed over yet.
 * @param {{id: string, mine: boolean, ts: number, state?: string, deleted?: boolean, text?: string}[]} messages
 * @param {(id: string) => boolean} meshSent
 * @param {number} now
 */
export const pendingForMesh = (messages, meshSent, now) =>
  messages.filter(
    (message) =>
      message.mine &&
      !message.deleted &&
      Boolean(message.text) &&
      message.state !== 'delivered' &&
      message.state !== 'read' &&
      now - message.ts < MESH_MAX_AGE_MS &&
      !meshSent(message.id),
  );
