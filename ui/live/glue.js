// Runs a livestream's call session on this computer: its frames travel between participants inside the engine's
// peer sessions, call ids map to engine identities, and the engine's meeting media path is kept fed with the
// session's peers, publishers and keys, so that media never crosses the page.

import { fromB64, fromHex, toB64, toHex } from '../shared/call/bytes.js';
import { createIdentity, idFromSigPub } from '../shared/call/identity.js';
import { derive } from '../shared/call/keys.js';
import { F_CONTROL, F_MEDIA, parseWire, verifyEnvelope } from '../shared/call/wire.js';
import { senderMask } from '../shared/live/layers.js';
import { CallSession, realClock } from '../shared/live/session.js';

export { openChat, sealChat } from '../shared/live/chat.js';

export const LIVE_PREFIX = 'tavrin-live:';
export const SWARM_ABOVE = 2000;
const REBALANCE_MS = 5000;
const EDGE_FEED_MS = 2000;
const EDGE_FEED_PEERS = 64;
const SWARM_KEY_MS = 1000;
const SWARM_STATS_MS = 1000;
const VIDEO_CHECK_MS = 1000;
/** How often the engine's media peers are brought in line with the children a member took on without a plan. */
const PEERS_CHECK_MS = 500;
/** How long a viewer with a guest link waits for the guest session to open. */
const GUEST_WAIT_MS = 10_000;
/** The most viewers the seed takes as neighbours when the engine does not say how many it wants. */
const SEED_PEERS_MAX = 8;
/** Below this download rate an edge viewer asks for the low quality. */
const LOW_BELOW_KBPS = 3000;
/** The largest frame that "meet.send" takes. */
export const MEET_SEND_MAX = (1 << 20) - 64;

/** The stage invite, and the guest link after a "~" when there is one. @param {string} invite @param {string} [guest] */
export const liveLink = (invite, guest = '') => `${LIVE_PREFIX}${invite}${guest ? `~${guest}` : ''}`;

/** @param {string} text @returns {{invite: string, guest: string | null}} */
export function splitLiveLink(text) {
  const body = text.startsWith(LIVE_PREFIX) ? text.slice(LIVE_PREFIX.length) : text;
  const cut = body.indexOf('~');
  if (cut < 0) return { invite: body, guest: null };
  return { invite: body.slice(0, cut), guest: body.slice(cut + 1) || null };
}

/**
 * The call id that a self-certifying join request or probe proves of the engine that brought it here, or null.
 * Only this binds a call id to an engine identity from a frame. The signature proves who wrote it, not who sent
 * it: a join request is relayed by design, so only one that its writer addressed to me, or asked me to relay,
 * came from its writer's own engine.
 * @param {Uint8Array} frame @param {string} me my own call id
 */
export function callIdFromJoinFrame(frame, me) {
  try {
    if (frame[0] !== F_CONTROL) return null;
    const { env, e, sig } = parseWire(frame.subarray(1));
    if (env.b.k !== 'join-req' && env.b.k !== 'probe') return null;
    if ((env.via === undefined ? env.to : env.via) !== me) return null;
    const key = fromB64(env.b.sigPub);
    if (idFromSigPub(key) !== env.from || !verifyEnvelope(key, e, sig)) return null;
    return env.from;
  } catch {
    return null;
  }
}

/** A signing key as the engine writes it: 64 hex digits (base64 is taken too). @param {string} text */
const keyOf = (text) => (/^[0-9a-f]{64}$/i.test(text) ? fromHex(text) : fromB64(text));

/** The key the swarm seed seals with: drawn from the sender's base key, never the media plane's own key. */
export const swarmKey = (/** @type {Uint8Array} */ baseKey) => derive(baseKey, 'swarm');

/**
 * What the session needs of the media tap: the sender's end on the media path, and the two ends of the swarm.
 * @typedef {{mediaTap: {available: () => boolean, start: (port: number, payload?: number, mask?: number,
 *   front?: boolean) => boolean, stop: () => void, videoPaused: (paused: boolean) => void,
 *   listen?: (port: number) => Promise<boolean>}, swarm: {seed: (port: number) => unknown,
 *   view: (port: number) => unknown}}} Tap
 */

/**
 * @param {{request: (method: string, params?: object) => Promise<any>, clock?: typeof realClock, tap?: Tap | null,
 *   Edge?: any, overflowAt?: number, swarmAbove?: number}} deps `Edge` opens the engine's edge node (`NativeEdge`);
 *   `overflowAt` is the core's size at which a host sends joiners to the edge tier or the swarm (the session's own
 *   when not given); above `swarmAbove` viewers an overflow viewer takes the swarm
 */
export function createLiveGlue({
  request,
  clock = realClock,
  tap = null,
  Edge = null,
  overflowAt = undefined,
  swarmAbove = SWARM_ABOVE,
}) {
  /** @type {Map<string, string>} */
  const engineOf = new Map();
  /** @type {Map<string, string>} */
  const callOf = new Map();
  /** @type {Map<string, Set<(event: any) => void>>} */
  const listeners = new Map();
  /** @type {any} */
  let active = null;

  const learnPeer = (/** @type {string} */ callId, /** @type {string} */ engineId) => {
    if (callOf.has(engineId) && callOf.get(engineId) !== callId) return;
    engineOf.set(callId, engineId);
    callOf.set(engineId, callId);
  };
  const engineIdOf = (/** @type {string} */ callId) => engineOf.get(callId);
  /** Runs `action` every `ms` while `state` is the active session. @param {any} state */
  const every = (state, /** @type {number} */ ms, /** @type {() => void} */ action) => {
    const turn = () => {
      if (active !== state) return;
      action();
      clock.setTimeout(turn, ms);
    };
    clock.setTimeout(turn, ms);
  };
  const quiet = (/** @type {string} */ method, /** @type {object} */ params) =>
    request(method, params).catch(() => null);

  /** A link to one remote participant through the engine. @param {string} callId @param {string} engineId */
  function engineLink(callId, engineId) {
    /** @type {any} */
    const link = {
      peer: callId,
      open: true,
      send(/** @type {Uint8Array} */ bytes) {
        // A frame the engine would refuse is refused here, where the sender still learns of it.
        if (!link.open || bytes.length > MEET_SEND_MAX) return false;
        const reliable = bytes[0] !== F_MEDIA;
        request('meet.send', { peer: engineId, data: toB64(bytes), reliable })
          .then((answer) => {
            if (answer?.ok === false) void quiet('meet.connect', { peer: engineId });
          })
          .catch(() => {});
        return true;
      },
      close() {
        if (!link.open) return;
        link.open = false;
        link.closed?.();
      },
    };
    return link;
  }

  function emit(/** @type {string} */ type, /** @type {any} */ event) {
    for (const listener of listeners.get(type) ?? []) listener(event);
  }

  function on(/** @type {string} */ type, /** @type {(event: any) => void} */ listener) {
    if (!listeners.has(type)) listeners.set(type, new Set());
    listeners.get(type)?.add(listener);
    return () => listeners.get(type)?.delete(listener);
  }

  /** Keeps the engine's media path in step with the session: its peers, its publishers and its keys. */
  function mediaUpkeep(/** @type {any} */ state) {
    const { session } = state;
    let peersQueued = false;
    let lastPeers = '';
    let lastCard = '';
    let lastKeys = '';
    const peers = () => {
      if (peersQueued || !state.plane) return;
      peersQueued = true;
      queueMicrotask(() => {
        peersQueued = false;
        const list = [];
        for (const peer of session.mediaPeers()) {
          const id = engineOf.get(peer.id);
          if (!id) continue;
          list.push({
            id,
            maxLayer: Math.max(0, peer.maxLayer),
            audio: peer.audio,
            ...(peer.maxLayer < 0 ? { tiles: [] } : {}),
          });
        }
        const text = JSON.stringify(list);
        if (text === lastPeers) return;
        lastPeers = text;
        // A list the engine did not take is given again at the next look.
        void quiet('meet.media.peers', { peers: list }).then((answer) => {
          if (answer === null && lastPeers === text) lastPeers = '';
        });
      });
    };
    const card = () => {
      if (!state.plane || !session.roster) return;
      const source =
        session.roster.mode === 'webinar' && session.stage
          ? JSON.parse(session.stage.c).p
          : session.roster.members.map((/** @type {any} */ m) => [m.id, m.index, m.sigPub]);
      const pubs = source
        .filter((/** @type {any[]} */ [id]) => engineOf.has(id))
        .map((/** @type {any[]} */ [id, index, key]) => [
          String(engineOf.get(id)).slice(0, 16),
          index,
          toHex(fromB64(key)),
        ]);
      const text = JSON.stringify(pubs);
      if (text === lastCard) return;
      lastCard = text;
      void quiet('meet.media.card', { pubs });
    };
    const keys = () => {
      const media = state.plane ? session.mediaKeys() : null;
      if (!media) return;
      const mark = `${media.epoch}/${media.rx.length}`;
      if (mark === lastKeys) return;
      lastKeys = mark;
      void quiet('meet.media.key', { baseKey: toHex(media.tx.baseKey), kid: media.tx.kid, sigSeed: state.seed });
      card();
      const list = media.rx
        .filter((/** @type {any} */ one) => engineOf.has(one.id))
        .map((/** @type {any} */ one) => ({
          origin: String(engineOf.get(one.id)).slice(0, 16),
          baseKey: toHex(one.baseKey),
          kid: one.kid,
        }));
      void quiet('meet.media.keys', { keys: list });
    };
    return { peers, card, keys };
  }

  /**
   * @param {{meetingId: string, hostSigPub?: Uint8Array, role?: string, device?: any, name: string,
   *   bootstrap?: string, host?: boolean, mode?: string, seed?: string, hostEngine?: string, audience?: number,
   *   onEvent?: (event: any) => void}} options
   */
  async function joinMeeting(options) {
    if (active) leave();
    const device = options.device ?? {};
    const answer = await request('meet.join', {
      meetingId: options.meetingId,
      role: options.role ?? 'auto',
      ...device,
    });
    const seed = options.seed ?? answer.seed;
    const identity = createIdentity(fromHex(seed));
    const metrics = {
      uploadKbps: device.uploadKbps ?? 0,
      downloadKbps: device.downloadKbps ?? 0,
      charging: device.charging === true,
      battery: device.battery ?? 0,
      cpuFree: device.desktop ? 0.6 : 0.4,
      nat: 'cone',
      rttMs: 80,
      desktop: device.desktop === true,
      metered: answer.metrics?.metered === true,
      relayOff: answer.metrics?.relayOff === true,
    };
    const plane = await request('meet.media.open', {}).catch(() => null);
    // Everyone receives on the media path, not only publishers: the bridge opens on joining, with its hello.
    if (plane?.port) void tap?.mediaTap.listen?.(plane.port);
    /** @type {any} */
    const state = { session: null, seed, plane, links: new Map(), hostSigPub: options.hostSigPub, host: options.host };
    /** @type {ReturnType<typeof mediaUpkeep> | null} */
    let upkeep = null;
    const onEvent = (/** @type {any} */ event) => {
      if (upkeep) {
        if (['plan', 'failover', 'admitted', 'roster'].includes(event.type)) upkeep.peers();
        if (['epoch', 'roster', 'admitted'].includes(event.type)) upkeep.keys();
        if (event.type === 'roster') upkeep.card();
      }
      if (event.type === 'overflow') {
        const audience = event.audience ?? options.audience ?? 0;
        void watchOverflow(state, { ...options, audience }, metrics, event.entries ?? []);
      }
      if (event.type === 'viewer' && options.host && typeof event.id === 'string')
        sendToSwarm(state, options, event.id, event.audience);
      if (options.host && (event.type === 'roster' || event.type === 'epoch')) dropBanned(state, options, event.type);
      if (event.type === 'admitted' && state.session?.roster?.mode === 'webinar') coreHub(state, options, metrics);
      options.onEvent?.(event);
    };
    const session = new CallSession({
      identity,
      name: options.name,
      meetingId: options.meetingId,
      inviteKey: options.hostSigPub ?? identity.sigPub,
      metrics,
      clock,
      nativeMedia: Boolean(plane),
      connect: (peer) => {
        const engineId = engineOf.get(peer);
        if (!engineId) {
          const dead = engineLink(peer, '');
          queueMicrotask(() => dead.close());
          return dead;
        }
        const link = engineLink(peer, engineId);
        state.links.set(peer, link);
        void quiet('meet.connect', { peer: engineId });
        return link;
      },
      onEvent,
      ...(options.host
        ? {
            host: {
              autoAdmit: true,
              mode: options.mode ?? 'webinar',
              rebalanceMs: REBALANCE_MS,
              ...(overflowAt ? { overflowAt } : {}),
            },
          }
        : {}),
    });
    state.session = session;
    upkeep = mediaUpkeep(state);
    active = state;
    // An orphan that attaches here, or a child that moves away, comes with no session event: whoever this member
    // forwards to must still be on its engine's list.
    every(state, PEERS_CHECK_MS, () => upkeep?.peers());
    if (options.host) {
      session.startAsHost(options.mode ?? 'webinar');
      if ((options.mode ?? 'webinar') === 'webinar') coreHub(state, options, metrics);
    } else {
      const hostId = options.hostSigPub ? idFromSigPub(options.hostSigPub) : identity.id;
      if (options.hostEngine && !engineOf.has(hostId)) learnPeer(hostId, options.hostEngine);
      session.join(options.bootstrap ?? hostId);
    }
    const handle = {
      session,
      callId: identity.id,
      role: answer.role,
      mediaPort: plane?.port ?? 0,
      /** What this screen wants to see, told to whoever forwards to me. @param {{main: number, tileLayer: number, tiles: number}} wish */
      subscribe: (wish) => session.subscribe(wish),
      stage: async (/** @type {string} */ callId, /** @type {boolean} */ onStage) => {
        const result = await request('live.stage', { meetingId: options.meetingId, member: callId, on: onStage });
        if (result?.ok) session.hostCmd(callId, onStage ? 'promote' : 'demote');
        return { ok: result?.ok === true };
      },
      publish: (/** @type {boolean} */ on, video = true) => publish(state, metrics, on, video),
      leave,
      edge: state.edge ?? null,
      swarm: state.swarm ?? null,
    };
    state.handle = handle;
    return handle;
  }

  /**
   * Sends my pictures and sound on the media path, or stops. Refused without the media path, without a tap that
   * can encode, and when the session does not let me publish.
   * @param {any} state @param {any} metrics @param {boolean} on @param {boolean} video
   */
  function publish(state, metrics, on, video) {
    if (!tap) return false;
    if (!on) {
      state.publishing = false;
      tap.mediaTap.stop();
      return true;
    }
    if (!state.plane?.port || !tap.mediaTap.available() || !state.session.canPublish()) return false;
    const mask = video ? senderMask(metrics.uploadKbps) : 0;
    if (!tap.mediaTap.start(state.plane.port, state.plane.maxPayload, mask, false)) return false;
    tap.mediaTap.videoPaused(false);
    // One check per session, however often publishing goes off and on.
    if (video && !state.videoCheck) {
      state.videoCheck = true;
      every(state, VIDEO_CHECK_MS, () => {
        if (state.publishing) tap.mediaTap.videoPaused(!state.session.shouldSendVideo());
      });
    }
    state.publishing = true;
    return true;
  }

  /**
   * A core member of a livestream relays to the edge tier; the host also seeds the swarm. Once per session.
   * @param {any} state @param {any} options @param {any} metrics
   */
  function coreHub(state, options, metrics) {
    if (state.hub || !state.plane || active !== state) return;
    state.hub = true;
    if (Edge) {
      const { session } = state;
      const hostSigPub = state.hostSigPub ?? session.o.inviteKey;
      const edge = new Edge(request, {
        meetingId: options.meetingId,
        inviteHostSigPub: toHex(hostSigPub),
        inviteHostId: options.hostEngine ?? '',
        identityId: session.me.id,
        uploadKbps: metrics.uploadKbps,
        metered: metrics.metered,
        superRelay: metrics.desktop,
        core: true,
        uploadShare: options.host ? 0.3 : 0.5,
      });
      state.edge = edge;
      if (state.handle) state.handle.edge = edge;
      const feed = () => {
        if (!session.stage) return;
        const peers = session
          .memberIds()
          .map((/** @type {string} */ id) => engineOf.get(id))
          .filter(Boolean)
          .slice(0, EDGE_FEED_PEERS);
        edge.source(session.stage, session.stageChain(), session.viewerKeys(), peers).catch(() => {});
      };
      feed();
      every(state, EDGE_FEED_MS, feed);
    }
    if (options.host) void openSeed(state, options, metrics);
  }

  /**
   * A viewer the stage's tree has no room for watches through the edge tier, or above `swarmAbove` viewers through
   * the segment swarm. Once per session.
   * @param {any} state @param {any} options @param {any} metrics @param {string[]} entries relay call ids
   */
  async function watchOverflow(state, options, metrics, entries) {
    if (state.overflow || active !== state) return;
    state.overflow = true;
    const engines = entries.map((id) => engineOf.get(id)).filter((id) => typeof id === 'string');
    const audience = options.audience ?? 0;
    const hostSigPub = toHex(state.hostSigPub ?? state.session.o.inviteKey);
    if (audience <= swarmAbove) {
      if (!Edge) return;
      const edge = new Edge(request, {
        meetingId: options.meetingId,
        inviteHostSigPub: hostSigPub,
        inviteHostId: options.hostEngine ?? '',
        uploadKbps: metrics.uploadKbps,
        metered: metrics.metered,
        low: metrics.downloadKbps < LOW_BELOW_KBPS,
      });
      state.edge = edge;
      if (state.handle) state.handle.edge = edge;
      edge.join(engines).catch(() => {});
      return;
    }
    const swarm = { open: false, stats: null, port: 0 };
    state.swarm = swarm;
    if (state.handle) state.handle.swarm = swarm;
    try {
      const opened = await request('live.swarm.open', {
        meetingId: options.meetingId,
        role: 'peer',
        hostSigPub,
        metered: metrics.metered,
        desktop: metrics.desktop,
        uploadKbps: metrics.uploadKbps,
        downKbps: metrics.downloadKbps,
        audience,
        relaySetting: options.device?.relaySetting !== false,
      });
      swarm.open = true;
      swarm.port = opened?.port ?? 0;
      await request('live.swarm.peers', {
        meetingId: options.meetingId,
        add: engines.map((id) => ({ id, rttMs: 80, relays: true, seed: true })),
      });
      if (swarm.port) void tap?.swarm.view(swarm.port);
    } catch {
      swarm.open = false;
      return;
    }
    every(state, SWARM_STATS_MS, () => {
      request('live.swarm.stats', { meetingId: options.meetingId }).then(
        (stats) => (swarm.stats = stats),
        () => {},
      );
    });
  }

  /** The host seeds the segment swarm under a key of its own and hands the engine each new epoch's key. */
  async function openSeed(/** @type {any} */ state, /** @type {any} */ options, /** @type {any} */ metrics) {
    const { session } = state;
    const sealing = () => {
      const media = session.mediaKeys();
      return media && { baseKey: toHex(swarmKey(media.tx.baseKey)), kid: media.tx.kid, epoch: media.epoch };
    };
    const first = sealing();
    if (!first) return;
    const seed = await quiet('live.swarm.open', {
      meetingId: options.meetingId,
      role: 'seed',
      callSeed: state.seed,
      hostSigPub: toHex(session.o.inviteKey),
      ...first,
      metered: metrics.metered,
      desktop: metrics.desktop,
      uploadKbps: metrics.uploadKbps,
      downKbps: metrics.downloadKbps,
      audience: SWARM_ABOVE,
    });
    if (!seed?.port || active !== state) return;
    /** @type {any} */
    const swarm = { open: true, port: seed.port, epoch: first.epoch, stats: null, wanted: seed.neighbours ?? 0 };
    /** Hands the engine the key of a new epoch; false when the epoch has not moved. */
    swarm.rotate = () => {
      const next = sealing();
      if (!next || next.epoch === swarm.epoch) return false;
      swarm.epoch = next.epoch;
      void seedAsk(swarm, 'live.swarm.key', { meetingId: options.meetingId, ...next }, true);
      return true;
    };
    state.swarm = swarm;
    if (state.handle) state.handle.swarm = swarm;
    void tap?.swarm.seed(seed.port);
    every(state, SWARM_KEY_MS, swarm.rotate);
  }

  /**
   * A request to the seed. Requests may overtake each other on their way to the engine, so one that `waits` goes
   * only once every earlier one is answered: a viewer is dropped after it was added, and a new key goes out after
   * the viewers it must not reach are gone.
   * @param {any} swarm @param {string} method @param {object} params
   */
  function seedAsk(swarm, method, params, waits = false) {
    const asked = waits && swarm.asked ? swarm.asked.then(() => quiet(method, params)) : quiet(method, params);
    swarm.asked = Promise.all([swarm.asked, asked]).then(() => {});
    return asked;
  }

  /**
   * A viewer banned from the livestream leaves the seed's neighbours, so it is handed no further key, and makes
   * room for another. The swarm key then moves on with the session's next epoch at once rather than at the next
   * look: the seed serves anyone who asks, and until then the old key, which the banned one may hold, still opens
   * what it seals.
   * @param {any} state @param {any} options @param {string} why the session event
   */
  function dropBanned(state, options, why) {
    const swarm = state.swarm;
    if (!swarm?.open || !swarm.rotate) return;
    const ban = state.session.roster?.mod?.ban ?? [];
    const known = swarm.banned ?? new Set();
    const fresh = ban.filter((/** @type {string} */ id) => !known.has(id));
    swarm.banned = new Set(ban);
    // Every epoch up to the present one may be known to someone just banned.
    if (fresh.length) swarm.rekeyAbove = state.session.epoch;
    const drop = [];
    for (const callId of fresh) {
      const engineId = engineOf.get(callId);
      if (engineId && swarm.fed?.delete(engineId)) drop.push(engineId);
    }
    if (drop.length) void seedAsk(swarm, 'live.swarm.peers', { meetingId: options.meetingId, drop }, true);
    if (why === 'epoch' && state.session.epoch > (swarm.rekeyAbove ?? Infinity) && swarm.rotate()) {
      swarm.rekeyAbove = undefined;
    }
  }

  /**
   * The host sends a viewer beyond the core to the swarm when the audience is above `swarmAbove`: the seed takes it
   * as a neighbour, by engine identity, so that the viewer hears of segments at all. The audience is the one the
   * session told the viewer with its refusal, so that both pick the same tier; without one, the core and every
   * viewer sent beyond it so far. Each viewer counts once; the seed takes as many as it wants and no more.
   * @param {any} state @param {any} options @param {string} callId @param {number} [told]
   */
  function sendToSwarm(state, options, callId, told) {
    state.beyond ??= new Set();
    state.beyond.add(callId);
    const members = state.session.roster?.members.length ?? 1;
    const audience = Number.isSafeInteger(told) ? /** @type {number} */ (told) : members - 1 + state.beyond.size;
    const engineId = engineOf.get(callId);
    const swarm = state.swarm;
    if (!engineId || !swarm?.open || audience <= swarmAbove) return;
    swarm.fed ??= new Set();
    if (swarm.fed.has(engineId) || swarm.fed.size >= (swarm.wanted || SEED_PEERS_MAX)) return;
    swarm.fed.add(engineId);
    void seedAsk(swarm, 'live.swarm.peers', {
      meetingId: options.meetingId,
      add: [{ id: engineId, rttMs: 80, relays: true, seed: false }],
    });
  }

  /** A frame that the engine carried here from another participant. @param {{peer: string, data: string}} event */
  function onMeetFrame({ peer, data }) {
    if (!active) return;
    let bytes;
    try {
      bytes = fromB64(data);
    } catch {
      return;
    }
    if (!callOf.has(peer)) {
      const proven = callIdFromJoinFrame(bytes, active.session.me.id);
      if (proven && !engineOf.has(proven)) learnPeer(proven, peer);
    }
    const callId = callOf.get(peer);
    if (!callId) return;
    let link = active.links.get(callId);
    if (!link || !link.open) {
      link = engineLink(callId, peer);
      active.links.set(callId, link);
      active.session.addLink(link);
    }
    link.receive?.(bytes);
  }

  /** An event of the engine's edge node, for the session's edge viewer or core hub. @param {any} event */
  function onEdgeEvent(event) {
    active?.edge?.onEngineEvent(event);
  }

  function leave() {
    const state = active;
    if (!state) return;
    active = null;
    state.stopGuests?.();
    if (tap) tap.mediaTap.stop();
    state.session.leave();
    if (state.plane) void quiet('meet.media.close', {});
    if (state.swarm?.open) {
      void quiet('live.swarm.close', { meetingId: state.session.o.meetingId });
      if (tap) {
        void tap.swarm.seed(0);
        void tap.swarm.view(0);
      }
    }
    state.edge?.leave().catch(() => {});
  }

  /** @param {string} title @param {any} device @param {string} name @param {(event: any) => void} [onEvent] */
  async function startLivestream(title, device, name, onEvent) {
    const live = await request('live.start', { title });
    const handle = await joinMeeting({
      meetingId: live.meetingId,
      hostSigPub: keyOf(live.callSigPub),
      role: 'forwarder',
      device,
      name,
      host: true,
      mode: 'webinar',
      seed: live.seed,
      onEvent,
    });
    const guest = await request('invite.create', { kind: 'live', target: live.meetingId, maxUses: 0 }).catch(
      () => null,
    );
    const stop = on('guestSession', ({ identity }) => void quiet('meet.connect', { peer: identity }));
    if (active)
      Object.assign(active, { stopGuests: stop, stream: { meetingId: live.meetingId, guest: guest?.link ?? '' } });
    return { invite: liveLink(live.invite, guest?.link ?? ''), handle };
  }

  /**
   * The share link of my running livestream under another title. It leads to the same stream, as the old one
   * still does; only those who open the new link see the new title.
   * @param {string} title
   */
  async function retitle(title) {
    const stream = active?.stream;
    if (!stream) throw new Error('not hosting a livestream');
    const live = await request('live.start', { title, meetingId: stream.meetingId });
    return liveLink(live.invite, stream.guest);
  }

  /** @param {string} link @param {any} device @param {string} name @param {(event: any) => void} [onEvent] */
  async function joinLivestream(link, device, name, onEvent) {
    const { invite, guest } = splitLiveLink(link);
    if (guest) {
      /** @type {(arrived: boolean) => void} */
      let settle = () => {};
      const arrived = new Promise((resolve) => {
        const stop = on('guestSession', () => settle(true));
        const timer = clock.setTimeout(() => settle(false), GUEST_WAIT_MS);
        settle = (/** @type {boolean} */ value) => {
          stop();
          clock.clearTimeout(timer);
          resolve(value);
        };
      });
      // A refused guest link (already a contact, or an older engine) opens no guest session: nothing to wait for.
      const asked = await request('live.join', { link: guest }).then(
        () => true,
        () => false,
      );
      if (!asked) settle(false);
      await arrived;
    }
    const joined = await request('live.join', { invite });
    const handle = await joinMeeting({
      meetingId: joined.meetingId,
      hostSigPub: keyOf(joined.callSigPub),
      role: 'auto',
      device,
      name,
      mode: 'webinar',
      seed: joined.seed,
      hostEngine: joined.host,
      onEvent,
    });
    return Object.assign(handle, { title: typeof joined.title === 'string' ? joined.title : '' });
  }

  return {
    joinMeeting,
    startLivestream,
    retitle,
    joinLivestream,
    onMeetFrame,
    onEdgeEvent,
    learnPeer,
    engineIdOf,
    leave,
    on,
    emit,
    active: () => active,
  };
}
