// The meeting's background menu: a control in the bar that opens the choices above it.

import { html, nothing } from 'lit-html';
import { t } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { arrowKeys, redraw } from '../core/view.js';
import { BG_CHOICES, bgImage } from './background.js';

let open = false;

/** @type {Map<string, string>} small pictures of the built-in backgrounds */
const thumbs = new Map();
/** @param {string} id */
function thumb(id) {
  let url = thumbs.get(id);
  if (url) return url;
  const small = document.createElement('canvas');
  small.width = 96;
  small.height = 54;
  // Drawn small first, so that the patterns keep their size and still show in the thumbnail.
  /** @type {CanvasRenderingContext2D} */ (small.getContext('2d')).drawImage(bgImage(id, 384, 216), 0, 0, 96, 54);
  url = small.toDataURL();
  thumbs.set(id, url);
  return url;
}

/** @param {string} choice */
const label = (choice) =>
  ({
    none: t('meet.bgNone'),
    blur: t('meet.bgBlur'),
    office: t('meet.bgOffice'),
    batik: t('meet.bgBatik'),
    blue: t('meet.bgBlue'),
  })[choice] ?? choice;

/** @param {boolean} next */
function setOpen(next) {
  if (open === next) return;
  open = next;
  if (open) setTimeout(() => document.addEventListener('pointerdown', outside, true));
  else document.removeEventListener('pointerdown', outside, true);
  redraw();
  if (open)
    requestAnimationFrame(() =>
      /** @type {HTMLElement | null} */ (document.querySelector('.meet-bg-menu [aria-checked=true]'))?.focus(),
    );
}

/** @param {PointerEvent} event */
function outside(event) {
  if (!(/** @type {Element} */ (event.target).closest?.('.meet-bg'))) setOpen(false);
}

/** @param {KeyboardEvent} event */
function keys(event) {
  if (event.key !== 'Escape') return arrowKeys('[role=menuitemradio]')(event);
  event.stopPropagation();
  setOpen(false);
  /** @type {HTMLElement | null} */ (document.querySelector('.meet-bg > .call-control'))?.focus();
  return undefined;
}

/**
 * @param {string} current the choice in use
 * @param {(choice: import('./background.js').BgChoice) => Promise<unknown>} choose
 */
export function backgroundControl(current, choose) {
  const name = t('meet.background');
  return html`<span class="meet-bg" @keydown=${keys}>
    ${
      open
        ? html`<div class="meet-bg-menu" role="menu" aria-label=${t('meet.bgTitle')}>
            <p>${t('meet.bgTitle')}</p>
            ${BG_CHOICES.map(
              (choice) =>
                html`<button
                  type="button"
                  role="menuitemradio"
                  aria-checked=${choice === current ? 'true' : 'false'}
                  @click=${() => (setOpen(false), void choose(choice))}
                >
                  <span class="meet-bg-thumb ${choice}">
                    ${choice === 'none' || choice === 'blur' ? icon(choice === 'none' ? 'person' : 'status') : html`<img alt="" src=${thumb(choice)} />`}
                  </span>
                  <span>${label(choice)}</span>
                </button>`,
            )}
          </div>`
        : nothing
    }
    <button
      type="button"
      class="call-control ${open || current !== 'none' ? 'on' : ''}"
      aria-label=${name}
      aria-haspopup="menu"
      aria-expanded=${open ? 'true' : 'false'}
      title=${name}
      @click=${() => setOpen(!open)}
    >
      ${icon('image')}<span>${name}</span>
    </button>
  </span>`;
}
