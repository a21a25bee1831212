// The picture of a meeting recording: the large presenter tile when it shows a video, else the stage's videos laid
// out as the gallery is, redrawn by one loop that ends when the recording does.

import { galleryLayout } from '../shared/call/stage.js';

const WIDTH = 1280;
const HEIGHT = 720;
const FRAME_MS = 66;
const MAX_VIDEOS = 25;

/**
 * @typedef {object} CompositionEnv what the loop needs of the window
 * @property {Pick<Document, 'createElement' | 'querySelector' | 'querySelectorAll'>} document
 * @property {(run: (now: number) => void) => number} requestAnimationFrame
 * @property {(id: number) => void} cancelAnimationFrame
 * @property {(run: () => void, ms: number) => any} setInterval
 * @property {(id: any) => void} clearInterval
 * @property {() => number} now
 */

/** @returns {CompositionEnv} */
const windowEnv = () => ({
  document,
  requestAnimationFrame: (run) => requestAnimationFrame(run),
  cancelAnimationFrame: (id) => cancelAnimationFrame(id),
  setInterval: (run, ms) => setInterval(run, ms),
  clearInterval: (id) => clearInterval(id),
  now: () => performance.now(),
});

const withFrames = (/** @type {Element | null} */ one) =>
  one && /** @type {HTMLVideoElement} */ (one).videoWidth > 0 ? /** @type {HTMLVideoElement} */ (one) : null;

/**
 * Draws one picture of the stage into a 1280 by 720 context.
 * @param {CanvasRenderingContext2D} context
 * @param {CompositionEnv['document']} root
 */
export function drawStage(context, root) {
  context.fillStyle = '#0B0F17';
  context.fillRect(0, 0, WIDTH, HEIGHT);
  const presented = withFrames(root.querySelector('.meet-stage .meet-tile.presenting video'));
  if (presented) {
    context.drawImage(presented, 0, 0, WIDTH, HEIGHT);
    return;
  }
  const videos = [...root.querySelectorAll('.meet-stage video')]
    .map(withFrames)
    .filter((one) => one !== null)
    .slice(0, MAX_VIDEOS);
  const { columns, rows } = galleryLayout(Math.max(videos.length, 1), WIDTH, HEIGHT);
  const [w, h] = [WIDTH / columns, HEIGHT / rows];
  videos.forEach((video, i) => context.drawImage(video, (i % columns) * w, Math.floor(i / columns) * h, w, h));
}

/**
 * Starts the drawing loop: one animation-frame chain, and a timer that keeps the picture going while the window is
 * hidden and gets no animation frames. Both end once `keep` says no, or on `stop`.
 * @param {() => boolean} keep whether the recording is still starting or running
 * @param {CompositionEnv} [env]
 */
export function startComposition(keep, env = windowEnv()) {
  const canvas = /** @type {HTMLCanvasElement} */ (env.document.createElement('canvas'));
  canvas.width = WIDTH;
  canvas.height = HEIGHT;
  const context = /** @type {CanvasRenderingContext2D} */ (canvas.getContext('2d'));
  let last = -Infinity;
  let stopped = false;
  /** @type {number} */
  let frame;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    env.cancelAnimationFrame(frame);
    env.clearInterval(timer);
  };
  const paint = (/** @type {number} */ now) => {
    if (stopped) return false;
    if (!keep()) {
      stop();
      return false;
    }
    if (now - last >= FRAME_MS) {
      last = now;
      drawStage(context, env.document);
    }
    return true;
  };
  const onFrame = (/** @type {number} */ now) => {
    if (paint(now)) frame = env.requestAnimationFrame(onFrame);
  };
  frame = env.requestAnimationFrame(onFrame);
  const timer = env.setInterval(() => paint(env.now()), 100);
  return { canvas, stop };
}
