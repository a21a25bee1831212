// The presenter view of the meeting screen: a shared screen that the wheel magnifies and a drag pans, and the
// annotation pen whose strokes everyone sees over it.

import { html, nothing } from 'lit-html';
import { live } from 'lit-html/directives/live.js';
import { tr } from '../core/i18n.js';
import { toast } from '../core/toast.js';
import { redraw } from '../core/view.js';
import { extendStroke, penPoint, zoomPan, zoomStep } from '../shared/call/stage.js';

/** @typedef {import('./meetings.js').createMeetings} CreateMeetings */
/** @typedef {ReturnType<CreateMeetings>} Meetings */

export const PEN_COLOURS = [
  ['#111827', 'black'],
  ['#0866FF', 'blue'],
  ['#E5484D', 'red'],
  ['#12A150', 'green'],
  ['#F5A524', 'amber'],
];
const ANN_WIDTH = 3;

/**
 * Paints strokes given in fractions of the canvas: round caps and joins, widths in CSS pixels.
 * @param {HTMLCanvasElement} canvas @param {{pts: number[], col: string, w: number}[]} strokes
 * @param {string} [background] else the canvas is clear under the strokes
 */
export function paintStrokes(canvas, strokes, background) {
  const context = canvas.getContext('2d');
  if (!context) return;
  const ratio = window.devicePixelRatio || 1;
  context.clearRect(0, 0, canvas.width, canvas.height);
  if (background) {
    context.fillStyle = background;
    context.fillRect(0, 0, canvas.width, canvas.height);
  }
  context.lineCap = 'round';
  context.lineJoin = 'round';
  for (const { pts, col, w } of strokes) {
    if (pts.length < 2) continue;
    context.strokeStyle = /^#[0-9a-f]{6}$/i.test(col) ? col : '#000000';
    context.lineWidth = Math.max(0.5, Math.min(w, 40)) * ratio;
    context.beginPath();
    context.moveTo(pts[0] * canvas.width, pts[1] * canvas.height);
    for (let i = 2; i + 1 < pts.length; i += 2) context.lineTo(pts[i] * canvas.width, pts[i + 1] * canvas.height);
    if (pts.length === 2) context.lineTo(pts[0] * canvas.width + 0.1, pts[1] * canvas.height);
    context.stroke();
  }
}

/** Where the picture of a video lies inside its element when it is shown whole. @param {HTMLVideoElement} video */
function pictureBox(video) {
  const width = video.clientWidth;
  const height = video.clientHeight;
  if (!video.videoWidth || !video.videoHeight || !width || !height) return { left: 0, top: 0, width, height };
  const scale = Math.min(width / video.videoWidth, height / video.videoHeight);
  const w = video.videoWidth * scale;
  const h = video.videoHeight * scale;
  return { left: (width - w) / 2, top: (height - h) / 2, width: w, height: h };
}

/** @param {Meetings} meetings */
export function createPresenter(meetings) {
  /** @type {import('../shared/call/stage.js').Zoom} */
  let zoom = { scale: 1, x: 0, y: 0 };
  const pen = { on: false, layer: 'ann', colour: PEN_COLOURS[1][0] };
  /** @type {number[] | null} */
  let stroke = null;
  /** @type {{x: number, y: number} | null} */
  let dragFrom = null;

  /** @param {WheelEvent} event */
  function onWheel(event) {
    event.preventDefault();
    zoom = zoomStep(zoom, event.deltaY);
    redraw();
  }

  /** @param {PointerEvent} event */
  function onDown(event) {
    const target = /** @type {HTMLElement} */ (event.currentTarget);
    target.setPointerCapture?.(event.pointerId);
    if (pen.on) {
      const canvas = /** @type {HTMLCanvasElement} */ (target.querySelector('canvas.meet-ann'));
      const box = canvas.getBoundingClientRect();
      stroke = penPoint(event.clientX - box.left, event.clientY - box.top, box);
    } else if (zoom.scale > 1) {
      dragFrom = { x: event.clientX, y: event.clientY };
    }
  }

  /** @param {PointerEvent} event */
  function onMove(event) {
    const target = /** @type {HTMLElement} */ (event.currentTarget);
    if (stroke) {
      const canvas = /** @type {HTMLCanvasElement} */ (target.querySelector('canvas.meet-ann'));
      const box = canvas.getBoundingClientRect();
      stroke = extendStroke(stroke, penPoint(event.clientX - box.left, event.clientY - box.top, box));
      paint();
    } else if (dragFrom) {
      zoom = zoomPan(zoom, event.clientX - dragFrom.x, event.clientY - dragFrom.y);
      dragFrom = { x: event.clientX, y: event.clientY };
      redraw();
    }
  }

  function onUp() {
    dragFrom = null;
    const pts = stroke;
    stroke = null;
    if (!pts || pts.length < 4) return paint();
    const id = crypto.randomUUID().slice(0, 12);
    meetings
      .draw({ o: 'add', id, layer: 'ann', col: pen.colour, w: ANN_WIDTH, pts })
      .catch((error) => toast(String(error?.message ?? error)));
    return undefined;
  }

  /** Fits the pen's canvas over the shared picture and paints what everyone drew on it. */
  function paint() {
    const canvas = /** @type {HTMLCanvasElement | null} */ (document.querySelector('.meet-present canvas.meet-ann'));
    const video = /** @type {HTMLVideoElement | null} */ (document.querySelector('.meet-present video'));
    if (!canvas || !video || !meetings.state().room) return;
    const box = pictureBox(video);
    Object.assign(canvas.style, {
      left: `${box.left}px`,
      top: `${box.top}px`,
      width: `${box.width}px`,
      height: `${box.height}px`,
    });
    const ratio = window.devicePixelRatio || 1;
    const [w, h] = [Math.round(box.width * ratio), Math.round(box.height * ratio)];
    if (canvas.width !== w || canvas.height !== h) Object.assign(canvas, { width: w, height: h });
    const strokes = meetings.board().strokes('ann');
    canvas.dataset.strokes = String(strokes.length);
    paintStrokes(canvas, stroke ? [...strokes, { pts: stroke, col: pen.colour, w: ANN_WIDTH }] : strokes);
  }

  /**
   * The shared screen, magnified as asked, with the pen's canvas over it.
   * @param {MediaStream | null | undefined} stream @param {boolean} self
   */
  const view = (stream, self) =>
    html`<div
      class="meet-present ${pen.on ? 'pen' : zoom.scale > 1 ? 'zoomed' : ''}"
      style="transform: translate(${zoom.x}px, ${zoom.y}px) scale(${zoom.scale})"
      title=${pen.on ? nothing : tr('mk', 'zoomHint')}
      @wheel=${onWheel}
      @pointerdown=${onDown}
      @pointermove=${onMove}
      @pointerup=${onUp}
      @pointercancel=${onUp}
      @loadedmetadata=${paint}
    >
      <video
        autoplay
        playsinline
        ?muted=${self}
        .muted=${self}
        .srcObject=${live(stream ?? null)}
        @resize=${paint}
      ></video>
      <canvas class="meet-ann" aria-hidden="true"></canvas>
    </div>`;

  /** The pen's colours while it is on, and "Clear drawings" for hosts. @param {boolean} host */
  const tools = (host) =>
    pen.on
      ? html`<div class="meet-pens meet-ann-tools" role="toolbar" aria-label=${tr('mk', 'annotate')}>
          ${PEN_COLOURS.map(
            ([colour, label]) =>
              html`<button
                class="meet-pen ${colour === pen.colour ? 'on' : ''}"
                style="background: ${colour}"
                aria-label=${tr('ms', label)}
                aria-pressed=${colour === pen.colour}
                @click=${() => ((pen.colour = colour), redraw())}
              ></button>`,
          )}
          ${
            host
              ? html`<button @click=${() => meetings.draw({ o: 'clear', layer: 'ann' }).catch(() => undefined)}>
                  ${tr('mk', 'clearAnn')}
                </button>`
              : nothing
          }
        </div>`
      : nothing;

  return {
    view,
    tools,
    paint,
    penOn: () => pen.on,
    togglePen: () => {
      pen.on = !pen.on;
      stroke = null;
      redraw();
    },
    /** A new shared screen starts unmagnified and without the pen. */
    reset: () => {
      zoom = { scale: 1, x: 0, y: 0 };
      pen.on = false;
      stroke = null;
    },
  };
}
