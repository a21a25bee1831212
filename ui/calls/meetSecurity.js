// What tells the people in a meeting that nobody sits between them: the link certificate and its fingerprint,
// the fingerprints the others announce, the meeting code, and the passcode's hash.

import { tr } from '../core/i18n.js';
import { fingerprintCode, meetingCodeFrom, sdpFingerprint } from '../shared/call/meetcode.js';
import { passcodeHash, passcodeSaltV2 } from '../shared/call/passcode.js';

/**
 * @typedef {object} SecurityHost what the security code needs of the meeting controller
 * @property {() => any} state
 * @property {(change: object) => void} set
 * @property {() => string} me
 * @property {Map<string, RTCPeerConnection>} links
 * @property {(kind: string, fields?: object) => Promise<unknown>} announce
 * @property {import('./meetings.js').MeetDeps} deps
 */

/** @param {SecurityHost} host */
export function createMeetSecurity(host) {
  const { links, deps, me } = host;
  /** @type {RTCCertificate | undefined} */
  let certificate;
  /** @type {Map<string, string>} the DTLS fingerprint each person announced */
  const announced = new Map();
  /** Who was linked when I last announced my fingerprint: someone who came later has not heard it. */
  const fpHeard = new Set();

  /** @param {string} meetingId @param {string} passcode @param {number} kdf */
  async function hashPasscode(meetingId, passcode, kdf) {
    if (kdf === 2) {
      const { hash } = await deps.req('crypto.passcodeHash', {
        passcode: passcode.trim(),
        salt: passcodeSaltV2(meetingId),
      });
      return String(hash);
    }
    return passcodeHash(meetingId, passcode);
  }

  /** My certificate's fingerprint, as a description names it. */
  function myFingerprint() {
    const [first] = certificate?.getFingerprints?.() ?? [];
    return first ? `${first.algorithm} ${first.value}`.toUpperCase() : null;
  }

  /**
   * When a link first connects; again only when the link is to someone who joined after the last announcement.
   * @param {string} id
   */
  function announceFingerprint(id) {
    const fp = myFingerprint();
    if (fpHeard.has(id) || !fp) return;
    for (const one of links.keys()) fpHeard.add(one);
    fpHeard.add(id);
    void host.announce('fp', { fp });
  }

  /** @param {string} from @param {string} fp */
  function heard(from, fp) {
    announced.set(from, fp.toUpperCase());
    return refreshCode();
  }

  async function refreshCode() {
    const state = host.state();
    if (!state.chatId || !state.meetingId) return;
    const meetingId = state.meetingId;
    const secret = await deps.groupExporter(state.chatId, `tavrin-meet-code-v1|${meetingId}`).catch(() => null);
    if (host.state().meetingId !== meetingId) return;
    if (secret) {
      host.set({ code: meetingCodeFrom(secret), mitm: null });
      return;
    }
    /** @type {Record<string, string | null>} */
    const linked = {};
    for (const [id, pc] of links) {
      const remote = pc.remoteDescription?.sdp;
      if (remote) linked[id] = sdpFingerprint(remote);
    }
    const { code, mitm } = fingerprintCode(me(), myFingerprint(), Object.fromEntries(announced), linked);
    if (mitm && mitm !== host.state().mitm)
      host.set({ code, mitm, toast: tr('mg', 'notAnnounced', { name: deps.nameOf(mitm) }) });
    else host.set({ code, mitm });
  }

  async function makeCertificate() {
    try {
      certificate = await RTCPeerConnection.generateCertificate(
        /** @type {any} */ ({ name: 'ECDSA', namedCurve: 'P-256' }),
      );
    } catch {
      certificate = undefined;
    }
  }

  function reset() {
    announced.clear();
    fpHeard.clear();
  }

  return {
    certificate: () => certificate,
    hashPasscode,
    announceFingerprint,
    heard,
    refreshCode,
    makeCertificate,
    reset,
  };
}
