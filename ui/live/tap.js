// The media tap of a livestream: one for the whole page. It captures, encodes and cuts the sender's pictures and
// sound into the packets of the engine's loopback ports, and reassembles, decodes and draws what the engine
// delivers, one canvas per sender. The engine seals, signs and forwards; no media crosses the call session.

import { channel, invoke } from '../core/bridge.js';
import {
  Reassembler,
  Segmenter,
  FLAG_CONFIG,
  FLAG_KEY,
  maxPayload,
  paceSegment,
  swarmFrames,
  videoChunks,
} from '../shared/live/framing.js';
import { LAYERS } from '../shared/live/layers.js';
import { audioPacket, audioSlot, layerVerdict, parseDelivered, shownPicture } from '../shared/live/picture.js';
import { AAC, AAC_CONFIG, ShellAacEncoder } from './aac.js';
import { Bridge } from './udp.js';

const VIDEO_CODEC = 'avc1.42E01F';
const FPS = 24;
const KEY_EVERY = 24;
const RATE = 48_000;
const BLOCK = 1024;
const BLOCK_US = Math.round((BLOCK * 1_000_000) / RATE);
const AUDIO_BITRATE = 32_000;
/** An encoder with more than this waiting is skipped: a dropped frame costs less than added delay. */
const MAX_QUEUE = 4;
/** A decoder with more pictures than this still to draw has fallen behind. */
const MAX_BEHIND = 6;
/** A capture that does not start playing by then must not hold up the start. */
const PLAY_WAIT_MS = 4000;

/** @typedef {{main?: MediaStream | null, pip?: MediaStream | null, mic?: MediaStream | null, source?: string,
 *   notice?: string | null}} Sources */

/**
 * @typedef {object} TapWorld what the tap needs of the page; tests hand in their own
 * @property {typeof invoke} invoke
 * @property {typeof channel} channel
 * @property {() => number} now milliseconds
 * @property {any} media the web view's media classes and capture (globalThis in the page)
 * @property {string} workletUrl
 * @property {string} encoderUrl the video encoders' worker
 */

/** @returns {TapWorld} */
const pageWorld = () => ({
  invoke,
  channel,
  now: () => performance.now(),
  media: globalThis,
  workletUrl: new URL('live/capture.worklet.js', document.baseURI).href,
  encoderUrl: new URL('live/encoder.worker.js', document.baseURI).href,
});

/** @param {MediaStream | null | undefined} stream */
const stopStream = (stream) => stream?.getTracks().forEach((track) => track.stop());
const hasVideo = (/** @type {MediaStream | null | undefined} */ stream) => Boolean(stream?.getVideoTracks().length);
const hasAudio = (/** @type {MediaStream | null | undefined} */ stream) => Boolean(stream?.getAudioTracks().length);

/** @param {number} ms */
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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
  const media = () => world().media;

  /** @type {Set<(origins: string[]) => void>} */
  const tileListeners = new Set();
  /** @type {Set<ReturnType<typeof setTimeout>>} */
  const paced = new Set();
  /** What one start holds; a later start or a stop lets go of it. @type {any} */
  let run = null;
  /** @type {Sources | null} */
  let handed = null;
  /** The port that the media bridge reaches, once it is open or opening. */
  let mediaPort = 0;
  /** @type {Promise<void> | null} */
  let mediaOpening = null;
  let timestamps = 0;
  let swarmSegment = -1;
  let swarmTop = -1;
  /** @type {Uint8Array[][]} */
  let swarmParts = [[], [], [], []];
  let lastSegmentOut = -1;
  let videoPaused = false;

  const tap = {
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
      run?.worker?.postMessage({ type: 'paused', paused: videoPaused });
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
    /** @type {Map<string, {decoder: AudioDecoder, next: number}>} */
    players: new Map(),
    /** @type {AudioContext | null} */
    playback: null,
    partial: new Reassembler(),
    bridges: {
      media: /** @type {Bridge | null} */ (null),
      seed: /** @type {Bridge | null} */ (null),
      view: /** @type {Bridge | null} */ (null),
    },

    /** Whether the web view can encode and decode video. */
    available: () => typeof media().VideoEncoder === 'function' && typeof media().VideoDecoder === 'function',
    start,
    stop,
    listen,
    seedPort,
    viewPort,
    closeAll,
    /** The captures that the screen made inside the user's click, for the next start. @param {Sources} sources */
    useSources: (sources) => {
      handed = sources;
    },
    /** Takes back captures that no start used. @returns {Sources | null} */
    reclaim: () => {
      const back = handed;
      handed = null;
      return back;
    },
    swapVideo,
    /** @param {(origins: string[]) => void} listener */
    onTiles: (listener) => {
      tileListeners.add(listener);
      return () => tileListeners.delete(listener);
    },
    /** @param {string} origin */
    canvas: (origin) => tap.canvases.get(origin) ?? null,
    origins: () => [...tap.canvases.keys()],
    /** Of a sender's camera and screen, the canvas that was drawn last. @param {string} origin */
    shown: (origin) => {
      const key = shownPicture(origin, tap.drawnAt);
      return key === null ? null : tap.canvas(key);
    },
  };

  const nextSeq = () => (tap.seq = (tap.seq + 1) >>> 0);

  /** @param {Uint8Array} packet */
  function sendMedia(packet) {
    if (!tap.bridges.media) return;
    tap.bridges.media.send(packet);
    tap.stats.sentPackets += 1;
  }

  /**
   * Opens the media bridge, once, so that what other publishers send reaches this page even before (or without)
   * publishing. Its hello tells the engine where to deliver to a page that never sends.
   * @param {number} port
   */
  function listen(port) {
    if (!port) return Promise.resolve();
    if (mediaOpening && mediaPort === port) return mediaOpening;
    tap.bridges.media?.close();
    const bridge = new Bridge(shell);
    tap.bridges.media = bridge;
    mediaPort = port;
    mediaOpening = bridge.open(port, true, receiveMedia).then(
      () => {},
      (failure) => {
        if (tap.bridges.media === bridge) [tap.bridges.media, mediaPort, mediaOpening] = [null, 0, null];
        throw failure;
      },
    );
    return mediaOpening;
  }

  /**
   * @param {number} port the meeting-media port
   * @param {number} [payload] the largest payload the engine takes
   * @param {number} [mask] the simulcast layers to send; 0 for sound alone
   * @param {boolean} [_front] which camera faces the user: this computer has one kind
   */
  function start(port, payload, mask = 7, _front = false) {
    if (!tap.available()) return false;
    stop();
    tap.maxPayload = maxPayload(payload);
    const own = { mask, worker: /** @type {Worker | null} */ (null), streams: /** @type {MediaStream[]} */ ([]) };
    run = own;
    (async () => {
      try {
        await listen(port);
        if (run === own) await capture(own);
      } catch {
        if (run === own) tap.notice = 'startFailed';
      }
    })();
    return true;
  }

  /** @param {any} own @returns {Promise<Sources>} */
  async function sourcesFor(own) {
    const given = handed;
    handed = null;
    if (given) return given;
    const devices = media().navigator.mediaDevices;
    const audio = { echoCancellation: true, noiseSuppression: true, sampleRate: RATE, channelCount: 1 };
    const video = own.mask ? { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: FPS } } : false;
    const ask = (/** @type {any} */ what) => devices.getUserMedia(what).catch(() => null);
    const both = video ? await ask({ audio, video }) : null;
    const mic = both ?? (await ask({ audio }));
    const camera = both ?? (video ? await ask({ video }) : null);
    return { main: hasVideo(camera) ? camera : null, mic: hasAudio(mic) ? mic : null, source: 'camera' };
  }

  /** @param {any} own */
  async function capture(own) {
    const sources = await sourcesFor(own);
    for (const stream of [sources.main, sources.pip, sources.mic]) if (stream) own.streams.push(stream);
    if (run !== own) return own.streams.forEach(stopStream);
    const screen = sources.source === 'screen' || sources.source === 'both';
    tap.source = screen ? 'screen' : 'camera';
    const mic = hasAudio(sources.mic) ? sources.mic : hasAudio(sources.main) ? sources.main : null;
    const wantVideo = own.mask !== 0 && hasVideo(sources.main);
    tap.onAir = /** @type {any} */ (wantVideo ? (sources.source ?? 'camera') : mic ? 'audio' : 'none');
    tap.notice = sources.notice ?? null;
    if (mic) await startAudio(own, mic).catch(() => (tap.notice ??= 'noMic'));
    if (run !== own || !wantVideo) return;
    try {
      await startVideo(own, /** @type {MediaStream} */ (sources.main), sources.pip ?? null);
    } catch {
      if (run !== own) return;
      tap.notice ??= 'audioOnly';
      tap.onAir = mic ? 'audio' : 'none';
    }
  }

  /** @param {any} own @param {MediaStream} mic */
  async function startAudio(own, mic) {
    const config = { codec: AAC, sampleRate: RATE, numberOfChannels: 1, bitrate: AUDIO_BITRATE };
    const Native = media().AudioEncoder;
    const native =
      typeof Native === 'function' && (await Native.isConfigSupported(config).catch(() => null))?.supported;
    if (run !== own) return;
    if (!native && !(await ShellAacEncoder.isConfigSupported(config)).supported) {
      tap.notice ??= 'noAudioEnc';
      return;
    }
    const init = {
      output: (/** @type {EncodedAudioChunk} */ chunk) => {
        if (run !== own || tap.muted) return;
        const frame = new Uint8Array(chunk.byteLength);
        chunk.copyTo(frame);
        tap.stats.audioFrames += 1;
        sendMedia(audioPacket(nextSeq(), frame));
        tap.segmenter?.frame('audio', 0, frame, false);
      },
      error: () => {
        if (run === own) tap.notice ??= 'noAudioEnc';
      },
    };
    const encoder = native ? new Native(init) : new ShellAacEncoder(init, shell.invoke);
    encoder.configure(config);
    tap.audioEncoder = encoder;
    const context = new (media().AudioContext)({ sampleRate: RATE });
    await context.audioWorklet.addModule(world().workletUrl);
    if (run !== own) {
      if (encoder.state !== 'closed') encoder.close();
      return void context.close();
    }
    const node = new (media().AudioWorkletNode)(context, 'tavrin-capture', { numberOfOutputs: 1 });
    let time = 0;
    node.port.onmessage = (/** @type {MessageEvent<Float32Array>} */ { data }) => {
      if (encoder.state !== 'configured') return;
      const block = new (media().AudioData)({
        format: 'f32-planar',
        sampleRate: RATE,
        numberOfFrames: BLOCK,
        numberOfChannels: 1,
        timestamp: time,
        data,
      });
      time += BLOCK_US;
      encoder.encode(block);
      block.close();
    };
    // A node that leads nowhere is not run; this one leads to silence.
    const silence = context.createGain();
    silence.gain.value = 0;
    context.createMediaStreamSource(mic).connect(node).connect(silence).connect(context.destination);
    tap.captureGraph = { context, node };
    await context.resume().catch(() => {});
  }

  /** @param {MediaStream} stream */
  function playing(stream) {
    const video = /** @type {HTMLVideoElement} */ (document.createElement('video'));
    Object.assign(video, { muted: true, playsInline: true, autoplay: true, srcObject: stream });
    return video;
  }

  /**
   * The frames of a stream's picture, for the encoders' worker; null without a picture.
   * @param {MediaStream | null} stream
   */
  function framesOf(stream) {
    const track = stream?.getVideoTracks()[0];
    return track ? new (media().MediaStreamTrackProcessor)({ track }).readable : null;
  }

  /** @param {MediaStream} main @param {MediaStream | null} pip */
  function sourcesMessage(main, pip) {
    const [mainFrames, pipFrames] = [framesOf(main), framesOf(hasVideo(pip) ? pip : null)];
    return { message: { main: mainFrames, pip: pipFrames }, transfer: [mainFrames, pipFrames].filter(Boolean) };
  }

  /** @param {any} own @param {MediaStream} main @param {MediaStream | null} pip */
  async function startVideo(own, main, pip) {
    const preview = playing(main);
    await Promise.race([preview.play().catch(() => {}), pause(PLAY_WAIT_MS)]);
    if (run !== own) return;
    tap.preview = preview;
    tap.pip = hasVideo(pip) ? playing(/** @type {MediaStream} */ (pip)) : null;
    void tap.pip?.play().catch(() => {});
    const layers = [];
    for (let layer = 0; layer < LAYERS.length; layer++) {
      if (!(own.mask & (1 << layer))) continue;
      const height = LAYERS[layer].height;
      const width = Math.round((height * 16) / 9);
      const config = {
        codec: VIDEO_CODEC,
        width,
        height,
        bitrate: LAYERS[layer].kbps * 1000,
        framerate: FPS,
        latencyMode: 'realtime',
        avc: { format: 'annexb' },
      };
      layers.push({ layer, config });
    }
    const worker = new (media().Worker)(world().encoderUrl, { type: 'module' });
    own.worker = worker;
    /** @type {Promise<number[]>} */
    const ready = new Promise((resolve, reject) => {
      worker.onerror = () => reject(new Error('the encoders did not start'));
      worker.onmessage = (/** @type {MessageEvent<any>} */ { data }) => {
        if (run !== own) return;
        if (data.type === 'ready') resolve(data.layers);
        else if (data.type === 'unit') sendVideo(data.layer, new Uint8Array(data.data), data.key);
        else if (data.type === 'failed') tap.encoders = tap.encoders.filter((one) => one.layer !== data.layer);
      };
    });
    const { message, transfer } = sourcesMessage(main, pip);
    const settings = { layers, fps: FPS, keyEvery: KEY_EVERY, maxQueue: MAX_QUEUE, paused: videoPaused };
    worker.postMessage({ type: 'start', ...settings, ...message }, transfer);
    const started = await ready;
    if (run !== own) return;
    tap.encoders = layers
      .filter(({ layer }) => started.includes(layer))
      .map(({ layer, config }) => ({ layer, width: config.width, height: config.height }));
    if (!tap.encoders.length) {
      tap.notice ??= 'noEncoder';
      throw new Error('no video encoder');
    }
  }

  /** @param {number} layer @param {Uint8Array} unit @param {boolean} key */
  function sendVideo(layer, unit, key) {
    tap.frameIds[layer] = (tap.frameIds[layer] + 1) & 0xffff;
    const kind = tap.source === 'screen' ? 2 : 1;
    const flags = key ? FLAG_KEY | FLAG_CONFIG : 0;
    for (const packet of videoChunks(kind, layer, tap.frameIds[layer], flags, unit, tap.maxPayload, nextSeq)) {
      sendMedia(packet);
    }
    tap.stats.videoFrames += 1;
    tap.segmenter?.frame('video', layer, unit, key);
  }

  /**
   * Changes the pictures being sent, and their kind, without touching the encoders.
   * @param {MediaStream} main @param {MediaStream | null} pip @param {string} source
   */
  function swapVideo(main, pip, source) {
    if (!run || !tap.encoders.length || !hasVideo(main)) return false;
    const keep = new Set([main, pip]);
    for (const old of [tap.preview?.srcObject, tap.pip?.srcObject]) {
      if (old && !keep.has(/** @type {MediaStream} */ (old))) stopStream(/** @type {MediaStream} */ (old));
    }
    tap.preview = playing(main);
    void tap.preview.play().catch(() => {});
    tap.pip = hasVideo(pip) ? playing(/** @type {MediaStream} */ (pip)) : null;
    void tap.pip?.play().catch(() => {});
    run.streams.push(main, ...(pip ? [pip] : []));
    const { message, transfer } = sourcesMessage(main, pip);
    run.worker?.postMessage({ type: 'sources', ...message }, transfer);
    tap.source = source === 'screen' || source === 'both' ? 'screen' : 'camera';
    tap.onAir = /** @type {any} */ (source);
    return true;
  }

  /** Ends capture and encoding; what was received keeps playing. */
  function stop() {
    const own = run;
    run = null;
    if (own) {
      // The worker closes its encoders and ends itself.
      own.worker?.postMessage({ type: 'stop' });
      own.streams.forEach(stopStream);
    }
    tap.encoders = [];
    if (tap.audioEncoder?.state !== 'closed') tap.audioEncoder?.close();
    tap.audioEncoder = null;
    void tap.captureGraph?.context.close().catch(() => {});
    tap.captureGraph = null;
    for (const video of [tap.preview, tap.pip]) if (video) video.srcObject = null;
    tap.preview = null;
    tap.pip = null;
    tap.onAir = 'none';
    tap.segmenter?.flush();
  }

  // Receiving.

  /** @param {string} key */
  function canvasFor(key) {
    let canvas = tap.canvases.get(key);
    if (!canvas) {
      canvas = /** @type {HTMLCanvasElement} */ (document.createElement('canvas'));
      canvas.dataset.origin = key;
      tap.canvases.set(key, canvas);
      const origins = tap.origins();
      for (const listener of tileListeners) listener(origins);
    }
    return canvas;
  }

  /** @param {string} key */
  function dropDecoder(key) {
    const entry = tap.decoders.get(key);
    tap.decoders.delete(key);
    if (entry && entry.decoder.state !== 'closed') entry.decoder.close();
  }

  /** @param {string} key */
  function newDecoder(key) {
    const canvas = canvasFor(key);
    /** @type {any} */
    const entry = { layer: 0, seenAt: 0, waiting: 0 };
    entry.decoder = new (media().VideoDecoder)({
      output: (/** @type {VideoFrame} */ frame) => {
        entry.waiting -= 1;
        if (canvas.width !== frame.displayWidth) canvas.width = frame.displayWidth;
        if (canvas.height !== frame.displayHeight) canvas.height = frame.displayHeight;
        canvas.getContext('2d')?.drawImage(frame, 0, 0, canvas.width, canvas.height);
        frame.close();
        tap.drawnAt.set(key, now());
        tap.stats.decoded += 1;
      },
      error: () => {
        if (tap.decoders.get(key) === entry) tap.decoders.delete(key);
      },
    });
    entry.decoder.configure({ codec: VIDEO_CODEC, optimizeForLatency: true });
    return entry;
  }

  /** @param {string} key @param {number} layer @param {Uint8Array} unit @param {boolean} isKey */
  function decodeVideo(key, layer, unit, isKey) {
    const current = tap.decoders.get(key);
    const verdict = layerVerdict(current ?? null, layer, isKey, now());
    if (verdict === 'ignore') return;
    /** @type {{decoder: VideoDecoder, layer: number, seenAt: number, waiting: number}} */
    let entry;
    // A decoder that has fallen behind (the machine is too busy to draw every picture) drops what it holds at the
    // next key frame and goes on from there: skipped pictures cost less than a picture that lags further and further.
    const behind = verdict === 'decode' && /** @type {any} */ (current).waiting > MAX_BEHIND;
    if (behind && !isKey) {
      /** @type {any} */ (current).seenAt = now();
      return;
    }
    if (verdict === 'switch' || !current || behind) {
      dropDecoder(key);
      entry = newDecoder(key);
      entry.layer = layer;
      tap.decoders.set(key, entry);
    } else {
      entry = current;
    }
    entry.seenAt = now();
    try {
      const type = isKey ? 'key' : 'delta';
      entry.decoder.decode(new (media().EncodedVideoChunk)({ type, timestamp: (timestamps += 1), data: unit }));
      entry.waiting += 1;
    } catch {
      dropDecoder(key);
    }
  }

  /** @param {string} origin @param {Uint8Array} frame */
  function playAudio(origin, frame) {
    let player = tap.players.get(origin);
    if (!player) {
      const context = (tap.playback ??= new (media().AudioContext)({ sampleRate: RATE }));
      void context.resume().catch(() => {});
      /** @type {any} */
      const own = { next: 0 };
      own.decoder = new (media().AudioDecoder)({
        output: (/** @type {AudioData} */ data) => {
          const buffer = context.createBuffer(1, data.numberOfFrames, data.sampleRate);
          const samples = new Float32Array(data.numberOfFrames);
          data.copyTo(samples, { planeIndex: 0, format: 'f32-planar' });
          data.close();
          buffer.copyToChannel(samples, 0);
          const slot = audioSlot(own.next, context.currentTime, buffer.duration);
          own.next = slot.next;
          const source = context.createBufferSource();
          source.buffer = buffer;
          source.connect(context.destination);
          source.start(slot.at);
        },
        error: () => {
          if (tap.players.get(origin) === own) tap.players.delete(origin);
        },
      });
      own.decoder.configure({ codec: AAC, sampleRate: RATE, numberOfChannels: 1, description: AAC_CONFIG });
      player = own;
      tap.players.set(origin, own);
    }
    try {
      const chunk = new (media().EncodedAudioChunk)({ type: 'key', timestamp: (timestamps += 1), data: frame });
      /** @type {any} */ (player).decoder.decode(chunk);
    } catch {
      tap.players.delete(origin);
    }
  }

  /** A packet that the meeting-media port delivered. @param {Uint8Array} packet */
  function receiveMedia(packet) {
    const got = parseDelivered(packet);
    if (!got) return;
    tap.stats.recvPackets += 1;
    if (got.kind === 0) return playAudio(got.origin, got.payload);
    if (got.kind !== 1 && got.kind !== 2) return;
    const whole = tap.partial.add(`${got.origin}/${got.kind}/${got.layer}`, got.payload);
    if (whole) decodeVideo(got.kind === 2 ? `${got.origin}:s` : got.origin, got.layer, whole.unit, whole.key);
  }

  /** A chunk of a swarm segment that the view port delivered. @param {Uint8Array} chunk */
  function receiveSwarm(chunk) {
    if (chunk.length < 6 || chunk[4] > 3) return;
    const segment = new DataView(chunk.buffer, chunk.byteOffset, chunk.byteLength).getUint32(0);
    const layer = chunk[4];
    if (segment !== swarmSegment) {
      swarmParts = [[], [], [], []];
      swarmSegment = segment;
      swarmTop = -1;
    }
    swarmTop = Math.max(swarmTop, layer);
    swarmParts[layer].push(chunk.slice(6));
    if (!(chunk[5] & 1)) return;
    const parts = swarmParts[layer];
    swarmParts[layer] = [];
    const data = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
    parts.reduce((at, part) => (data.set(part, at), at + part.length), 0);
    const top = layer === swarmTop;
    const start = now();
    // A segment holds a second: played at its own pace, not all at once.
    for (const frame of paceSegment(swarmFrames(data), start)) {
      if (layer !== 0 && !top) continue;
      const play = () => {
        if (layer === 0) playAudio('swarm', frame.data);
        else decodeVideo('swarm', layer - 1, frame.data, frame.type === 2);
      };
      const timer = setTimeout(
        () => {
          paced.delete(timer);
          play();
        },
        Math.max(0, frame.at - start),
      );
      paced.add(timer);
    }
    if (layer === 0) tap.stats.segmentsIn += 1;
  }

  /** Opens the seed bridge with a fresh segmenter; 0 closes both. @param {number} port */
  function seedPort(port) {
    tap.segmenter?.flush();
    tap.segmenter = null;
    tap.bridges.seed?.close();
    tap.bridges.seed = null;
    if (!port) return Promise.resolve();
    const bridge = new Bridge(shell);
    tap.bridges.seed = bridge;
    tap.segmenter = new Segmenter((chunk) => {
      const segment = new DataView(chunk.buffer).getUint32(0);
      if (segment !== lastSegmentOut) tap.stats.segmentsOut += 1;
      lastSegmentOut = segment;
      bridge.send(chunk);
    }, now);
    return bridge.open(port, false, () => {}).then(() => {});
  }

  /** Opens the view bridge; hello tells the engine where to deliver. 0 closes it. @param {number} port */
  function viewPort(port) {
    tap.bridges.view?.close();
    tap.bridges.view = null;
    for (const timer of paced) clearTimeout(timer);
    paced.clear();
    [swarmParts, swarmSegment, swarmTop] = [[[], [], [], []], -1, -1];
    if (!port) return Promise.resolve();
    const bridge = new Bridge(shell);
    tap.bridges.view = bridge;
    return bridge.open(port, true, receiveSwarm).then(() => {});
  }

  function closeAll() {
    stop();
    void seedPort(0);
    void viewPort(0);
    tap.bridges.media?.close();
    [tap.bridges.media, mediaPort, mediaOpening] = [null, 0, null];
    for (const key of [...tap.decoders.keys()]) dropDecoder(key);
    for (const { decoder } of tap.players.values()) if (decoder.state !== 'closed') decoder.close();
    tap.players.clear();
    tap.canvases.clear();
    tap.drawnAt.clear();
    tap.partial = new Reassembler();
    void tap.playback?.close().catch(() => {});
    tap.playback = null;
  }

  return tap;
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
