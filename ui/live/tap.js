// The media tap of a livestream: one for the whole page. It captures, encodes and cuts the sender's pictures and
// sound into the packets of the engine's loopback ports, and reassembles, decodes and draws what the engine
// delivers, one canvas per sender. The engine seals, signs and forwards; no media crosses the call session.
// Here stand what both sides share: the bridges to the engine's ports and what the page sees of the tap.

import { channel, invoke } from '../core/bridge.js';
import { Reassembler, Segmenter, maxPayload } from '../shared/live/framing.js';
import { createReceiving } from './receiving.js';
import { createSending } from './sending.js';
import { Bridge } from './udp.js';

/**
 * @typedef {object} TapWorld what the tap needs of the page; tests hand in their own
 * @property {typeof invoke} invoke
 * @property {typeof channel} channel
 * @property {() => number} now milliseconds
 * @property {any} media the web view's media classes and capture (globalThis in the page)
 * @property {string} workletUrl
 * @property {string} encoderUrl the video encoders' worker
 */

/** @typedef {ReturnType<typeof tapState>} TapState */

/** @returns {TapWorld} */
const pageWorld = () => ({
  invoke,
  channel,
  now: () => performance.now(),
  media: globalThis,
  workletUrl: new URL('live/capture.worklet.js', document.baseURI).href,
  encoderUrl: new URL('live/encoder.worker.js', document.baseURI).href,
});

/**
 * What the sending and the receiving side keep, and the page and the tests look at.
 * @param {(paused: boolean) => void} onPaused
 */
function tapState(onPaused) {
  let videoPaused = false;
  return {
    /** "camera" or "screen": the video kind on the wire. */
    source: 'camera',
    /** @type {'camera' | 'screen' | 'both' | 'audio' | 'none'} */
    onAir: 'none',
    /** @type {string | null} */
    notice: null,
    /** @type {HTMLVideoElement | null} */
    preview: null,
    /** @type {HTMLVideoElement | null} */
    pip: null,
    /** Muted sound is still encoded, so unmuting is instant, but not sent. */
    muted: false,
    /** The frame timer skips frames while this is set. */
    get videoPaused() {
      return videoPaused;
    },
    set videoPaused(paused) {
      videoPaused = Boolean(paused);
      onPaused(videoPaused);
    },
    stats: {
      sentPackets: 0,
      recvPackets: 0,
      videoFrames: 0,
      audioFrames: 0,
      decoded: 0,
      segmentsOut: 0,
      segmentsIn: 0,
    },
    maxPayload: maxPayload(undefined),
    seq: 0,
    frameIds: [0, 0, 0],
    /** The layers being encoded; their encoders and canvases live in the encoders' worker. @type {{layer: number,
     *   width: number, height: number}[]} */
    encoders: [],
    /** @type {any} */
    audioEncoder: null,
    /** @type {{context: AudioContext, node: AudioWorkletNode} | null} */
    captureGraph: null,
    /** @type {Segmenter | null} */
    segmenter: null,
    /** @type {Map<string, HTMLCanvasElement>} */
    canvases: new Map(),
    /** When each canvas last got a picture, so that the screen shows a sender's newest. @type {Map<string, number>} */
    drawnAt: new Map(),
    /** @type {Map<string, {decoder: VideoDecoder, layer: number, seenAt: number, waiting: number}>} */
    decoders: new Map(),
    /** @type {Map<string, {decoder: AudioDecoder, next: number, seenAt: number}>} */
    players: new Map(),
    /** @type {AudioContext | null} */
    playback: null,
    partial: new Reassembler(),
    bridges: {
      media: /** @type {Bridge | null} */ (null),
      seed: /** @type {Bridge | null} */ (null),
      view: /** @type {Bridge | null} */ (null),
    },
  };
}

/** @param {TapWorld} [given] */
export function createTap(given) {
  /** @type {TapWorld | null} */
  let cached = given ?? null;
  const world = () => (cached ??= pageWorld());
  const shell = {
    /** @type {typeof invoke} */
    invoke: (command, args, options) => world().invoke(command, args, options),
    channel: (/** @type {any} */ on) => world().channel(on),
  };
  const now = () => world().now();

  /** The port that the media bridge reaches, once it is open or opening. */
  let mediaPort = 0;
  /** @type {Promise<void> | null} */
  let mediaOpening = null;
  let lastSegmentOut = -1;

  const state = tapState((paused) => sending.pauseVideo(paused));
  const sending = createSending(state, { world, invoke: shell.invoke, listen });
  const receiving = createReceiving(state, { media: () => world().media, now });

  /**
   * Opens the media bridge, once, so that what other publishers send reaches this page even before (or without)
   * publishing. Its hello tells the engine where to deliver to a page that never sends.
   * @param {number} port
   */
  function listen(port) {
    if (!port) return Promise.resolve();
    if (mediaOpening && mediaPort === port) return mediaOpening;
    state.bridges.media?.close();
    const bridge = new Bridge(shell);
    state.bridges.media = bridge;
    mediaPort = port;
    mediaOpening = bridge.open(port, true, receiving.receiveMedia).then(
      () => {},
      (failure) => {
        if (state.bridges.media === bridge) [state.bridges.media, mediaPort, mediaOpening] = [null, 0, null];
        throw failure;
      },
    );
    return mediaOpening;
  }

  /** Opens the seed bridge with a fresh segmenter; 0 closes both. @param {number} port */
  function seedPort(port) {
    state.segmenter?.flush();
    state.segmenter = null;
    state.bridges.seed?.close();
    state.bridges.seed = null;
    if (!port) return Promise.resolve();
    const bridge = new Bridge(shell);
    state.bridges.seed = bridge;
    state.segmenter = new Segmenter((chunk) => {
      const segment = new DataView(chunk.buffer).getUint32(0);
      if (segment !== lastSegmentOut) state.stats.segmentsOut += 1;
      lastSegmentOut = segment;
      bridge.send(chunk);
    }, now);
    return bridge.open(port, false, () => {}).then(() => {});
  }

  /** Opens the view bridge; hello tells the engine where to deliver. 0 closes it. @param {number} port */
  function viewPort(port) {
    state.bridges.view?.close();
    state.bridges.view = null;
    receiving.forgetSwarm();
    if (!port) return Promise.resolve();
    const bridge = new Bridge(shell);
    state.bridges.view = bridge;
    return bridge.open(port, true, receiving.receiveSwarm).then(() => {});
  }

  function closeAll() {
    sending.stop();
    void seedPort(0);
    void viewPort(0);
    state.bridges.media?.close();
    [state.bridges.media, mediaPort, mediaOpening] = [null, 0, null];
    receiving.closeAll();
  }

  return Object.assign(state, {
    available: sending.available,
    start: sending.start,
    stop: sending.stop,
    listen,
    seedPort,
    viewPort,
    closeAll,
    useSources: sending.useSources,
    reclaim: sending.reclaim,
    swapVideo: sending.swapVideo,
    onTiles: receiving.onTiles,
    canvas: receiving.canvas,
    origins: receiving.origins,
    shown: receiving.shown,
  });
}

/** The page's one tap. */
export const tap = createTap();

/** What the livestream session asks of the tap. `listen` opens the media bridge to receive without publishing. */
export const mediaTap = {
  available: () => tap.available(),
  /** @param {number} port @param {number} [payload] @param {number} [mask] @param {boolean} [front] */
  start: (port, payload, mask, front) => tap.start(port, payload, mask, front),
  stop: () => tap.stop(),
  /** @param {boolean} paused */
  videoPaused: (paused) => {
    tap.videoPaused = paused;
  },
  /** @param {number} port @returns {Promise<boolean>} whether it opened */
  listen: (port) =>
    tap.listen(port).then(
      () => true,
      () => false,
    ),
};

/** The segment swarm's two ends: the host's seed and a viewer's view. */
export const swarm = {
  /** @param {number} port */
  seed: (port) => tap.seedPort(port),
  /** @param {number} port */
  view: (port) => tap.viewPort(port),
};
