// Group meetings: a full mesh of WebRTC links, each set up like a one-to-one call through the engine's relay for
// that person. Signalling rides in "meet" bodies of the group chat; the shared control plane rides inside them.
// This controller holds the meeting's state, its signalling and its room; the links, my own media, the host's
// actions, the relay tree, security, recording, sound levels, the room's effects, the bodies from the others and
// the group's banners stand in the meet*.js files beside it.

import { Board } from '../shared/call/board.js';
import { applyCtl, canSend, hostLost, isHostish, newRoom, nextHost, handoverMsg } from '../shared/call/control.js';
import { startBanner } from '../shared/call/meetHost.js';
import { tr } from '../core/i18n.js';
import { ctlRoute, passcodeHash } from '../shared/call/passcode.js';
import { randomHex } from '../shared/values.js';
import { createMeetBanners } from './meetBanners.js';
import { createMeetBodies } from './meetBodies.js';
import { createMeetEffects } from './meetEffects.js';
import { createHostActions } from './meetHostActions.js';
import { createLevels } from './meetLevels.js';
import { createMeetLinks } from './meetLinks.js';
import { createOwnMedia } from './meetOwnMedia.js';
import { createMeetRecording } from './meetRecording.js';
import { createMeetSecurity } from './meetSecurity.js';
import {
  HOST_BEAT_MS,
  HOST_SILENCE_MS,
  KNOCK_REPEAT_MS,
  LEVEL_MS,
  MEET_V,
  READMIT_MS,
  SCHEDULED_MAX,
  WAIT_LONG_MS,
  emptyState,
} from './meetState.js';
import { createRelayTree } from './meetTree.js';

export { MEET_V, HOST_SILENCE_MS, HOST_BEAT_MS, KNOCK_REPEAT_MS, READMIT_MS, LEVEL_MS, WAIT_LONG_MS, SCHEDULED_MAX };

const MEETING_ID = /^[0-9a-f]{20}$/;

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

/**
 * The group chat that a "meet" body belongs to, or null to drop it. A body sent over a one-to-one chat names its
 * group in "g": that counts only from the contact of that chat, for a group of mine that has the sender as a member.
 * @param {string} conv the chat it came in
 * @param {string} from
 * @param {Record<string, any>} body
 * @param {{groups: {id: string, members: string[], left?: boolean}[], contactChat: (identity: string) => string | null}} known
 *   my groups; the one-to-one chat with a contact (not a request, not blocked)
 * @returns {string | null}
 */
export function signalChat(conv, from, body, { groups, contactChat }) {
  const { g } = body;
  if (g === undefined || g === conv) return conv;
  if (typeof g !== 'string' || contactChat(from) !== conv) return null;
  return groups.some((one) => one.id === g && !one.left && one.members.includes(from)) ? g : null;
}

/** @param {MeetDeps} deps */
export function createMeetings(deps) {
  let state = emptyState();
  /** @type {Map<string, RTCPeerConnection>} */
  const links = new Map();
  /** @type {Map<string, MediaStream>} each person's received media, also when a relay passed it on */
  const streams = new Map();
  /** @type {Map<string, string>} the link that brings each person's media */
  const via = new Map();
  let typedPasscode = '';
  /** Wrong passcodes I typed, by meeting: past a few the host stops asking, and lets me wait instead. */
  const wrongPasscodes = new Map();
  let hostHeardAt = 0;
  /** @type {Set<string>} people who sent a plain join and wait for admission */
  const waitingJoins = new Set();
  /** @type {Map<string, {sdp: string}>} offers from people not admitted yet, or in no breakout room while I am in one */
  const heldOffers = new Map();
  /** @type {Set<string>} people in another breakout room whose offer I dropped: I offer to them once we share a room */
  const owedOffers = new Set();
  /** @type {Map<string, number>} */
  const lastKnock = new Map();
  /** @type {Map<string, number>} when I last let in again someone already in, by id */
  const readmitted = new Map();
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
  const media = () => ({ local: own.shown(), screen: own.screen(), streams: new Map(streams) });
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

  /** @param {string} id */
  const offerTo = (id) => mesh.offerTo(id);
  /** @param {string} id @param {boolean} [forget] */
  const dropLink = (id, forget = true) => mesh.dropLink(id, forget);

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
    relayCap: () => deps.relayCap(),
  });
  const webinar = tree.webinar;
  const levels = createLevels({ state: () => state, set, me, audio: () => (audio ??= new AudioContext()) });
  const security = createMeetSecurity({ state: () => state, set, me, links, announce, deps });
  const recording = createMeetRecording({
    state: () => state,
    set,
    room,
    me,
    local: () => own.local(),
    streams,
    audio: () => (audio ??= new AudioContext()),
    openAudio: () => audio,
    sendCtl,
    sendCtlQuiet,
  });
  const own = createOwnMedia({ state: () => state, set, room, me, links, levels, announce, sendCtlQuiet, deps });

  // ---- people and links --------------------------------------------------------------------------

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

  const onStage = (/** @type {string} */ id) => state.room !== null && canSend(room(), id);
  /** The breakout room someone was dealt into, while rooms are open. @param {string} id */
  const roomOf = (id) => {
    const { breakout } = room();
    return breakout.open ? Object.entries(breakout.rooms).find(([, ids]) => ids.includes(id))?.[0] : undefined;
  };
  const sameRoomAs = (/** @type {string} */ id) => !room().breakout.open || roomOf(id) === roomOf(me());

  const mesh = createMeetLinks({
    state: () => state,
    set,
    room,
    me,
    inMeeting,
    links,
    streams,
    via,
    heldOffers,
    outgoing: () => own.outgoing(),
    onStage,
    markPeer,
    connected: (id) => {
      if (id === state.host) hostHeardAt = Date.now();
    },
    sendMeet,
    tree,
    levels,
    security,
    recording,
    deps,
  });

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
      if (state.room && state.host === me()) void sendCtlQuiet({ k: 'state', s: own.ownFlags() });
    }, HOST_BEAT_MS);
  }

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
      if (banner) {
        const moved = { ...banner, host: room().host, heard: Date.now(), gone: false };
        set({ live: { ...state.live, [state.chatId]: moved } });
      }
    }
    if (state.room && state.host === me()) void signHandover();
  }

  /**
   * Offers wait while their sender is not admitted, or sits in another breakout room: a room holds only those dealt
   * into it. Answers those that may be taken now.
   */
  async function answerHeld() {
    for (const [id, offer] of [...heldOffers])
      if (Object.hasOwn(room().roles, id) && sameRoomAs(id)) await mesh.handleOffer(id, offer.sdp);
  }

  /**
   * Someone let in while breakout rooms are open would be in none of them: the host deals them into the room with
   * the fewest people. @param {string} id
   */
  async function dealIntoRoom(id) {
    const { breakout } = room();
    if (room().host !== me() || !breakout.open || id === me()) return;
    const names = Object.keys(breakout.rooms);
    if (!names.length || names.some((name) => breakout.rooms[name].includes(id))) return;
    const [fewest] = names.sort(
      (a, b) => breakout.rooms[a].length - breakout.rooms[b].length || a.localeCompare(b, 'en', { numeric: true }),
    );
    await act({ k: 'breakout', open: true, rooms: { ...breakout.rooms, [fewest]: [...breakout.rooms[fewest], id] } });
  }

  /** People who joined and are now admitted get an offer when I am on stage. @param {string} id */
  async function afterAdmission(id) {
    if (!waitingJoins.has(id) && !Object.hasOwn(room().roles, id)) return;
    waitingJoins.delete(id);
    await dealIntoRoom(id);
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

  // ---- operations --------------------------------------------------------------------------------

  /**
   * @param {string} chatId
   * @param {{mode?: 'meeting' | 'webinar', video?: boolean, passcode?: string, waitingRoom?: boolean, meetingId?: string}} options
   */
  async function start(chatId, { mode = 'meeting', video = true, passcode = '', waitingRoom = false, meetingId } = {}) {
    if (inMeeting()) return state.chatId === chatId;
    const opening = own.openLocal(video);
    try {
      await security.makeCertificate();
      const id = meetingId && MEETING_ID.test(meetingId) ? meetingId : randomHex(10);
      // A meeting I scheduled uses the slow hash it was planned with, or does not start.
      const planned = state.scheduled[id]?.host === me() ? state.scheduled[id].kdf : undefined;
      let hash = null;
      let kdf = /** @type {1 | 2} */ (planned === 1 ? 1 : 2);
      if (passcode.trim()) {
        hash = await security.hashPasscode(id, passcode, kdf).catch((/** @type {unknown} */ error) => {
          if (planned) throw error;
          return null;
        });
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
      const pcFields = hash ? { pc: 1, kdf } : {};
      const startBody = { m: id, mode, pv: MEET_V, ...pcFields };
      const banner = startBanner(state.live[chatId] ?? null, scheduledIn(chatId, id), me(), startBody, Date.now());
      set({ live: { ...state.live, [chatId]: banner } });
      await sendMeet('start', { mode, pv: MEET_V, ...pcFields });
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
      mode === 'meeting'
        ? await own.openLocal(video)
        : { mic: false, video: false, camOff: true, muted: true, notice: null };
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
    own.stop();
    clearInterval(beatTimer);
    clearInterval(levelTimer);
    clearTimeout(waitTimer);
    levels.clear();
    streams.clear();
    via.clear();
    waitingJoins.clear();
    heldOffers.clear();
    owedOffers.clear();
    lastKnock.clear();
    readmitted.clear();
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
    // The last one in ends the meeting on leaving: nobody is left to host it, and the group's banner must go.
    const last = room().admitted && Object.keys(room().roles).every((id) => id === me());
    if (!endForAll && !last) await sendCtlQuiet({ k: 'leave' });
    if ((endForAll && state.host === me()) || last) {
      await sendCtlQuiet({ k: 'end' });
      await announce('end', last ? { last: true } : {});
      const live = { ...state.live };
      delete live[chatId];
      set({ live });
    } else await announce('leave');
    cleanup();
    await finishing;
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
    if (body.k === 'sched') return banners.takeScheduled(chatId, from, mine, body);
    if (mine || !from) return;
    if (body.k === 'start') return banners.onStart(chatId, from, body);
    banners.noteHost(chatId, from, body);
    const inThis = body.m === state.meetingId && chatId === state.chatId && state.room !== null;
    if (body.k === 'end') {
      banners.ended(chatId, from, body, inThis);
      if (!inThis) return;
    }
    if (body.k === 'ho') {
      if (body.to === me() && body.m === state.meetingId && from === state.host && typeof body.sig === 'string') {
        handover = { m: body.m, prev: from, sig: body.sig };
      }
      return;
    }
    if (body.k === 'ctl' && body.b?.k === 'deny' && typeof body.to === 'string' && body.to !== me() && inThis)
      return hostActions.deniedBy(from, body.to);
    if (body.m !== state.meetingId || chatId !== state.chatId || (body.to !== undefined && body.to !== me())) return;
    if (from === state.host) hostHeardAt = Date.now();
    try {
      await onMeetingBody(from, body);
    } catch (error) {
      console.warn(error);
      markPeer(from, { state: 'failed' });
    }
  }

  const hostActions = createHostActions({
    set,
    room,
    me,
    links,
    act,
    sendCtl,
    settle,
    afterAdmission,
    offerTo,
    dropLink,
    tree,
  });
  const banners = createMeetBanners({
    state: () => state,
    set,
    room,
    me,
    heardAt: () => hostHeardAt,
    heardHost: () => {
      hostHeardAt = Date.now();
    },
    sendCtl,
    deps,
  });
  const { scheduledIn, myBanner, schedule } = banners;
  const { runEffect } = createMeetEffects({
    state: () => state,
    set,
    room,
    me,
    links,
    heldOffers,
    owedOffers,
    wrongPasscodes,
    typedPasscode: () => typedPasscode,
    handover: () => handover,
    waitTimer: () => waitTimer,
    heardHost: () => {
      hostHeardAt = Date.now();
    },
    sendCtl,
    sendMeet,
    announce,
    afterAdmission,
    answerHeld,
    sameRoomAs,
    markPeer,
    offerTo,
    dropLink,
    cleanup,
    own,
    security,
    tree,
    myBanner,
    deps,
  });
  const { onMeetingBody } = createMeetBodies({
    state: () => state,
    set,
    room,
    me,
    inMeeting,
    links,
    heldOffers,
    owedOffers,
    waitingJoins,
    lastKnock,
    readmitted,
    board: () => board,
    sendCtl,
    sendCtlQuiet,
    announce,
    settle,
    afterAdmission,
    answerHeld,
    onStage,
    roomOf,
    sameRoomAs,
    markPeer,
    offerTo,
    dropLink,
    cleanup,
    webinar,
    mesh,
    security,
    tree,
    hostActions,
    myBanner,
  });

  return {
    start,
    join,
    schedule,
    leave,
    toggleMute: own.toggleMute,
    toggleCam: own.toggleCam,
    toggleShare: own.toggleShare,
    toggleHand: own.toggleHand,
    setBackground: own.setBackground,
    onSignal,
    hostActions,
    /** @param {string} text */
    say: (text) => act({ k: 'say', text: text.slice(0, 4000) }),
    /** @param {string} id @param {number[]} ch */
    vote: (id, ch) => act({ k: 'vote', id, ch }),
    /** @param {string} emoji */
    react: (emoji) => act({ k: 'reaction', emoji }),
    toggleRecording: recording.toggleRecording,
    /** Whether a recording is being started: its notice going out, its save dialog open. */
    recordingStarts: recording.starting,
    /** Draws on the own board first, then for everyone. @param {Record<string, any>} op without its stamp */
    draw: async (op) => {
      const stamped = { ...op, c: board.next() };
      // A full board takes no more strokes here, and so none goes out.
      if (!board.apply(me(), stamped)) return;
      set({ board: board.clock });
      await sendCtl({ k: 'wb', op: stamped });
    },
    board: () => board,
    /** Tells the group again that my meeting runs, for people who joined the group after it began. */
    announceAgain: () => {
      if (!state.room || state.host !== me()) return undefined;
      const r = room();
      return announce('start', { mode: r.mode, pv: MEET_V, ...(r.passcodeHash ? { pc: 1, kdf: r.pcKdf ?? 1 } : {}) });
    },
    shutdown: () => leave(false),
    /** @param {'gallery' | 'speaker'} view */
    setView: (view) => set({ view }),
    /** @param {string | null} pin */
    setPin: (pin) => set({ pin }),
    clearToast: () => state.toast && set({ toast: null }),
    /** Puts the host's request to unmute away. */
    stayMuted: () => state.askUnmute && set({ askUnmute: false }),
    state: () => state,
    media,
    role: () => (state.room ? (room().roles[me()] ?? null) : null),
  };
}
