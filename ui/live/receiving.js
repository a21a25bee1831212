// The tap's receiving side: it reassembles what the engine delivers, from the media port and from the segment
// swarm, and decodes it, drawing one canvas per sender and playing each sender's sound in turn.

import { Reassembler, paceSegment, swarmFrames } from '../shared/live/framing.js';
import { audioSlot, layerVerdict, parseDelivered, shownPicture } from '../shared/live/picture.js';
import { MAX_VIDEO } from '../shared/live/layers.js';
import { AAC, AAC_CONFIG, AAC_RATE } from './aac.js';
import { VIDEO_CODEC } from './sending.js';

/** A decoder with more pictures than this still to draw has fallen behind. */
const MAX_BEHIND = 6;
/** Pictures decoded at once: every tile with a screen beside it, and the swarm's; the one seen longest ago goes. */
export const PICTURES_MAX = 2 * MAX_VIDEO + 2;
/** Senders whose sound plays at once; the one heard longest ago goes. */
export const VOICES_MAX = 16;

/** @typedef {import('./tap.js').TapState} TapState */

/**
 * @param {TapState} tap
 * @param {{media: () => any, now: () => number}} world the web view's media classes and the time
 */
export function createReceiving(tap, { media, now }) {
  /** @type {Set<(origins: string[]) => void>} */
  const tileListeners = new Set();
  /** @type {Set<ReturnType<typeof setTimeout>>} */
  const paced = new Set();
  let timestamps = 0;
  let swarmSegment = -1;
  let swarmTop = -1;
  /** @type {Uint8Array[][]} */
  let swarmParts = [[], [], [], []];

  /** @param {string} origin */
  const canvas = (origin) => tap.canvases.get(origin) ?? null;
  const origins = () => [...tap.canvases.keys()];

  /** @param {string} key */
  function canvasFor(key) {
    let canvas = tap.canvases.get(key);
    if (!canvas) {
      canvas = /** @type {HTMLCanvasElement} */ (document.createElement('canvas'));
      canvas.dataset.origin = key;
      tap.canvases.set(key, canvas);
      const all = origins();
      for (const listener of tileListeners) listener(all);
    }
    return canvas;
  }

  /** @param {string} key */
  function dropDecoder(key) {
    const entry = tap.decoders.get(key);
    tap.decoders.delete(key);
    if (entry && entry.decoder.state !== 'closed') entry.decoder.close();
  }

  /** The key of the entry seen longest ago. @param {Map<string, {seenAt: number}>} entries */
  const oldest = (entries) => [...entries].reduce((a, b) => (b[1].seenAt < a[1].seenAt ? b : a))[0];

  /** Lets a picture go with its canvas. @param {string} key */
  function forgetPicture(key) {
    dropDecoder(key);
    tap.drawnAt.delete(key);
    if (!tap.canvases.delete(key)) return;
    const all = origins();
    for (const listener of tileListeners) listener(all);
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
    if (!current && tap.decoders.size >= PICTURES_MAX) forgetPicture(oldest(tap.decoders));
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
    if (!player && tap.players.size >= VOICES_MAX) {
      const gone = oldest(tap.players);
      const { decoder } = /** @type {any} */ (tap.players.get(gone));
      if (decoder.state !== 'closed') decoder.close();
      tap.players.delete(gone);
    }
    if (!player) {
      const context = (tap.playback ??= new (media().AudioContext)({ sampleRate: AAC_RATE }));
      void context.resume().catch(() => {});
      /** @type {any} */
      const own = { next: 0, seenAt: now() };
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
      own.decoder.configure({ codec: AAC, sampleRate: AAC_RATE, numberOfChannels: 1, description: AAC_CONFIG });
      player = own;
      tap.players.set(origin, own);
    }
    /** @type {any} */ (player).seenAt = now();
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

  /** Drops what of a swarm segment is still to come or still to play. */
  function forgetSwarm() {
    for (const timer of paced) clearTimeout(timer);
    paced.clear();
    [swarmParts, swarmSegment, swarmTop] = [[[], [], [], []], -1, -1];
  }

  /** Closes every decoder and player and forgets every canvas. */
  function closeAll() {
    for (const key of [...tap.decoders.keys()]) dropDecoder(key);
    for (const { decoder } of tap.players.values()) if (decoder.state !== 'closed') decoder.close();
    tap.players.clear();
    tap.canvases.clear();
    tap.drawnAt.clear();
    tap.partial = new Reassembler();
    void tap.playback?.close().catch(() => {});
    tap.playback = null;
  }

  return {
    receiveMedia,
    receiveSwarm,
    forgetSwarm,
    closeAll,
    /** @param {(origins: string[]) => void} listener */
    onTiles: (listener) => {
      tileListeners.add(listener);
      return () => tileListeners.delete(listener);
    },
    canvas,
    origins,
    /** Of a sender's camera and screen, the canvas that was drawn last. @param {string} origin */
    shown: (origin) => {
      const key = shownPicture(origin, tap.drawnAt);
      return key === null ? null : canvas(key);
    },
  };
}
