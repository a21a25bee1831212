// The meeting's shared whiteboard: strokes drawn in fractions of the board, merged by the meeting's board, and
// saved as a picture on request.

import { html, nothing } from 'lit-html';
import { saveBytes } from '../core/bridge.js';
import { tr } from '../core/i18n.js';
import { toast } from '../core/toast.js';
import { redraw } from '../core/view.js';
import { extendStroke, penPoint } from '../shared/call/stage.js';
import { PEN_COLOURS, paintStrokes } from './present.js';

const BOARD_WIDTH = 4;

/** @param {ReturnType<import('./meetings.js').createMeetings>} meetings @param {() => string} me */
export function createWhiteboard(meetings, me) {
  let colour = PEN_COLOURS[0][0];
  /** The stroke under the pen. @type {number[] | null} */
  let drawing = null;

  /** @param {PointerEvent} event */
  const pointOf = (event) => {
    const box = /** @type {HTMLCanvasElement} */ (event.currentTarget).getBoundingClientRect();
    return penPoint(event.clientX - box.left, event.clientY - box.top, box);
  };

  /** Paints the board, and the stroke under the pen, onto its canvas. */
  function paint() {
    const canvas = /** @type {HTMLCanvasElement | null} */ (document.querySelector('.meet-board canvas'));
    if (!canvas || !meetings.state().room) return;
    // Drawn at the screen's own resolution, so that lines stay sharp and their width means the same everywhere.
    const side = Math.round(canvas.clientWidth * (window.devicePixelRatio || 1));
    if (side > 0 && canvas.width !== side) Object.assign(canvas, { width: side, height: side });
    const strokes = meetings.board().strokes('wb');
    canvas.dataset.strokes = String(strokes.length);
    paintStrokes(canvas, drawing ? [...strokes, { pts: drawing, col: colour, w: BOARD_WIDTH }] : strokes, '#ffffff');
  }

  /** @param {PointerEvent} event */
  function down(event) {
    /** @type {HTMLCanvasElement} */ (event.currentTarget).setPointerCapture?.(event.pointerId);
    drawing = pointOf(event);
    paint();
  }

  /** @param {PointerEvent} event */
  function move(event) {
    if (!drawing) return;
    drawing = extendStroke(drawing, pointOf(event));
    paint();
  }

  function up() {
    const pts = drawing;
    drawing = null;
    if (!pts) return;
    meetings
      .draw({ o: 'add', id: crypto.randomUUID().slice(0, 12), col: colour, w: BOARD_WIDTH, layer: 'wb', pts })
      .catch((error) => toast(String(error?.message ?? error)));
  }

  function undoMine() {
    const mine = meetings
      .board()
      .strokes('wb')
      .filter((one) => one.author === me())
      .at(-1);
    if (mine) meetings.draw({ o: 'del', id: mine.id }).catch(() => undefined);
  }

  async function save() {
    const canvas = /** @type {HTMLCanvasElement | null} */ (document.querySelector('.meet-board canvas'));
    const blob = canvas && (await new Promise((resolve) => canvas.toBlob(resolve, 'image/png')));
    if (!(blob instanceof Blob)) return;
    const saved = await saveBytes('Tavrin whiteboard.png', new Uint8Array(await blob.arrayBuffer())).catch(() => null);
    if (saved) toast(tr('ms', 'boardSaved'));
  }

  /** The board over the whole stage. @param {boolean} host @param {() => void} close */
  const view = (host, close) =>
    html`<div class="meet-stage meet-board-stage">
      <div class="meet-board">
        <canvas
          width="640"
          height="640"
          aria-label=${tr('ms', 'board')}
          @pointerdown=${down}
          @pointermove=${move}
          @pointerup=${up}
          @pointercancel=${up}
        ></canvas>
        <div class="meet-pens">
          ${PEN_COLOURS.map(
            ([one, label]) =>
              html`<button
                class="meet-pen ${one === colour ? 'on' : ''}"
                style="background: ${one}"
                aria-label=${tr('ms', label)}
                aria-pressed=${one === colour}
                @click=${() => ((colour = one), redraw())}
              ></button>`,
          )}
        </div>
        <div class="meet-board-actions">
          <button @click=${undoMine}>${tr('ms', 'undoMine')}</button>
          ${host ? html`<button @click=${() => meetings.draw({ o: 'clear', layer: 'wb' }).catch(() => undefined)}>${tr('ms', 'clear')}</button>` : nothing}
          <button @click=${save}>${tr('ms', 'saveImage')}</button>
          <button @click=${close}>${tr('ms', 'closeBoard')}</button>
        </div>
      </div>
    </div>`;

  return { view, paint };
}
