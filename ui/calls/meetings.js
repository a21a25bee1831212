// Group meetings: a full mesh of WebRTC links, each set up like a one-to-one call through the engine's relay for
// that person. Signalling rides in "meet" bodies of the group chat; the shared control plane rides inside them.

import {
  Board,
  admitBody,
  applyCtl,
  canSend,
  canUnmute,
  hostLost,
  isHostish,
  newRoom,
  nextHost,
  handoverMsg,
  validateCtl,
} from '../shared/call/control.js';
import { tr } from '../core/i18n.js';
import { BG_UNAVAILABLE } from '../shared/call/background.js';
import { deviceNotice, openDevices } from '../shared/call/devices.js';
import { challengeAnswer, ctlRoute, passcodeHash } from '../shared/call/passcode.js';
import { nameStreams } from '../shared/call/sdp.js';
import { createLevels } from './meetLevels.js';
import { effectNotice } from './meetNotices.js';
import { createMeetRecording } from './meetRecording.js';
import { createMeetSecurity } from './meetSecurity.js';
import { createRelayTree } from './meetTree.js';

export const MESH_MAX = 6;
export const MEET_V = 2;
export const HOST_SILENCE_MS = 30_000;
export const HOST_BEAT_MS = 5_000;
export const KNOCK_REPEAT_MS = 5_000;
export const GATHER_MS = 1_500;
export const LEVEL_MS = 250;
export const WAIT_LONG_MS = 15_000;
const MEETING_ID = /^[0-9a-f]{20}$/;
const CAMERA = { width: { ideal: 640 }, height: { ideal: 360 }, frameRate: { ideal: 24 } };

/** @param {number} bytes */
const randomHex = (bytes) =>
  Array.from(crypto.getRandomValues(new Uint8Array(bytes)), (b) => b.toString(16).padStart(2, '0')).join('');

/**
 * @typedef {object} Peer
 * @property {string} id
 * @property {string} name
 * @property {boolean} video
 * @property {boolean} muted
 * @property {boolean} cam
 * @property {boolean} sharing
 * @property {boolean} hand
 * @property {'connecting' | 'on' | 'failed' | 'elsewhere'} state
 */

/**
 * @typedef {object} MeetDeps
 * @property {(chatId: string, label: string) => Promise<string | null>} groupExporter
 * @property {(identity: string, body: object) => Promise<unknown>} sendDirect
 * @property {(method: string, params?: object) => Promise<any>} req
 * @property {(chatId: string, body: object) => Promise<unknown>} sendBody
 * @property {() => string} me
 * @property {(id: string) => string} nameOf
 * @property {() => string} myName
 * @property {{stripCandidates: (sdp: string) => string, waitGathering: (pc: RTCPeerConnection, ms?: number) => Promise<unknown>, addProxyCandidates: (pc: RTCPeerConnection, port: number, ips: string[]) => Promise<unknown>}} calls
 * @property {() => string[]} localIps
 * @property {{open: (peer: string, user: string) => Promise<number>, close: (peer: string, user: string) => Promise<void>, renew: (peer: string, user: string) => Promise<number>}} relays
 * @property {(state: any, media: any) => void} onChange
 * @property {() => number} relayCap
 * @property {import('../shared/call/devices.js').Capture} capture
 * @property {((options: DisplayMediaStreamOptions) => Promise<MediaStream>) | undefined} [captureScreen]
 * @property {typeof import('./background.js').applyBackground} [applyBackground]
 * @property {typeof import('./background.js').backgroundMode} [backgroundMode]
 */

const emptyState = () => ({
  meetingId: /** @type {string | null} */ (null),
  chatId: /** @type {string | null} */ (null),
  host: /** @type {string | null} */ (null),
  startedAt: 0,
  /** @type {Record<string, Peer>} */
  peers: {},
  muted: false,
  camOff: false,
  sharing: false,
  raised: false,
  video: false,
  mic: true,
  notice: /** @type {string | null} */ (null),
  code: /** @type {string | null} */ (null),
  mitm: /** @type {string | null} */ (null),
  full: false,
  /** @type {import('../shared/call/control.js').Room | null} */
  room: null,
  waitingRoom: false,
  knocking: false,
  waitLong: false,
  speaker: /** @type {string | null} */ (null),
  pin: /** @type {string | null} */ (null),
  view: 'gallery',
  recording: false,
  recPath: /** @type {string | null} */ (null),
  toast: /** @type {string | null} */ (null),
  sub: /** @type {string | null} */ (null),
  board: 0,
  askUnmute: false,
  /** @type {import('./background.js').BgChoice} the camera background */
  bg: 'none',
  /** @type {Record<string, {m: string, host: string, at: number, pc: boolean, mode: string, pv: number}>} */
  live: {},
  /** @type {Record<string, any>} */
  scheduled: {},
});

/** @param {MeetDeps} deps */
export function createMeetings(deps) {
  let state = emptyState();
  /** @type {Map<string, RTCPeerConnection>} */
  const links = new Map();
  /** @type {Map<string, MediaStream>} each person's received media, also when a relay passed it on */
  const streams = new Map();
  /** @type {Map<string, string>} the link that brings each person's media */
  const via = new Map();
  /** @type {MediaStream | null} */
  let local = null;
  /** @type {MediaStream | null} */
  let screen = null;
  /** The camera with its background effect, and the own sound: what goes out and what the own tile shows. */
  /** @type {{wrapped: import('./background.js').Wrapped, stream: MediaStream} | null} */
  let camEffect = null;
  let typedPasscode = '';
  let hostHeardAt = 0;
  /** @type {Set<string>} people who sent a plain join and wait for admission */
  const waitingJoins = new Set();
  /** @type {Map<string, {sdp: string}>} offers from people not admitted yet */
  const heldOffers = new Map();
  /** @type {Map<string, number>} */
  const lastKnock = new Map();
  /** @type {{m: string, prev: string, sig: string} | null} */
  let handover = null;
  let handoverFor = /** @type {string | null} */ (null);
  /** @type {ReturnType<typeof setInterval> | undefined} */
  let beatTimer;
  /** @type {ReturnType<typeof setInterval> | undefined} */
  let levelTimer;
  /** @type {ReturnType<typeof setTimeout> | undefined} */
  let waitTimer;
  /** @type {AudioContext | null} */
  let audio = null;
  let board = new Board();

  const me = () => deps.me();
  /** @param {Partial<ReturnType<typeof emptyState>>} change */
  function set(change) {
    state = { ...state, ...change };
    deps.onChange(state, media());
  }
  const media = () => ({ local: camEffect?.stream ?? local, screen, streams: new Map(streams) });
  const room = () => /** @type {import('../shared/call/control.js').Room} */ (state.room);
  const inMeeting = () => state.meetingId !== null;

  /** @param {string} kind @param {object} [fields] */
  const meetBody = (kind, fields = {}) => ({
    t: 'meet',
    v: MEET_V,
    at: Date.now(),
    k: kind,
    m: state.meetingId,
    ...fields,
  });

  /** @param {string} kind @param {object} [fields] */
  async function sendMeet(kind, fields) {
    if (!state.chatId) return;
    await deps.sendBody(state.chatId, meetBody(kind, fields));
  }
  /** @param {string} kind @param {object} [fields] */
  const announce = (kind, fields) => sendMeet(kind, fields).catch(() => undefined);

  /**
   * A control body. Passcode material goes only to its one recipient, over the one-to-one chat.
   * @param {Record<string, any>} b
   * @param {string} [to]
   */
  async function sendCtl(b, to) {
    const body = meetBody('ctl', { b, ...(to ? { to } : {}) });
    const route = ctlRoute(b, to, true);
    if (route === 'group') return deps.sendBody(/** @type {string} */ (state.chatId), body);
    if (route === 'direct' && to) return deps.sendDirect(to, { ...body, g: state.chatId });
    return undefined;
  }

  /** @param {Record<string, any>} b @param {string} [to] */
  const sendCtlQuiet = (b, to) => sendCtl(b, to).catch((/** @type {unknown} */ error) => console.warn(error));

  const tree = createRelayTree({
    state: () => state,
    room,
    me,
    inMeeting,
    links,
    streams,
    offerTo,
    dropLink,
    sendCtl,
    settle,
    announce,
  });
  const webinar = tree.webinar;
  const levels = createLevels({ state: () => state, set, me, audio: () => (audio ??= new AudioContext()) });
  const security = createMeetSecurity({ state: () => state, set, me, links, announce, deps });
  const recording = createMeetRecording({
    state: () => state,
    set,
    room,
    me,
    local: () => local,
    streams,
    audio: () => (audio ??= new AudioContext()),
    openAudio: () => audio,
    sendCtl,
    sendCtlQuiet,
  });

  // ---- links -------------------------------------------------------------------------------------

  function outgoing() {
    if (!state.room || !canSend(room(), me())) return null;
    if (state.sharing && screen)
      return new MediaStream([...(local?.getAudioTracks() ?? []), ...screen.getVideoTracks()]);
    return camEffect?.stream ?? local;
  }

  /** @param {RTCPeerConnection} pc @param {MediaStream | null} sending */
  function sendOn(pc, sending) {
    for (const transceiver of pc.getTransceivers()) {
      const kind = transceiver.receiver.track.kind;
      const [track] = kind === 'audio' ? (sending?.getAudioTracks() ?? []) : (sending?.getVideoTracks() ?? []);
      if (!track || !sending || transceiver.sender.track) continue;
      void transceiver.sender.replaceTrack(track);
      transceiver.sender.setStreams?.(sending);
      transceiver.direction = 'sendrecv';
    }
  }

  /**
   * @param {string} id
   * @param {boolean} [offering] an answer takes the offer's own lines, which exist only once the offer is set
   */
  function newLink(id, offering = true) {
    const certificate = security.certificate();
    const pc = new RTCPeerConnection({
      iceServers: [],
      bundlePolicy: 'max-bundle',
      rtcpMuxPolicy: 'require',
      ...(certificate ? { certificates: [certificate] } : {}),
    });
    const sending = outgoing();
    /** @type {('audio' | 'video')[]} */
    const kinds = offering ? ['audio', 'video'] : [];
    for (const kind of kinds) {
      const [track] = kind === 'audio' ? (sending?.getAudioTracks() ?? []) : (sending?.getVideoTracks() ?? []);
      if (track && sending) pc.addTransceiver(track, { direction: 'sendrecv', streams: [sending] });
      else pc.addTransceiver(kind, { direction: 'sendrecv' });
    }
    if (offering) tree.forwardOn(pc, id);
    pc.addEventListener('track', (event) => {
      const owner = tree.ownerOf(id, event.streams[0]?.id);
      const stream = streams.get(owner) ?? new MediaStream();
      if (!stream.getTracks().includes(event.track)) stream.addTrack(event.track);
      streams.set(owner, stream);
      via.set(owner, id);
      if (owner !== id && state.peers[owner]?.state !== 'on') markPeer(owner, { state: 'on' });
      if (event.track.kind === 'audio') {
        levels.meter(owner, stream);
        recording.mixIn(stream);
      }
      if (tree.isStageSource(id)) tree.reforwardSoon();
      set({});
    });
    pc.addEventListener('connectionstatechange', () => {
      if (links.get(id) !== pc) return;
      if (pc.connectionState === 'connected') {
        markPeer(id, { state: 'on' });
        if (id === state.host) hostHeardAt = Date.now();
        security.announceFingerprint(id);
        void security.refreshCode();
      } else if (pc.connectionState === 'failed') markPeer(id, { state: 'failed' });
      tree.watchRelay(id, pc.connectionState);
    });
    links.set(id, pc);
    markPeer(id, { state: 'connecting' });
    return pc;
  }

  /** @param {string} id @param {Partial<Peer>} change */
  function markPeer(id, change) {
    const before = state.peers[id] ?? {
      id,
      name: deps.nameOf(id),
      video: false,
      muted: false,
      cam: true,
      sharing: false,
      hand: false,
      state: 'connecting',
    };
    set({ peers: { ...state.peers, [id]: { ...before, ...change } } });
  }

  /** The description as it goes out: each stream named for its person, and no candidates. @param {RTCPeerConnection} pc */
  function wireSdp(pc) {
    return deps.calls.stripCandidates(nameStreams(pc.localDescription?.sdp ?? '', tree.streamNames()));
  }

  /** @param {string} id @param {boolean} [forget] */
  function dropLink(id, forget = true) {
    const pc = links.get(id);
    links.delete(id);
    for (const [owner, link] of [...via]) {
      if (link !== id && owner !== id) continue;
      via.delete(owner);
      streams.delete(owner);
      levels.drop(owner);
    }
    streams.delete(id);
    levels.drop(id);
    if (pc) {
      pc.close();
      void deps.relays.close(id, 'meet');
    }
    if (forget) {
      const peers = { ...state.peers };
      delete peers[id];
      set({ peers });
    }
  }

  const onStage = (/** @type {string} */ id) => state.room !== null && canSend(room(), id);
  const sameRoomAs = (/** @type {string} */ id) => {
    const { breakout } = room();
    if (!breakout.open) return true;
    const roomOf = (/** @type {string} */ who) =>
      Object.entries(breakout.rooms).find(([, ids]) => ids.includes(who))?.[0];
    return roomOf(id) === roomOf(me());
  };

  /** @param {string} id */
  async function offerTo(id) {
    if (id === me() || links.has(id) || !inMeeting()) return;
    const stage = Object.keys(room().roles).filter((one) => one !== me() && canSend(room(), one) && links.has(one));
    if (onStage(id) && stage.length + 2 > MESH_MAX) {
      set({ full: true });
      return;
    }
    try {
      const pc = newLink(id);
      await pc.setLocalDescription(await pc.createOffer());
      await deps.calls.waitGathering(pc, GATHER_MS);
      if (links.get(id) !== pc) return;
      await sendMeet('offer', { to: id, sdp: wireSdp(pc) });
    } catch (error) {
      console.warn(error);
      markPeer(id, { state: 'failed' });
    }
  }

  /** @param {string} from @param {string} sdp */
  async function answerOffer(from, sdp) {
    // Both sides offered at once: the one with the greater id keeps its own offer, and the other answers it.
    if (links.get(from)?.signalingState === 'have-local-offer' && me() > from) return;
    if (links.has(from)) dropLink(from, false);
    const pc = newLink(from, false);
    const port = await deps.relays.renew(from, 'meet');
    await pc.setRemoteDescription({ type: 'offer', sdp });
    sendOn(pc, outgoing());
    await pc.setLocalDescription(await pc.createAnswer());
    await deps.calls.waitGathering(pc, GATHER_MS);
    if (links.get(from) !== pc) return;
    await deps.calls.addProxyCandidates(pc, port, deps.localIps());
    await sendMeet('answer', { to: from, sdp: wireSdp(pc) });
  }

  /** @param {string} from @param {string} sdp */
  async function takeAnswer(from, sdp) {
    const pc = links.get(from);
    // An answer to an offer that gave way to the other side's.
    if (pc?.signalingState !== 'have-local-offer') return;
    const port = await deps.relays.open(from, 'meet');
    await pc.setRemoteDescription({ type: 'answer', sdp });
    await deps.calls.addProxyCandidates(pc, port, deps.localIps());
  }

  /** Puts this track in place of the outgoing video (or audio) on every link. @param {'audio' | 'video'} kind */
  async function replaceEverywhere(kind) {
    const sending = outgoing();
    const [track] = kind === 'audio' ? (sending?.getAudioTracks() ?? []) : (sending?.getVideoTracks() ?? []);
    for (const pc of links.values()) {
      const transceiver = pc.getTransceivers().find((one) => one.receiver.track.kind === kind);
      await transceiver?.sender.replaceTrack(track ?? null).catch(() => undefined);
    }
  }

  // ---- the host watch --------------------------------------------------------------------------

  function watchHost() {
    if (!state.room || !room().admitted || state.host === me() || !state.host) return;
    const hostLink = links.get(state.host);
    if (Date.now() - hostHeardAt <= HOST_SILENCE_MS || hostLink?.connectionState === 'connected') return;
    const { r, fx } = hostLost(room());
    void settle(r, fx);
  }

  function startWatch() {
    clearInterval(levelTimer);
    levelTimer = setInterval(() => {
      levels.sample();
      watchHost();
    }, LEVEL_MS);
    clearInterval(beatTimer);
    beatTimer = setInterval(() => {
      if (state.room && state.host === me()) void sendCtlQuiet({ k: 'state', s: ownFlags() });
    }, HOST_BEAT_MS);
  }

  const ownFlags = () => ({
    audio: !state.muted,
    video: !state.camOff && state.video,
    hand: state.raised,
    screen: state.sharing,
  });

  // ---- the room ----------------------------------------------------------------------------------

  /** Applies my own control body at once (my bodies are not received back) and sends it. @param {Record<string, any>} b @param {string} [to] */
  async function act(b, to) {
    await sendCtl(b, to);
    const { r, fx } = applyCtl(room(), me(), b);
    await settle(r, fx);
  }

  /**
   * Takes a new room and runs its effects.
   * @param {import('../shared/call/control.js').Room} r
   * @param {import('../shared/call/control.js').Effect[]} fx
   */
  async function settle(r, fx) {
    const hostBefore = state.host;
    set({ room: r, host: r.host });
    for (const effect of fx) {
      if (!inMeeting()) return;
      await runEffect(effect).catch((/** @type {unknown} */ error) => console.warn(error));
    }
    if (state.room && state.host !== hostBefore && state.chatId) {
      const banner = state.live[state.chatId];
      if (banner) set({ live: { ...state.live, [state.chatId]: { ...banner, host: room().host } } });
    }
    if (state.room && state.host === me()) void signHandover();
  }

  /** @param {import('../shared/call/control.js').Effect} effect */
  async function runEffect(effect) {
    const notice = effectNotice(effect, me(), deps.nameOf);
    switch (effect.e) {
      case 'send':
        await sendCtl(effect.b, effect.to);
        if (effect.b.k === 'admit' && state.host === me()) {
          for (const id of Object.keys(effect.b.roles)) if (id !== me()) await afterAdmission(id);
        }
        return;
      case 'mute':
        if (!state.muted) setMuted(true);
        set({ toast: notice });
        return;
      case 'stop-video':
        if (!state.camOff) await toggleCam();
        return;
      case 'ask-unmute':
        set({ askUnmute: true, toast: notice });
        return;
      case 'admitted':
        clearTimeout(waitTimer);
        set({ knocking: false, waitLong: false });
        await announce('join', { rx: canSend(room(), me()) ? 0 : 1 });
        for (const [id, offer] of heldOffers) if (Object.hasOwn(room().roles, id)) await handleOffer(id, offer.sdp);
        return;
      case 'denied':
      case 'removed':
      case 'ended':
        cleanup();
        set({ toast: notice });
        return;
      case 'drop':
        if (effect.id) dropLink(effect.id);
        return;
      case 'knock':
        set({ toast: notice });
        return;
      case 'recording':
        set({ toast: notice });
        return;
      case 'breakout':
        for (const id of [...links.keys()]) {
          if (!sameRoomAs(id)) {
            dropLink(id, false);
            markPeer(id, { state: 'elsewhere' });
          }
        }
        set({ sub: effect.room });
        for (const id of Object.keys(room().roles))
          if (id > me() && sameRoomAs(id) && !links.has(id)) await offerTo(id);
        return;
      case 'host-changed': {
        hostHeardAt = Date.now();
        set({ toast: notice });
        if (effect.me && room().hadPc && !room().passcodeHash) set({ waitingRoom: true, toast: tr('mg', 'noHash') });
        if (effect.me) {
          await sendCtl({ k: 'host', id: me() });
          const ho = handover && handover.m === state.meetingId ? { prev: handover.prev, ho: handover.sig } : {};
          await sendMeet('start', {
            mode: room().mode,
            pv: MEET_V,
            ...(room().hadPc ? { pc: 1 } : {}),
            prev: effect.prev,
            ...ho,
          });
          tree.retree();
        }
        return;
      }
      case 'challenge': {
        const nonce = randomHex(10) + randomHex(10).slice(0, 12);
        const r = room();
        r.challenges = {
          ...(r.challenges ?? {}),
          [effect.to]: await challengeAnswer(r.passcodeHash ?? '', nonce, effect.to),
        };
        await sendCtl({ k: 'challenge', nonce, kdf: r.pcKdf ?? 1 }, effect.to);
        return;
      }
      case 'passcode': {
        if (!typedPasscode) {
          cleanup();
          set({ toast: tr('mg', 'needsPasscode') });
          return;
        }
        const hash = await security.hashPasscode(/** @type {string} */ (state.meetingId), typedPasscode, effect.kdf);
        const pc = await challengeAnswer(hash, effect.nonce, me());
        await sendCtl({ k: 'knock', name: deps.myName(), pc, relay: deps.relayCap() }, room().host);
        return;
      }
      case 'share-pch':
        await sendCtl({ k: 'pch', h: effect.h, kdf: effect.kdf }, effect.to);
        return;
      case 'allow-recording':
        set({ toast: notice });
        return;
      case 'retree':
        tree.retree();
        return;
      case 'tree':
        await tree.takeTree(effect.parent ?? null);
        return;
      default:
    }
  }

  /** People who joined and are now admitted get an offer when I am on stage. @param {string} id */
  async function afterAdmission(id) {
    if (!waitingJoins.has(id) && !Object.hasOwn(room().roles, id)) return;
    waitingJoins.delete(id);
    if (webinar() && !canSend(room(), id)) {
      tree.retree();
      return;
    }
    if (onStage(me()) && sameRoomAs(id) && (canSend(room(), id) || isHostish(room(), me()))) await offerTo(id);
  }

  async function signHandover() {
    const next = nextHost(room());
    if (!next || next === handoverFor) return;
    handoverFor = next;
    try {
      const { sig } = await deps.req('identity.sign', {
        msg: handoverMsg(/** @type {string} */ (state.meetingId), next),
      });
      await sendMeet('ho', { to: next, sig });
    } catch {
      handoverFor = null;
    }
  }

  /** @param {boolean} video */
  async function openLocal(video) {
    const opened = await openDevices(deps.capture, video ? CAMERA : false);
    local = opened.stream;
    if (audio === null) audio = null;
    if (opened.mic) levels.meter(me(), local);
    return {
      mic: opened.mic,
      video: video && opened.cam,
      camOff: !(video && opened.cam),
      notice: deviceNotice(opened, video),
    };
  }

  // ---- operations --------------------------------------------------------------------------------

  /**
   * @param {string} chatId
   * @param {{mode?: 'meeting' | 'webinar', video?: boolean, passcode?: string, waitingRoom?: boolean, meetingId?: string}} options
   */
  async function start(chatId, { mode = 'meeting', video = true, passcode = '', waitingRoom = false, meetingId } = {}) {
    if (inMeeting()) return state.chatId === chatId;
    const opening = openLocal(video);
    try {
      await security.makeCertificate();
      const id = meetingId && MEETING_ID.test(meetingId) ? meetingId : randomHex(10);
      let hash = null;
      let kdf = /** @type {1 | 2} */ (2);
      if (passcode.trim()) {
        hash = await security.hashPasscode(id, passcode, 2).catch(() => null);
        if (!hash) {
          // An engine without the slow hash: the quick one still keeps the passcode off the wire.
          kdf = 1;
          hash = await passcodeHash(id, passcode);
        }
      }
      const r = { ...newRoom(id, me(), me(), mode, hash), waitingRoom, ...(hash ? { pcKdf: kdf } : {}) };
      const devices = await opening;
      set({
        ...emptyState(),
        live: state.live,
        scheduled: state.scheduled,
        meetingId: id,
        chatId,
        host: me(),
        startedAt: Date.now(),
        room: r,
        waitingRoom,
        ...devices,
      });
      set({
        live: { ...state.live, [chatId]: { m: id, host: me(), at: Date.now(), pc: Boolean(hash), mode, pv: MEET_V } },
      });
      await sendMeet('start', { mode, pv: MEET_V, ...(hash ? { pc: 1 } : {}) });
      startWatch();
      void security.refreshCode();
      return true;
    } catch (error) {
      cleanup();
      throw error;
    }
  }

  /**
   * @param {string} chatId
   * @param {string} meetingId
   * @param {string} host
   * @param {{video?: boolean, passcode?: string}} options
   */
  async function join(chatId, meetingId, host, { video = true, passcode = '' } = {}) {
    if (state.meetingId === meetingId) return true;
    if (inMeeting()) await leave(false);
    const banner = state.live[chatId];
    if (banner?.m === meetingId && banner.pv > MEET_V) throw new Error(tr('mg', 'newer'));
    const mode = banner?.m === meetingId && banner.mode === 'webinar' ? 'webinar' : 'meeting';
    const devices =
      mode === 'meeting' ? await openLocal(video) : { mic: false, video: false, camOff: true, notice: null };
    await security.makeCertificate();
    typedPasscode = passcode;
    set({
      ...emptyState(),
      live: state.live,
      scheduled: state.scheduled,
      meetingId,
      chatId,
      host,
      startedAt: Date.now(),
      room: newRoom(meetingId, me(), host, mode),
      knocking: true,
      ...devices,
    });
    hostHeardAt = Date.now();
    await sendCtl({ k: 'knock', name: deps.myName(), relay: deps.relayCap() });
    await announce('join');
    waitTimer = setTimeout(() => state.knocking && set({ waitLong: true }), WAIT_LONG_MS);
    startWatch();
    void security.refreshCode();
    return true;
  }

  function cleanup() {
    if (recording.active()) void recording.stopRecording(true);
    for (const id of [...links.keys()]) dropLink(id, false);
    stopEffect();
    for (const stream of [local, screen]) stream?.getTracks().forEach((track) => track.stop());
    local = screen = null;
    clearInterval(beatTimer);
    clearInterval(levelTimer);
    clearTimeout(waitTimer);
    levels.clear();
    streams.clear();
    via.clear();
    waitingJoins.clear();
    heldOffers.clear();
    lastKnock.clear();
    handover = null;
    handoverFor = null;
    typedPasscode = '';
    security.reset();
    tree.reset();
    board = new Board();
    void audio?.close().catch(() => undefined);
    audio = null;
    set({ ...emptyState(), live: state.live, scheduled: state.scheduled });
  }

  /** @param {boolean} endForAll */
  async function leave(endForAll = false) {
    if (!inMeeting()) return;
    const chatId = /** @type {string} */ (state.chatId);
    if (state.recording) await sendCtlQuiet({ k: 'recording', on: false });
    const finishing = recording.active() ? recording.stopRecording(true) : Promise.resolve();
    if (!endForAll) await sendCtlQuiet({ k: 'leave' });
    if (endForAll && state.host === me()) {
      await sendCtlQuiet({ k: 'end' });
      await announce('end');
      const live = { ...state.live };
      delete live[chatId];
      set({ live });
    } else await announce('leave');
    cleanup();
    await finishing;
  }

  /** @param {string} from @param {string} sdp */
  async function handleOffer(from, sdp) {
    heldOffers.delete(from);
    try {
      await answerOffer(from, sdp);
    } catch (error) {
      console.warn(error);
      markPeer(from, { state: 'failed' });
    }
  }

  /**
   * A "meet" body from a chat.
   * @param {string} chatId the group (also for bodies that came over a one-to-one chat naming it)
   * @param {string} from
   * @param {boolean} mine
   * @param {Record<string, any>} body
   */
  async function onSignal(chatId, from, mine, body) {
    if (typeof body.m !== 'string' || !MEETING_ID.test(body.m)) return;
    if (body.k === 'sched') {
      const dur = Number(body.dur);
      const startAt = Number(body.startAt);
      if (
        mine ||
        state.scheduled[body.m] ||
        !Number.isFinite(startAt) ||
        !(dur > 0 && dur <= 1440) ||
        typeof body.title !== 'string'
      )
        return;
      set({
        scheduled: {
          ...state.scheduled,
          [body.m]: { m: body.m, title: body.title.slice(0, 200), startAt, dur, pc: body.pc === 1, chatId, host: from },
        },
      });
      return;
    }
    if (mine || !from) return;
    if (body.k === 'start') return onStart(chatId, from, body);
    if (body.k === 'end' && !state.meetingId) {
      const banner = state.live[chatId];
      if (banner?.m === body.m && banner.host === from) {
        const live = { ...state.live };
        delete live[chatId];
        set({ live });
      }
      return;
    }
    if (body.k === 'ho') {
      if (body.to === me() && body.m === state.meetingId && from === state.host && typeof body.sig === 'string') {
        handover = { m: body.m, prev: from, sig: body.sig };
      }
      return;
    }
    if (body.m !== state.meetingId || chatId !== state.chatId || (body.to !== undefined && body.to !== me())) return;
    if (from === state.host) hostHeardAt = Date.now();
    try {
      await onMeetingBody(from, body);
    } catch (error) {
      console.warn(error);
      markPeer(from, { state: 'failed' });
    }
  }

  /** @param {string} chatId @param {string} from @param {Record<string, any>} body */
  async function onStart(chatId, from, body) {
    const banner = state.live[chatId];
    if (banner?.m === body.m) {
      const inThis = state.meetingId === body.m && state.room;
      let allowed = false;
      if (inThis) allowed = room().host === from;
      else if (body.prev && body.prev === banner.host && typeof body.ho === 'string') {
        const verdict = await deps
          .req('identity.verify', { identity: body.prev, msg: handoverMsg(body.m, from), sig: body.ho })
          .catch(() => ({ ok: false }));
        allowed = verdict?.ok === true;
      }
      if (!allowed && banner.host !== from) return;
    }
    const pv = Number.isInteger(body.pv) ? body.pv : Number.isInteger(body.v) ? body.v : 1;
    const next = {
      m: body.m,
      host: from,
      at: Number(body.at) || Date.now(),
      pc: body.pc === 1,
      mode: body.mode === 'webinar' ? 'webinar' : 'meeting',
      pv,
    };
    set({ live: { ...state.live, [chatId]: next } });
  }

  /** @param {string} from @param {Record<string, any>} body */
  async function onMeetingBody(from, body) {
    const r = room();
    const admittedFrom = Object.hasOwn(r.roles, from);
    switch (body.k) {
      case 'ctl': {
        let b;
        try {
          b = validateCtl(body.b);
        } catch {
          return;
        }
        if (b.k === 'knock') {
          const waiting = r.lobby.some((one) => one.id === from);
          const previous = lastKnock.get(from) ?? 0;
          lastKnock.set(from, Date.now());
          if (waiting && b.pc === undefined && Date.now() - previous < KNOCK_REPEAT_MS) return;
        }
        // A co-host's admit reaches a joiner who does not know the co-host yet.
        const cohostAdmit =
          b.k === 'admit' && !r.admitted && b.roles?.[from] === 'cohost' && b.roles?.[r.host] === 'host';
        if (b.k !== 'knock' && b.k !== 'leave' && from !== r.host && !admittedFrom && !cohostAdmit) {
          if (!(b.k === 'admit' || b.k === 'host')) return;
        }
        if (b.k === 'wb') {
          const op = b.op;
          if (Number(op.c) > board.clock + 1000 || (op.o === 'clear' && !isHostish(r, from))) return;
          if (!board.apply(from, op, { host: isHostish(r, from) })) return;
          set({ board: board.clock });
        }
        const trusted = cohostAdmit ? { ...r, roles: { ...r.roles, [from]: 'cohost' } } : r;
        const before = new Set(Object.keys(r.roles));
        const wasOnStage = canSend(r, me());
        const { r: next, fx } = applyCtl(trusted, from, b);
        if (cohostAdmit && next.roles[from] === 'cohost' && !Object.hasOwn(b.roles, from)) delete next.roles[from];
        await settle(next, fx);
        if (!inMeeting()) return;
        if (b.k === 'roles' && !wasOnStage && canSend(room(), me())) await announce('join');
        if (b.k === 'admit' || b.k === 'roles') {
          for (const [id, offer] of heldOffers) if (Object.hasOwn(room().roles, id)) await handleOffer(id, offer.sdp);
        }
        if (b.k === 'admit') {
          for (const id of Object.keys(room().roles)) {
            if (before.has(id) || id === me()) continue;
            if (state.recording) await sendCtlQuiet({ k: 'recording', on: true }, id);
            await afterAdmission(id);
          }
          if (isHostish(room(), me())) tree.retree();
        }
        if (b.k === 'knock') tree.retree();
        return;
      }
      case 'join':
        if (r.banned.includes(from)) return;
        if (!admittedFrom) {
          waitingJoins.add(from);
          return;
        }
        // Viewers of a webinar are reached along the tree.
        if (body.rx === 1 || (webinar() && !canSend(r, from))) {
          if (isHostish(r, me())) tree.retree();
          return;
        }
        if (onStage(me()) && sameRoomAs(from)) await offerTo(from);
        return;
      case 'plost':
        if (state.host === me() && typeof body.p === 'string' && r.parents[from] === body.p) tree.relayLost(body.p);
        return;
      case 'fp':
        if (typeof body.fp !== 'string' || body.fp.length >= 200) return;
        await security.heard(from, body.fp);
        return;
      case 'offer':
        if (typeof body.sdp !== 'string') return;
        if (!admittedFrom && from !== r.host) {
          heldOffers.set(from, { sdp: body.sdp });
          return;
        }
        await handleOffer(from, body.sdp);
        return;
      case 'answer':
        if (typeof body.sdp === 'string') await takeAnswer(from, body.sdp);
        return;
      case 'state':
        if (!admittedFrom && !links.has(from)) return;
        markPeer(from, {
          muted: Boolean(body.mu),
          cam: body.cam !== false,
          sharing: Boolean(body.sh),
          hand: Boolean(body.hand),
        });
        return;
      case 'leave':
        dropLink(from);
        return;
      case 'end':
        if (from === r.host) {
          cleanup();
          set({ toast: tr('mg', 'ended') });
        }
        return;
      default:
    }
  }

  // ---- own controls ------------------------------------------------------------------------------

  /** @param {boolean} muted */
  function setMuted(muted) {
    for (const track of local?.getAudioTracks() ?? []) track.enabled = !muted;
    set({ muted });
    void announceState();
  }

  async function announceState() {
    await announce('state', { mu: state.muted, cam: !state.camOff, sh: state.sharing, hand: state.raised });
    await sendCtlQuiet({ k: 'state', s: ownFlags() });
  }

  function toggleMute() {
    if (!state.room) return;
    if (state.muted && !state.mic) {
      set({ notice: 'call.noMic' });
      return;
    }
    if (state.muted && !canUnmute(room())) {
      set({ toast: tr('mg', 'mutedAsk') });
      return;
    }
    setMuted(!state.muted);
    if (!state.muted) set({ askUnmute: false });
  }

  async function toggleCam() {
    if (!state.room) return;
    if (!state.camOff) {
      stopEffect();
      for (const track of local?.getVideoTracks() ?? []) {
        track.stop();
        local?.removeTrack(track);
      }
      set({ camOff: true, bg: 'none' });
      if (!state.sharing) await replaceEverywhere('video');
    } else {
      let track;
      try {
        [track] = (await deps.capture({ video: CAMERA })).getVideoTracks();
      } catch {
        track = undefined;
      }
      if (!track) {
        set({ notice: 'call.noCam' });
        return;
      }
      local ??= new MediaStream();
      local.addTrack(track);
      set({ camOff: false, video: true });
      if (!state.sharing) await replaceEverywhere('video');
    }
    void announceState();
  }

  function stopEffect() {
    camEffect?.wrapped.stop();
    camEffect = null;
  }

  /**
   * Blurs or replaces the camera's background. The first effect wraps the camera, and the composed track takes its
   * place on every link; later choices only change what it draws.
   * @param {import('./background.js').BgChoice} choice
   */
  async function setBackground(choice) {
    if (!state.room || !deps.applyBackground || !deps.backgroundMode) return;
    const camera = local?.getVideoTracks()[0];
    if (state.camOff || !camera) {
      set({ toast: 'meet.camFirst' });
      return;
    }
    const mode = deps.backgroundMode(choice);
    set({ bg: choice });
    if (camEffect) {
      camEffect.wrapped.setMode(mode);
      return;
    }
    if (mode.kind === 'none') return;
    const wrapped = deps.applyBackground(camera, mode, () => set({ toast: BG_UNAVAILABLE }));
    camEffect = { wrapped, stream: new MediaStream([...(local?.getAudioTracks() ?? []), wrapped.track]) };
    set({});
    if (!state.sharing) await replaceEverywhere('video');
  }

  async function toggleShare() {
    if (!state.room) return;
    if (state.sharing) {
      screen?.getTracks().forEach((track) => track.stop());
      screen = null;
      set({ sharing: false });
      await replaceEverywhere('video');
      void announceState();
      return;
    }
    if (!deps.captureScreen) throw new Error(tr('mg', 'noScreenShare'));
    const captured = await deps.captureScreen({ video: { frameRate: { ideal: 15 } }, audio: false });
    const [track] = captured.getVideoTracks();
    if (!track || !state.room) {
      captured.getTracks().forEach((one) => one.stop());
      return;
    }
    track.contentHint = 'detail';
    screen = captured;
    track.addEventListener('ended', () => screen === captured && void toggleShare());
    set({ sharing: true });
    await replaceEverywhere('video');
    void announceState();
  }

  function toggleHand() {
    if (!state.room) return;
    set({ raised: !state.raised });
    void announceState();
  }

  const hostActions = {
    /** @param {string} id @param {string} [role] */
    admit: async (id, role) => {
      if (room().banned.includes(id)) return act({ k: 'deny', reason: 'host' }, id);
      const body = admitBody(room(), [id]);
      if (role) body.roles[id] = role;
      await sendCtl(body);
      // My own admit passes my own checks: the person is in my lobby.
      const { r, fx } = applyCtl(room(), me(), body);
      await settle(r, fx);
      await afterAdmission(id);
      tree.retree();
    },
    /** @param {string} id */
    deny: async (id) => {
      await sendCtl({ k: 'deny', reason: 'host' }, id);
      set({ room: { ...room(), lobby: room().lobby.filter((one) => one.id !== id) } });
    },
    /** @param {boolean} on */
    lock: (on) => act({ k: 'lock', on }),
    /** @param {boolean} strict */
    muteAll: (strict) => act({ k: 'mute-all', allowUnmute: !strict }),
    /** @param {string} target */
    mute: (target) => act({ k: 'host-cmd', target, cmd: 'mute' }),
    /** @param {string} target */
    askUnmute: (target) => act({ k: 'host-cmd', target, cmd: 'ask-unmute' }),
    /** @param {string} target */
    allowRecording: (target) => act({ k: 'host-cmd', target, cmd: 'allow-recording' }),
    /** @param {string} target */
    remove: async (target) => {
      await act({ k: 'host-cmd', target, cmd: 'remove' });
      dropLink(target);
    },
    /** @param {string} target @param {boolean} on */
    cohost: (target, on) => act({ k: 'host-cmd', target, cmd: on ? 'promote' : 'demote' }),
    /** @param {string | null} id */
    spotlight: (id) => act({ k: 'spotlight', id }),
    /** A webinar's viewer goes on stage, or back to watching. @param {string} id @param {boolean} on */
    toStage: async (id, on) => {
      await act({ k: 'roles', roles: { ...room().roles, [id]: on ? 'panelist' : 'attendee' } });
      if (on) await act({ k: 'host-cmd', target: id, cmd: 'lower-hand' });
      tree.retree();
      if (links.has(id)) {
        dropLink(id, false);
        await offerTo(id);
      }
    },
    /** @param {Record<string, string[]> | null} rooms */
    breakout: (rooms) => act({ k: 'breakout', open: Boolean(rooms), rooms: rooms ?? {} }),
    /** @param {string} q @param {string[]} opts */
    poll: (q, opts) => act({ k: 'poll', id: randomHex(6), q: q.slice(0, 300), opts: opts.slice(0, 12), multi: false }),
    /** @param {string} id */
    closePoll: (id) => act({ k: 'poll-close', id }),
    /** @param {boolean} on */
    setWaitingRoom: (on) => set({ waitingRoom: on, room: { ...room(), waitingRoom: on } }),
  };

  /**
   * @param {string} chatId
   * @param {{title: string, at: number, minutes: number, passcode?: string}} plan
   */
  async function schedule(chatId, { title, at, minutes, passcode = '' }) {
    const m = randomHex(10);
    const pc = Boolean(passcode.trim());
    await deps.sendBody(chatId, {
      t: 'meet',
      v: MEET_V,
      at: Date.now(),
      k: 'sched',
      m,
      title,
      startAt: at,
      dur: minutes,
      ...(pc ? { pc: 1 } : {}),
    });
    const entry = {
      m,
      title: title.slice(0, 200),
      startAt: at,
      dur: minutes,
      pc,
      chatId,
      host: me(),
      ...(pc ? { passcode } : {}),
    };
    set({ scheduled: { ...state.scheduled, [m]: entry } });
    return entry;
  }

  return {
    start,
    join,
    schedule,
    leave,
    toggleMute,
    toggleCam,
    toggleShare,
    toggleHand,
    setBackground,
    onSignal,
    hostActions,
    /** @param {string} text */
    say: (text) => act({ k: 'say', text: text.slice(0, 4000) }),
    /** @param {string} id @param {number[]} ch */
    vote: (id, ch) => act({ k: 'vote', id, ch }),
    /** @param {string} emoji */
    react: (emoji) => act({ k: 'reaction', emoji }),
    toggleRecording: recording.toggleRecording,
    /** Draws on the own board first, then for everyone. @param {Record<string, any>} op without its stamp */
    draw: async (op) => {
      const stamped = { ...op, c: board.next() };
      board.apply(me(), stamped);
      set({ board: board.clock });
      await sendCtl({ k: 'wb', op: stamped });
    },
    board: () => board,
    /** Tells the group again that my meeting runs, for people who joined the group after it began. */
    announceAgain: () => {
      if (!state.room || state.host !== me()) return undefined;
      const r = room();
      return announce('start', { mode: r.mode, pv: MEET_V, ...(r.passcodeHash ? { pc: 1 } : {}) });
    },
    shutdown: () => leave(false),
    /** @param {'gallery' | 'speaker'} view */
    setView: (view) => set({ view }),
    /** @param {string | null} pin */
    setPin: (pin) => set({ pin }),
    clearToast: () => state.toast && set({ toast: null }),
    state: () => state,
    media,
    role: () => (state.room ? (room().roles[me()] ?? null) : null),
  };
}
