// The camera with its background blurred or replaced: the person segmenter, the built-in pictures, and the
// wrapper that turns a camera track into the composed track that a meeting sends.

import { loadAsset } from '../core/bridge.js';
import { createBackgroundEffect } from '../shared/call/background.js';

/** The camera background choices, in the order the menu shows them. */
export const BG_CHOICES = /** @type {const} */ (['none', 'blur', 'office', 'batik', 'blue']);
/** @typedef {(typeof BG_CHOICES)[number]} BgChoice */

/** How much the meeting blurs: the picture is shrunk by this factor and scaled back up. */
const MEETING_BLUR = 12;

/** @param {number} width @param {number} height */
function canvas(width, height) {
  const made = document.createElement('canvas');
  made.width = width;
  made.height = height;
  return made;
}

/** @type {Record<string, {label: string, draw: (ctx: CanvasRenderingContext2D, w: number, h: number) => void}>} */
export const BG_IMAGES = {
  office: {
    label: 'Office',
    draw(ctx, w, h) {
      const wall = ctx.createLinearGradient(0, 0, 0, h);
      wall.addColorStop(0, '#DCE6F5');
      wall.addColorStop(1, '#AFC2DE');
      ctx.fillStyle = wall;
      ctx.fillRect(0, 0, w, h);
      ctx.fillStyle = '#8FA6C7';
      for (let i = 0; i < 6; i += 1) ctx.fillRect((i * w) / 6 + 10, 0.15 * h, w / 6 - 20, 0.4 * h);
    },
  },
  batik: {
    label: 'Batik',
    draw(ctx, w, h) {
      ctx.fillStyle = '#5B3A1E';
      ctx.fillRect(0, 0, w, h);
      ctx.strokeStyle = '#D9A55B';
      ctx.lineWidth = 3;
      for (let y = 0; y < h + 60; y += 60)
        for (let x = 0; x < w + 60; x += 60)
          for (const [cx, cy, r] of [
            [x, y, 22],
            [x + 30, y + 30, 8],
          ]) {
            ctx.beginPath();
            ctx.arc(cx, cy, r, 0, 2 * Math.PI);
            ctx.stroke();
          }
    },
  },
  blue: {
    label: 'Tavrin blue',
    draw(ctx, w, h) {
      const glow = ctx.createRadialGradient(0.3 * w, 0.3 * h, 10, w / 2, h / 2, w);
      glow.addColorStop(0, '#4D94FF');
      glow.addColorStop(1, '#0640A8');
      ctx.fillStyle = glow;
      ctx.fillRect(0, 0, w, h);
    },
  },
};

/** Draws a built-in picture into a new canvas. @param {string} id @param {number} [width] @param {number} [height] */
export function bgImage(id, width = 1280, height = 720) {
  const picture = BG_IMAGES[id];
  if (!picture) throw new Error(`no background picture ${id}`);
  const made = canvas(width, height);
  picture.draw(/** @type {CanvasRenderingContext2D} */ (made.getContext('2d')), width, height);
  return made;
}

/** @type {Map<string, HTMLCanvasElement>} */
const pictures = new Map();

/** The compositor's mode for a menu choice. @param {BgChoice} choice @returns {import('../shared/call/background.js').Mode} */
export function backgroundMode(choice) {
  if (choice === 'none') return { kind: 'none' };
  if (choice === 'blur') return { kind: 'blur', strength: MEETING_BLUR };
  let image = pictures.get(choice);
  if (!image) pictures.set(choice, (image = bgImage(choice)));
  return { kind: 'image', image };
}

const RUNTIME = 'mediapipe/vision_wasm_internal';
const MODEL = 'models/selfie_segmenter.tflite';

/** The segmenter, loaded once on first use and shared by every effect. @type {Promise<any> | null} */
let loading = null;
/** @type {any} */
let segmenter = null;
let failed = false;
let lastStamp = 0;

function loadSegmenter() {
  loading ??= (async () => {
    const [{ ImageSegmenter }, wasm, model] = await Promise.all([
      import('@mediapipe/tasks-vision'),
      loadAsset(`${RUNTIME}.wasm`, 'arraybuffer'),
      loadAsset(MODEL, 'arraybuffer'),
    ]);
    // Handed over as bytes: the runtime would otherwise fetch the binary, which our scheme does not serve.
    /** @type {any} */ (self).Module = { wasmBinary: wasm };
    // The CPU delegate: the GPU one gives an empty mask on a software renderer, without an error.
    segmenter = await ImageSegmenter.createFromOptions(
      { wasmLoaderPath: `${RUNTIME}.js`, wasmBinaryPath: `${RUNTIME}.wasm` },
      {
        baseOptions: { modelAssetBuffer: new Uint8Array(model), delegate: 'CPU' },
        runningMode: 'VIDEO',
        outputConfidenceMasks: true,
        outputCategoryMask: false,
      },
    );
  })().catch((/** @type {unknown} */ error) => {
    failed = true;
    console.warn('the person segmenter cannot run here', error);
  });
  return loading;
}

/**
 * The person mask of one frame: nothing while the segmenter is still loading; throws once it cannot load.
 * @param {CanvasImageSource} frame
 * @param {number} time
 * @returns {import('../shared/call/background.js').Mask | null}
 */
function segment(frame, time) {
  if (failed) throw new Error('the person segmenter cannot run here');
  if (!segmenter) {
    void loadSegmenter();
    return null;
  }
  // Every effect shares the segmenter, and video mode wants its stamps to rise.
  lastStamp = Math.max(time, lastStamp + 1);
  const result = segmenter.segmentForVideo(frame, lastStamp);
  try {
    const [first] = result?.confidenceMasks ?? [];
    return first ? { width: first.width, height: first.height, data: first.getAsFloat32Array().slice() } : null;
  } finally {
    result?.close();
  }
}

/**
 * @typedef {object} Wrapped
 * @property {MediaStreamTrack} track what goes out in place of the camera
 * @property {(mode: import('../shared/call/background.js').Mode) => void} setMode
 * @property {() => {frames: number, segRuns: number, segMsAvg: number, drawMsAvg: number}} stats
 * @property {() => void} resetStats
 * @property {() => void} stop
 */

/**
 * Wraps a camera track into a track of composed frames. `onUnavailable` hears, once, that the segmenter cannot run:
 * from then on nothing is drawn for an effect, so the unblurred picture never goes out in its place.
 * @param {MediaStreamTrack | null | undefined} camera
 * @param {import('../shared/call/background.js').Mode} mode
 * @param {() => void} [onUnavailable]
 * @returns {Wrapped}
 */
export function applyBackground(camera, mode, onUnavailable) {
  if (!camera || mode.kind === 'none')
    return {
      track: /** @type {MediaStreamTrack} */ (camera),
      setMode() {},
      stats: () => ({ frames: 0, segRuns: 0, segMsAvg: 0, drawMsAvg: 0 }),
      resetStats() {},
      stop() {},
    };
  const settings = camera.getSettings();
  const width = settings.width || 640;
  const height = settings.height || 360;
  const rate = Math.min(30, settings.frameRate || 24);

  const video = document.createElement('video');
  video.muted = true;
  video.playsInline = true;
  video.srcObject = new MediaStream([camera]);
  void video.play().catch(() => undefined);
  const output = canvas(width, height);
  const out = /** @type {CanvasRenderingContext2D} */ (output.getContext('2d'));
  const effect = createBackgroundEffect({ make: canvas, now: () => performance.now(), segment });
  effect.setMode(mode);
  void loadSegmenter();

  let running = true;
  let told = false;
  let shown = -1;
  let turn = 0;
  /** @type {ReturnType<typeof setTimeout> | undefined} */
  let timer;
  const step = (/** @type {number} */ mine) => {
    if (!running || mine !== turn) return;
    turn += 1;
    clearTimeout(timer);
    if (video.readyState >= video.HAVE_CURRENT_DATA && video.currentTime !== shown) {
      shown = video.currentTime;
      if (effect.process(video, width, height, out) === 'unavailable' && !told) {
        told = true;
        onUnavailable?.();
      }
    }
    next();
  };
  // The video's frame callback when there is one; the timer too, since a hidden or minimised window gets no
  // frame callbacks and the picture must keep going out.
  function next() {
    const mine = turn;
    if ('requestVideoFrameCallback' in video) video.requestVideoFrameCallback(() => step(mine));
    timer = setTimeout(() => step(mine), 1000 / rate);
  }
  next();

  const [track] = output.captureStream(rate).getVideoTracks();
  return {
    track,
    setMode: (next) => effect.setMode(next),
    stats: effect.stats,
    resetStats: effect.resetStats,
    stop() {
      running = false;
      clearTimeout(timer);
      track.stop();
      video.pause();
      video.srcObject = null;
    },
  };
}
