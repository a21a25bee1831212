// The tap's sending side: it captures the sender's pictures and sound, encodes them (the pictures in the encoders'
// worker, one encoder a simulcast layer) and cuts them into the packets of the media port and the swarm's segments.

import { FLAG_CONFIG, FLAG_KEY, maxPayload, videoChunks } from '../shared/live/framing.js';
import { LAYERS } from '../shared/live/layers.js';
import { audioPacket } from '../shared/live/picture.js';
import { AAC, AAC_RATE, ShellAacEncoder } from './aac.js';
import { CAMERA, MIC, hasVideo, stopAll } from './capture.js';

/** The codec of the pictures that every sender sends. */
export const VIDEO_CODEC = 'avc1.42E01F';
const FPS = 24;
const KEY_EVERY = 24;
const BLOCK = 1024;
const BLOCK_US = Math.round((BLOCK * 1_000_000) / AAC_RATE);
const AUDIO_BITRATE = 32_000;
/** An encoder with more than this waiting is skipped: a dropped frame costs less than added delay. */
const MAX_QUEUE = 4;
/** How long a stop waits for the encoders to finish setting up before it takes their tracks away. */
const SET_UP_WAIT_MS = 3000;
/** A capture that does not start playing by then must not hold up the start. */
const PLAY_WAIT_MS = 4000;

/** @typedef {import('./tap.js').TapState} TapState */
/** @typedef {import('./tap.js').TapWorld} TapWorld */

/** @typedef {{main?: MediaStream | null, pip?: MediaStream | null, mic?: MediaStream | null, source?: string,
 *   notice?: string | null}} Sources */

const hasAudio = (/** @type {MediaStream | null | undefined} */ stream) => Boolean(stream?.getAudioTracks().length);

/** @param {number} ms */
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** @param {MediaStream} stream */
function playing(stream) {
  const video = /** @type {HTMLVideoElement} */ (document.createElement('video'));
  Object.assign(video, { muted: true, playsInline: true, autoplay: true, srcObject: stream });
  return video;
}

/**
 * @param {TapState} tap
 * @param {{world: () => TapWorld, invoke: TapWorld['invoke'], listen: (port: number) => Promise<void>}} door
 *   the page, the shell, and the opening of the media bridge
 */
export function createSending(tap, { world, invoke, listen }) {
  const media = () => world().media;
  /** What one start holds; a later start or a stop lets go of it. @type {any} */
  let run = null;
  /** @type {Sources | null} */
  let handed = null;

  /** Whether the web view can encode and decode video. */
  const available = () => typeof media().VideoEncoder === 'function' && typeof media().VideoDecoder === 'function';

  const nextSeq = () => (tap.seq = (tap.seq + 1) >>> 0);

  /** @param {Uint8Array} packet */
  function sendMedia(packet) {
    if (!tap.bridges.media) return;
    tap.bridges.media.send(packet);
    tap.stats.sentPackets += 1;
  }

  /**
   * @param {number} port the meeting-media port
   * @param {number} [payload] the largest payload the engine takes
   * @param {number} [mask] the simulcast layers to send; 0 for sound alone
   * @param {boolean} [_front] which camera faces the user: this computer has one kind
   */
  function start(port, payload, mask = 7, _front = false) {
    if (!available()) return false;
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
    const video = own.mask ? CAMERA : false;
    const ask = (/** @type {any} */ what) => devices.getUserMedia(what).catch(() => null);
    const both = video ? await ask({ audio: MIC, video }) : null;
    const mic = both ?? (await ask({ audio: MIC }));
    const camera = both ?? (video ? await ask({ video }) : null);
    return { main: hasVideo(camera) ? camera : null, mic: hasAudio(mic) ? mic : null, source: 'camera' };
  }

  /** @param {any} own */
  async function capture(own) {
    const sources = await sourcesFor(own);
    for (const stream of [sources.main, sources.pip, sources.mic]) if (stream) own.streams.push(stream);
    if (run !== own) return stopAll(own.streams);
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
    const config = { codec: AAC, sampleRate: AAC_RATE, numberOfChannels: 1, bitrate: AUDIO_BITRATE };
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
    const encoder = native ? new Native(init) : new ShellAacEncoder(init, invoke);
    encoder.configure(config);
    tap.audioEncoder = encoder;
    const context = new (media().AudioContext)({ sampleRate: AAC_RATE });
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
        sampleRate: AAC_RATE,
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
        // A stop waits for this, even once it has let go of the run.
        if (data.type === 'ready') resolve(data.layers);
        if (run !== own) return;
        if (data.type === 'unit') sendVideo(data.layer, new Uint8Array(data.data), data.key);
        else if (data.type === 'failed') tap.encoders = tap.encoders.filter((one) => one.layer !== data.layer);
      };
    });
    const { message, transfer } = sourcesMessage(main, pip);
    const settings = { layers, fps: FPS, keyEvery: KEY_EVERY, maxQueue: MAX_QUEUE, paused: tap.videoPaused };
    worker.postMessage({ type: 'start', ...settings, ...message }, transfer);
    own.settingUp = ready;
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
      if (old && !keep.has(/** @type {MediaStream} */ (old))) stopAll([/** @type {MediaStream} */ (old)]);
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
      // The worker closes its encoders and ends itself. Tracks that it is still setting up with are stopped only
      // once it has them, or has given up: stopping them under it brings the whole page down in this web view.
      const end = () => {
        own.worker?.postMessage({ type: 'stop' });
        stopAll(own.streams);
      };
      if (own.settingUp) void Promise.race([own.settingUp, pause(SET_UP_WAIT_MS)]).then(end, end);
      else end();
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

  return {
    available,
    start,
    stop,
    swapVideo,
    /** Tells the encoders' worker, if one runs, to skip frames or to go on. @param {boolean} paused */
    pauseVideo: (paused) => run?.worker?.postMessage({ type: 'paused', paused }),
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
  };
}
