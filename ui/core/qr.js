// Showing QR codes, and reading them with the camera.

import { html, nothing } from 'lit-html';
import { guard } from 'lit-html/directives/guard.js';
import { keyed } from 'lit-html/directives/keyed.js';
import { until } from 'lit-html/directives/until.js';
import { invoke } from './bridge.js';
import { attempt } from './events.js';
import { t } from './i18n.js';
import { sleep } from './timing.js';

const SCAN_EVERY_MS = 400;
const [FRAME_WIDTH, FRAME_HEIGHT] = [480, 360];

/** @param {string} text */
async function picture(text) {
  const svg = await invoke('qr_svg', { text }).catch(() => null);
  if (!svg) return nothing;
  const enlarge = (/** @type {Event} */ event) =>
    /** @type {Element} */ (event.currentTarget).classList.toggle('enlarged');
  return html`<button type="button" aria-label=${t('qr.label')} title=${t('qr.label')} @click=${enlarge}>
    <img alt="" src="data:image/svg+xml,${encodeURIComponent(svg)}" />
  </button>`;
}

/** The QR code of a text; a click enlarges it. @param {string} text */
export const qrImage = (text) =>
  keyed(text, html`<div class="qr">${guard([text], () => until(picture(text), nothing))}</div>`);

/** @param {HTMLVideoElement} video @param {CanvasRenderingContext2D} canvas @returns {Promise<string | null>} */
function scanFrame(video, canvas) {
  canvas.drawImage(video, 0, 0, FRAME_WIDTH, FRAME_HEIGHT);
  const { data } = canvas.getImageData(0, 0, FRAME_WIDTH, FRAME_HEIGHT);
  const grey = new Uint8Array(FRAME_WIDTH * FRAME_HEIGHT);
  for (let i = 0; i < grey.length; i += 1)
    grey[i] = (77 * data[4 * i] + 150 * data[4 * i + 1] + 29 * data[4 * i + 2]) >> 8;
  const headers = { 'x-width': String(FRAME_WIDTH), 'x-height': String(FRAME_HEIGHT) };
  return invoke('qr_scan', grey, { headers }).catch(() => null);
}

/**
 * Opens the camera and reports every code it sees until `signal` aborts.
 * @param {AbortSignal} signal
 * @param {(text: string) => unknown} onText
 * @returns {Promise<HTMLVideoElement>} the camera's picture, to be put into a template
 */
export async function scanCamera(signal, onText) {
  const stream = await navigator.mediaDevices.getUserMedia({ video: { width: 640, height: 480 } });
  const release = () => stream.getTracks().forEach((track) => track.stop());
  if (signal.aborted) release();
  signal.addEventListener('abort', release);

  const video = Object.assign(document.createElement('video'), {
    className: 'camera',
    muted: true,
    autoplay: true,
    srcObject: stream,
  });
  const frame = Object.assign(document.createElement('canvas'), { width: FRAME_WIDTH, height: FRAME_HEIGHT });
  const canvas = /** @type {CanvasRenderingContext2D} */ (frame.getContext('2d', { willReadFrequently: true }));
  attempt(async () => {
    while (!signal.aborted) {
      const text = video.readyState >= video.HAVE_CURRENT_DATA ? await scanFrame(video, canvas) : null;
      if (text && !signal.aborted) await onText(text);
      await sleep(SCAN_EVERY_MS);
    }
  });
  return video;
}
