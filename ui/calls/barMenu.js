// A menu that opens above its button in the meeting's control bar: one open at a time, arrow keys move between its
// items, Escape closes it and gives the focus back to its button, a click outside closes it.

import { html, nothing } from 'lit-html';
import { redraw, redrawNow } from '../core/view.js';

/** @typedef {{label: string, run: () => unknown, on?: boolean}} MenuItem */

/** Which menu is open, by name. @type {string | null} */
let open = null;

export const menuOpen = (/** @type {string} */ name) => open === name;

/** @param {string | null} name */
export function setMenu(name) {
  open = name;
  redraw();
}

/** Opens a menu from its button, its first item taking the focus, or closes it. @param {string} name */
export function toggleMenu(name) {
  open = open === name ? null : name;
  // Drawn at once, so that the item is there to take the focus.
  redrawNow();
  if (open === name)
    /** @type {HTMLElement | null} */ (document.querySelector(`[data-menu="${name}"] [role=menuitem]`))?.focus();
}

/**
 * Keys pressed in a menu's anchor, on its button as on its items, while the menu is open.
 * @param {KeyboardEvent} event
 */
export function menuKeys(event) {
  const anchor = /** @type {HTMLElement} */ (event.currentTarget);
  const items = [...anchor.querySelectorAll('[role=menuitem]')].map((one) => /** @type {HTMLElement} */ (one));
  if (!items.length) return;
  const at = items.indexOf(/** @type {HTMLElement} */ (document.activeElement));
  const step = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }[event.key];
  if (event.key === 'Escape') {
    event.preventDefault();
    event.stopPropagation();
    setMenu(null);
    /** @type {HTMLElement | null} */ (anchor.querySelector(':scope > .call-control'))?.focus();
  } else if (step) {
    event.preventDefault();
    // From the button, down goes to the first item and up to the last.
    const next = at < 0 ? (step > 0 ? 0 : items.length - 1) : (at + step + items.length) % items.length;
    items[next].focus();
  }
}

/** The open menu's items, or nothing. @param {string} name @param {MenuItem[]} items @param {string} [title] */
export const menuView = (name, items, title) =>
  open === name
    ? html`<div class="meet-menu" role="menu" data-menu=${name} aria-label=${title ?? nothing}>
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
