// A menu that opens above its button in the meeting's control bar: one open at a time, arrow keys move between its
// items, Escape closes it and gives the focus back to its button, a click outside closes it.

import { html, nothing } from 'lit-html';
import { redraw } from '../core/view.js';

/** @typedef {{label: string, run: () => unknown, on?: boolean}} MenuItem */

/** Which menu is open, by name. @type {string | null} */
let open = null;

export const menuOpen = (/** @type {string} */ name) => open === name;

/** @param {string | null} name */
export function setMenu(name) {
  open = name;
  redraw();
}

/** @param {KeyboardEvent} event */
function onKey(event) {
  const menu = /** @type {HTMLElement} */ (event.currentTarget);
  const items = [...menu.querySelectorAll('[role=menuitem]')].map((one) => /** @type {HTMLElement} */ (one));
  const at = items.indexOf(/** @type {HTMLElement} */ (document.activeElement));
  if (event.key === 'Escape') {
    event.preventDefault();
    event.stopPropagation();
    setMenu(null);
    /** @type {HTMLElement | null} */ (menu.parentElement?.querySelector('.call-control'))?.focus();
  } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    event.preventDefault();
    const step = event.key === 'ArrowDown' ? 1 : -1;
    items[(at + step + items.length) % items.length]?.focus();
  }
}

/** The open menu's items, or nothing. @param {string} name @param {MenuItem[]} items @param {string} [title] */
export const menuView = (name, items, title) =>
  open === name
    ? html`<div class="meet-menu" role="menu" aria-label=${title ?? nothing} @keydown=${onKey}>
        ${title ? html`<p class="meet-menu-title">${title}</p>` : nothing}
        ${items.map(
          (item) =>
            html`<button
              role="menuitem"
              class=${item.on ? 'on' : ''}
              @click=${() => {
                setMenu(null);
                item.run();
              }}
            >
              ${item.label}
            </button>`,
        )}
      </div>`
    : nothing;

/** A click outside the open menu closes it. */
export function closeMenusOutside() {
  document.addEventListener('pointerdown', (event) => {
    if (open && !(/** @type {Element} */ (event.target).closest?.('.meet-menu-anchor'))) setMenu(null);
  });
}
