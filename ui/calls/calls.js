// One-to-one voice and video calls. Signalling travels as "call" bodies in the contacts' chat; media runs through
// each side's engine relay on this machine, so no address of either side ever reaches the other page.

import { tr } from '../core/i18n.js';
import { userError } from '../core/errmap.js';
import { cameraTrack, deviceNotice, openDevices } from '../shared/call/devices.js';
import { addProxyCandidates, securityCode, stripCandidates, waitGathering } from '../shared/call/sdp.js';
import { randomHex } from '../shared/values.js';

export const RING_MS = 45_000;
export const OFFER_MAX_AGE_MS = 40_000;
export const STATS_MS = 2_000;
export const WEAK_KBPS = 12;
export const CONNECT_MS = 25_000;
export const INTERRUPTED_MS = 20_000;
export const ENDED_MS = 2_600;
/** How many call ids are remembered as handled; far more than can arrive while an offer is young. */
const HANDLED_MAX = 1024;

/**
 * @typedef {object} CallState
 * @property {'idle' | 'outgoing' | 'incoming' | 'connecting' | 'active' | 'ended'} phase
 * @property {string | null} callId
 * @property {string | null} chatId
 * @property {string | null} peer
 * @property {string} name
 * @property {boolean} video
 * @property {'out' | 'in'} dir
 * @property {boolean} muted
 * @property {boolean} cameraOff
 * @property {boolean} sharing
 * @property {number} startedAt
 * @property {string | null} reason
 * @property {string | null} code
 * @property {number} rxKbps
 * @property {boolean} poor
 * @property {boolean} reconnecting
 * @property {boolean} mic
 * @property {boolean} cam
 * @property {string | null} notice
 * @property {boolean} peerSilent
 */

/** @returns {CallState} */
const initial = () => ({
  phase: 'idle',
  callId: null,
  chatId: null,
  peer: null,
  name: '',
  video: false,
  dir: 'out',
  muted: false,
  cameraOff: false,
  sharing: false,
  startedAt: 0,
  reason: null,
  code: null,
  rxKbps: 0,
  poor: false,
  reconnecting: false,
  mic: true,
  cam: true,
  notice: null,
  peerSilent: false,
});

const CALL_VIDEO = { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30 } };
const LATER_CAMERA = { width: { ideal: 640 }, height: { ideal: 360 }, frameRate: { ideal: 24 } };

/** @returns {string} 24 lower-case hex digits */
const newCallId = () => randomHex(12);

/**
 * @typedef {object} CallDeps
 * @property {(chatId: string, body: object) => Promise<unknown>} sendBody
 * @property {(peer: string) => string} nameOfPeer
 * @property {(chatId: string) => Promise<string | null> | string | null} peerOf
 * @property {(chatId: string) => boolean} mayRing
 * @property {(state: CallState, streams: {local: MediaStream | null, remote: MediaStream | null}) => void} onChange
 * @property {{open: (peer: string, user: string) => Promise<number>, close: (peer: string, user: string) => Promise<void>, heldByOther: (peer: string, user: string) => boolean}} relays
 * @property {() => string[]} localIps
 * @property {import('../shared/call/devices.js').Capture} capture
 * @property {((constraints: DisplayMediaStreamOptions) => Promise<MediaStream>) | undefined} [captureScreen]
 * @property {(...args: unknown[]) => void} [log]
 * @property {typeof RTCPeerConnection} [PeerConnection]
 */

/** @param {CallDeps} deps */
export function createCalls(deps) {
  const log = deps.log ?? (() => {});
  /** @type {CallState} */
  let state = initial();
  /** @type {RTCPeerConnection | null} */
  let pc = null;
  /** @type {MediaStream | null} */
  let local = null;
  /** @type {MediaStream | null} */
  let screen = null;
  /** @type {MediaStream | null} */
  let remote = null;
  /** @type {{c: string, sdp: string, v: boolean} | null} */
  let offer = null;
  /** @type {ReturnType<typeof setTimeout> | undefined} */
  let ringTimer;
  /** @type {ReturnType<typeof setTimeout> | undefined} */
  let failTimer;
  /** @type {ReturnType<typeof setInterval> | undefined} */
  let statsTimer;
  /** @type {{bytes: number, at: number, packets?: number, lost?: number}} the last statistics sample */
  let lastSample = { bytes: 0, at: 0 };
  let lowSamples = 0;
  /** The calls already answered, declined or ended, oldest first. @type {Set<string>} */
  const handled = new Set();
  /** An offer is taken only while it is young, so only the newest ids need remembering. @param {string} callId */
  const markHandled = (callId) => {
    handled.delete(callId);
    handled.add(callId);
    if (handled.size > HANDLED_MAX) handled.delete(/** @type {string} */ (handled.values().next().value));
  };

  /** @param {Partial<CallState>} change */
  function set(change) {
    state = { ...state, ...change };
    deps.onChange(state, { local, remote });
  }

  const active = () => state.phase !== 'idle' && state.phase !== 'ended';
  const isCurrent = (/** @type {string | null} */ callId) => state.callId === callId;
  /** Read again after an await: another event may have moved the call on. */
  const phaseNow = () => state.phase;

  /** @param {string} kind @param {object} [extra] */
  const body = (kind, extra = {}) => ({
    t: 'call',
    at: Date.now(),
    k: kind,
    c: state.callId,
    v: state.video,
    ...extra,
  });

  /** @param {string} kind */
  async function tell(kind) {
    if (!state.chatId || !state.callId) return;
    await deps.sendBody(state.chatId, body(kind)).catch((/** @type {unknown} */ error) => log('call send', error));
  }

  function stopTimers() {
    clearTimeout(ringTimer);
    clearTimeout(failTimer);
    clearInterval(statsTimer);
    ringTimer = failTimer = statsTimer = undefined;
  }

  /** @param {string} reason @param {boolean} tellPeer */
  async function end(reason, tellPeer) {
    if (!active()) return;
    stopTimers();
    const { callId, peer } = state;
    if (callId) markHandled(callId);
    if (tellPeer && !['remote', 'declined', 'busy'].includes(reason)) void tell('end');
    for (const stream of [local, screen]) stream?.getTracks().forEach((track) => track.stop());
    pc?.close();
    pc = local = screen = remote = null;
    offer = null;
    if (peer) void deps.relays.close(peer, 'call');
    set({ phase: 'ended', reason, sharing: false });
    setTimeout(() => {
      if (state.phase === 'ended' && state.callId === callId) set(initial());
    }, ENDED_MS);
  }

  /** @param {unknown} error */
  const fail = (error) => {
    log('call failed', error);
    return end('failed', true);
  };

  /** @param {MediaStream | null} stream */
  const hasTrack = (stream) => (stream?.getTracks().length ?? 0) > 0;

  /** @param {boolean} video */
  async function devices(video) {
    const opened = await openDevices(deps.capture, video ? CALL_VIDEO : false);
    return {
      opened,
      flags: {
        mic: opened.mic,
        cam: video && opened.cam,
        cameraOff: video && !opened.cam,
        notice: deviceNotice(opened, video),
      },
    };
  }

  function newPeer() {
    const Peer = deps.PeerConnection ?? RTCPeerConnection;
    const next = new Peer({ iceServers: [], bundlePolicy: 'max-bundle', rtcpMuxPolicy: 'require' });
    next.addEventListener('track', (event) => {
      remote = event.streams[0] ?? remote ?? new MediaStream();
      if (!remote.getTracks().includes(event.track)) remote.addTrack(event.track);
      set({});
    });
    next.addEventListener('connectionstatechange', () => watch(next));
    next.addEventListener('iceconnectionstatechange', () => watch(next));
    return next;
  }

  /** @param {RTCPeerConnection} which */
  function watch(which) {
    if (which !== pc) return;
    const connection = which.connectionState;
    const ice = which.iceConnectionState;
    if (connection === 'connected' || ice === 'connected' || ice === 'completed') {
      clearTimeout(failTimer);
      failTimer = undefined;
      statsTimer ??= setInterval(() => void sample(), STATS_MS);
      if (state.phase !== 'active') set({ phase: 'active', startedAt: Date.now(), reconnecting: false });
      else if (state.reconnecting) set({ reconnecting: false });
    } else if (connection === 'failed' || ice === 'failed') {
      void fail(new Error('connection failed'));
    } else if ((connection === 'disconnected' || ice === 'disconnected') && state.phase === 'active') {
      if (!state.reconnecting) set({ reconnecting: true });
      clearTimeout(failTimer);
      failTimer = setTimeout(() => state.reconnecting && void fail(new Error('interrupted')), INTERRUPTED_MS);
    }
  }

  async function sample() {
    if (!pc) return;
    try {
      let bytes = 0;
      let packets = 0;
      let lost = 0;
      (await pc.getStats()).forEach((/** @type {any} */ report) => {
        if (report.type !== 'inbound-rtp') return;
        bytes += report.bytesReceived ?? 0;
        packets += report.packetsReceived ?? 0;
        lost += report.packetsLost ?? 0;
      });
      const now = Date.now();
      const elapsed = now - lastSample.at;
      const rxKbps = lastSample.at ? Math.max(0, Math.round(((bytes - lastSample.bytes) * 8) / elapsed)) : 0;
      // Someone silent sends little over a perfect link too: a low rate tells of the network only when packets
      // were lost meanwhile, or none came at all.
      const troubled = lost > (lastSample.lost ?? 0) || packets === (lastSample.packets ?? 0);
      lastSample = { bytes, at: now, packets, lost };
      lowSamples = rxKbps < WEAK_KBPS && troubled ? lowSamples + 1 : 0;
      set({ rxKbps, poor: lowSamples >= 2 && !state.peerSilent });
    } catch {
      // A missed sample only delays the next figure.
    }
  }

  function startFailTimer() {
    clearTimeout(failTimer);
    failTimer = setTimeout(() => state.phase === 'connecting' && void fail(new Error('no connection')), CONNECT_MS);
  }

  async function showCode() {
    const code = pc && (await securityCode(pc.localDescription?.sdp ?? '', pc.remoteDescription?.sdp ?? ''));
    set({ code: code ?? null });
  }

  /** @param {string} chatId @param {boolean} video */
  async function start(chatId, video) {
    if (active()) return;
    // Inside the user's click: the permission prompt needs it.
    const opening = devices(video);
    const peer = await deps.peerOf(chatId);
    if (!peer || deps.relays.heldByOther(peer, 'call')) {
      (await opening).opened.stream.getTracks().forEach((track) => track.stop());
      // The one media relay to this contact carries my meeting link with them: a call could carry nothing.
      if (peer) throw userError(tr('mg', 'inMeetingWith', { name: deps.nameOfPeer(peer) }));
      return;
    }
    const callId = newCallId();
    lastSample = { bytes: 0, at: 0 };
    lowSamples = 0;
    set({ ...initial(), phase: 'outgoing', callId, chatId, peer, name: deps.nameOfPeer(peer), video, dir: 'out' });
    try {
      const { opened, flags } = await opening;
      if (!isCurrent(callId) || phaseNow() !== 'outgoing') {
        opened.stream.getTracks().forEach((track) => track.stop());
        return;
      }
      local = opened.stream;
      set(flags);
      pc = newPeer();
      // Audio then video, each a real track or an empty slot that a later camera or screen share fills.
      for (const kind of /** @type {const} */ (['audio', 'video'])) {
        const [track] = kind === 'audio' ? local.getAudioTracks() : local.getVideoTracks();
        if (track) pc.addTransceiver(track, { direction: 'sendrecv', streams: [local] });
        else pc.addTransceiver(kind, { direction: 'sendrecv' });
      }
      await pc.setLocalDescription(await pc.createOffer());
      await waitGathering(pc);
      if (!isCurrent(callId) || !pc) return;
      const silent = hasTrack(local) ? {} : { nm: 1 };
      await deps.sendBody(chatId, body('offer', { sdp: stripCandidates(pc.localDescription?.sdp ?? ''), ...silent }));
      ringTimer = setTimeout(() => {
        if (isCurrent(callId) && state.phase === 'outgoing') void end('missed', true);
      }, RING_MS);
    } catch (error) {
      if (isCurrent(callId)) await fail(error);
    }
  }

  async function accept() {
    if (state.phase !== 'incoming' || !offer || !state.peer) return;
    const { callId, peer, video } = state;
    const kept = offer;
    if (callId) markHandled(callId);
    set({ phase: 'connecting' });
    try {
      const [{ opened, flags }, port] = await Promise.all([devices(video), deps.relays.open(peer, 'call')]);
      if (!isCurrent(callId) || phaseNow() !== 'connecting') {
        opened.stream.getTracks().forEach((track) => track.stop());
        return;
      }
      local = opened.stream;
      set(flags);
      pc = newPeer();
      await pc.setRemoteDescription({ type: 'offer', sdp: kept.sdp });
      for (const track of local.getTracks()) pc.addTrack(track, local);
      for (const transceiver of pc.getTransceivers()) {
        if (transceiver.receiver.track.kind === 'video' && transceiver.direction === 'recvonly') {
          transceiver.direction = 'sendrecv';
        }
      }
      await pc.setLocalDescription(await pc.createAnswer());
      await waitGathering(pc);
      if (!isCurrent(callId) || !pc) return;
      await addProxyCandidates(pc, port, deps.localIps());
      await showCode();
      const silent = hasTrack(local) ? {} : { nm: 1 };
      await deps.sendBody(
        /** @type {string} */ (state.chatId),
        body('answer', { sdp: stripCandidates(pc.localDescription?.sdp ?? ''), ...silent }),
      );
      startFailTimer();
    } catch (error) {
      if (isCurrent(callId)) await fail(error);
    }
  }

  async function decline() {
    if (state.phase !== 'incoming') return;
    if (state.callId) markHandled(state.callId);
    await tell('decline');
    await end('declined', false);
  }

  /** @param {string} chatId @param {Record<string, any>} signal */
  async function onOffer(chatId, signal) {
    const callId = String(signal.c ?? '');
    const age = Date.now() - Number(signal.at ?? 0);
    if (!callId || handled.has(callId) || !(age <= OFFER_MAX_AGE_MS) || typeof signal.sdp !== 'string') return;
    if (active() && isCurrent(callId)) return;
    // Only someone who may ring me hears that I am in a call.
    const peer = await deps.peerOf(chatId);
    if (!peer || !deps.mayRing(chatId) || handled.has(callId)) return;
    // The same offer delivered twice may have started ringing while this copy waited.
    if (active() && isCurrent(callId)) return;
    if (active()) {
      markHandled(callId);
      await deps
        .sendBody(chatId, { t: 'call', at: Date.now(), k: 'busy', c: callId, v: Boolean(signal.v) })
        .catch(() => {});
      return;
    }
    // My meeting link with the caller holds our one media relay: the call could carry nothing, so I am busy.
    if (deps.relays.heldByOther(peer, 'call')) {
      markHandled(callId);
      await deps
        .sendBody(chatId, { t: 'call', at: Date.now(), k: 'busy', c: callId, v: Boolean(signal.v) })
        .catch(() => {});
      return;
    }
    offer = { c: callId, sdp: signal.sdp, v: Boolean(signal.v) };
    lastSample = { bytes: 0, at: 0 };
    lowSamples = 0;
    set({
      ...initial(),
      phase: 'incoming',
      callId,
      chatId,
      peer,
      name: deps.nameOfPeer(peer),
      video: Boolean(signal.v),
      dir: 'in',
      peerSilent: signal.nm === 1,
    });
    ringTimer = setTimeout(
      () => {
        if (isCurrent(callId) && state.phase === 'incoming') void end('missed', false);
      },
      Math.max(1000, RING_MS - Math.max(0, age)),
    );
  }

  /** @param {Record<string, any>} signal */
  async function onAnswer(signal) {
    if (!isCurrent(String(signal.c)) || state.phase !== 'outgoing' || !pc || typeof signal.sdp !== 'string') return;
    const { callId, peer } = state;
    clearTimeout(ringTimer);
    ringTimer = undefined;
    set({ phase: 'connecting', peerSilent: signal.nm === 1 });
    try {
      const port = await deps.relays.open(/** @type {string} */ (peer), 'call');
      if (!isCurrent(callId) || !pc) return;
      await pc.setRemoteDescription({ type: 'answer', sdp: signal.sdp });
      await addProxyCandidates(pc, port, deps.localIps());
      await showCode();
      startFailTimer();
    } catch (error) {
      if (isCurrent(callId)) await fail(error);
    }
  }

  /**
   * A "call" body from a chat.
   * @param {string} chatId
   * @param {Record<string, any>} signal
   */
  async function onSignal(chatId, signal) {
    const callId = String(signal.c ?? '');
    switch (signal.k) {
      case 'offer':
        return onOffer(chatId, signal);
      case 'answer':
        return onAnswer(signal);
      case 'decline':
        if (isCurrent(callId) && state.chatId === chatId) await end('declined', false);
        return;
      case 'busy':
        if (isCurrent(callId) && state.chatId === chatId) await end('busy', false);
        return;
      case 'end':
        if (!callId) return;
        markHandled(callId);
        if (isCurrent(callId) && state.chatId === chatId)
          await end(state.phase === 'incoming' ? 'missed' : 'remote', false);
        return;
      default:
    }
  }

  function toggleMute() {
    if (!state.mic || !local?.getAudioTracks().length) {
      set({ notice: 'call.noMic' });
      return;
    }
    const muted = !state.muted;
    for (const track of local.getAudioTracks()) track.enabled = !muted;
    set({ muted });
  }

  function videoSender() {
    if (!pc) return null;
    const byTrack = pc.getSenders().find((sender) => sender.track?.kind === 'video');
    if (byTrack) return byTrack;
    return pc.getTransceivers().find((one) => one.receiver.track.kind === 'video')?.sender ?? null;
  }

  async function toggleCamera() {
    if (!local) return;
    if (!state.cameraOff) {
      for (const track of local.getVideoTracks()) {
        track.stop();
        local.removeTrack(track);
      }
      if (!state.sharing) await videoSender()?.replaceTrack(null);
      set({ cameraOff: true });
      return;
    }
    const track = await cameraTrack(deps.capture, LATER_CAMERA);
    if (!track) {
      set({ notice: 'call.noCam', cam: false });
      return;
    }
    local.addTrack(track);
    if (!state.sharing) await videoSender()?.replaceTrack(track);
    const notice = state.notice === 'call.noCam' || state.notice === 'call.camDenied' ? null : state.notice;
    set({ cameraOff: false, cam: true, notice });
  }

  async function stopSharing() {
    screen?.getTracks().forEach((track) => track.stop());
    screen = null;
    await videoSender()?.replaceTrack(local?.getVideoTracks()[0] ?? null);
    set({ sharing: false });
  }

  async function toggleShare() {
    const sender = videoSender();
    if (!pc || !sender) throw userError(tr('mg', 'noVideoChannel'));
    if (state.sharing) return stopSharing();
    if (!deps.captureScreen) throw userError(tr('mg', 'noScreenShare'));
    let captured;
    try {
      captured = await deps.captureScreen({ video: { frameRate: { ideal: 15 } }, audio: false });
    } catch {
      // A refusal here means the picker was closed.
      return undefined;
    }
    const [track] = captured.getVideoTracks();
    if (!track || !active()) {
      captured.getTracks().forEach((one) => one.stop());
      return undefined;
    }
    screen = captured;
    track.addEventListener('ended', () => screen === captured && void stopSharing());
    await sender.replaceTrack(track);
    set({ sharing: true });
    return undefined;
  }

  return {
    start,
    accept,
    decline,
    hangup: () => end('hangup', true),
    hangupAll: () => end('hangup', true),
    active,
    toggleMute,
    toggleCamera,
    toggleShare,
    onSignal,
    state: () => state,
    streams: () => ({ local, remote, screen }),
    stripCandidates,
    waitGathering,
    addProxyCandidates,
  };
}
