// Modal cards. There is one at a time: opening another closes the first.

import { html, nothing } from 'lit-html';
import { t } from './i18n.js';
import { icon, iconButton } from './icons.js';
import { arrowKeys, byId, mount, onSubmit, textOf } from './view.js';

/** @typedef {{el: HTMLElement, close: () => void, readonly open: boolean}} Sheet */

/**
 * @typedef {object} MenuItem
 * @property {string} label
 * @property {() => unknown} run
 * @property {string} [icon]
 * @property {string} [tag] a quiet word after the label
 * @property {boolean} [danger]
 */

const FOCUSABLE = 'button, input, textarea, select, summary, iframe, audio, video, a[href], [tabindex="0"]';
const TEXT_FIELD = 'textarea, input:not([type=hidden], [type=file], [type=checkbox], [type=radio], [hidden])';

/** @type {Sheet | null} */
let current = null;

export const closeSheet = () => current?.close();
export const isSheetOpen = () => current !== null;

/** Keeps Tab and Shift+Tab inside a dialog. @param {KeyboardEvent} event @param {HTMLElement} dialog */
export function trapTab(event, dialog) {
  if (event.key !== 'Tab') return;
  const stops = [.../** @type {NodeListOf<HTMLElement>} */ (dialog.querySelectorAll(FOCUSABLE))].filter(
    (stop) => stop.tabIndex >= 0 && !stop.matches(':disabled') && stop.getClientRects().length > 0,
  );
  const [leaving, entering] = event.shiftKey ? [stops[0], stops.at(-1)] : [stops.at(-1), stops[0]];
  const focused = document.activeElement;
  if (focused !== leaving && focused !== dialog && dialog.contains(focused)) return;
  event.preventDefault();
  entering?.focus();
}

/**
 * Opens a card. Its first heading names it, its `data-close` elements close it, and the focus starts on its
 * `data-focus` element, else on its first text field.
 * @param {unknown} content a template, or a function that gives one at every redraw
 * @param {() => void} [onClose] called once, however it closes
 * @param {string} [kind] a class for the card: "cdlg" for a confirmation, "wide", "menu"
 * @returns {Sheet}
 */
export function sheet(content, onClose, kind = '') {
  while (current) current.close();
  const layer = byId('sheet');
  const opener = /** @type {HTMLElement | null} */ (document.activeElement);
  const card = Object.assign(document.createElement('div'), { className: `card ${kind}`, tabIndex: -1 });
  card.setAttribute('role', kind === 'cdlg' ? 'alertdialog' : 'dialog');
  card.setAttribute('aria-modal', 'true');
  card.setAttribute('aria-labelledby', 'sheet-title');
  const listeners = new AbortController();
  const { signal } = listeners;

  function close() {
    if (signal.aborted) return;
    listeners.abort();
    unmount();
    current = null;
    layer.replaceChildren();
    layer.hidden = true;
    opener?.focus();
    onClose?.();
  }

  layer.addEventListener(
    'mousedown',
    (event) => {
      if (event.target !== layer) return;
      event.preventDefault();
      close();
    },
    { signal },
  );
  card.addEventListener('click', (event) => /** @type {Element} */ (event.target).closest('[data-close]') && close());
  document.addEventListener(
    'keydown',
    (event) => {
      trapTab(event, card);
      if (event.key !== 'Escape' || event.isComposing) return;
      event.stopPropagation();
      close();
    },
    { signal, capture: true },
  );

  Object.assign(layer, { className: kind === 'cdlg' ? 'blur' : '', hidden: false }).append(card);
  const unmount = mount(card, () => [
    typeof content === 'function' ? content() : content,
    kind === 'cdlg' ? nothing : iconButton('close', t('common.close'), close, { kind: 'sheet-close' }),
  ]);
  card.querySelector('h1, h2, h3')?.setAttribute('id', 'sheet-title');
  /** @type {HTMLElement} */ (card.querySelector('[data-focus]') ?? card.querySelector(TEXT_FIELD) ?? card).focus();

  current = {
    el: layer,
    close,
    get open() {
      return !signal.aborted;
    },
  };
  return current;
}

/** @param {string} title @param {unknown} [body] @returns {Promise<boolean>} true only when confirmed */
export function confirmBox(title, body = '', label = t('common.ok'), danger = false, cancel = t('common.cancel')) {
  return new Promise((resolve) => {
    sheet(
      html`<h2>${title}</h2>
        ${body ? html`<p class="muted">${body}</p>` : nothing}
        <div class="actions">
          <button data-close>${cancel}</button>
          <button class=${danger ? 'destructive' : 'primary'} data-close data-focus @click=${() => resolve(true)}>
            ${label}
          </button>
        </div>`,
      () => resolve(false),
      'cdlg',
    );
  });
}

/** @param {string} label @returns {Promise<string | null>} the trimmed text; null when dismissed */
export function askText(label, initial = '') {
  return new Promise((resolve) => {
    const answer = onSubmit((fields) => {
      resolve(textOf(fields, 'text'));
      closeSheet();
    });
    sheet(
      html`<form class="stack" @submit=${answer}>
        <h2>${label}</h2>
        <input name="text" aria-label=${label} autocomplete="off" .value=${initial} />
        <div class="actions">
          <button type="button" data-close>${t('common.cancel')}</button>
          <button class="primary">${t('common.ok')}</button>
        </div>
      </form>`,
      () => resolve(null),
    );
  });
}

/** The inside of a `.menu-item` button. @param {MenuItem} item */
export const menuLabel = (item) =>
  html`${icon(item.icon ?? '')}<span class="grow">${item.label}</span
    >${item.tag ? html`<span class="tag">${item.tag}</span>` : nothing}`;

/**
 * A card of choices; choosing closes it first.
 * @param {string} title
 * @param {string} note
 * @param {(MenuItem | false | null | undefined)[]} items
 */
export function menuSheet(title, note, items) {
  const row = (/** @type {MenuItem} */ item, /** @type {number} */ index) => {
    const choose = () => {
      closeSheet();
      item.run();
    };
    return html`<button class="menu-item ${item.danger ? 'danger' : ''}" ?data-focus=${index === 0} @click=${choose}>
      ${menuLabel(item)}
    </button>`;
  };
  return sheet(
    html`<h2 dir="auto">${title}</h2>
      ${note ? html`<p class="muted clamp" dir="auto">${note}</p>` : nothing}
      <div class="menu-list" @keydown=${arrowKeys('.menu-item')}>${items.flatMap((item) => item || []).map(row)}</div>`,
    undefined,
    'menu',
  );
}
