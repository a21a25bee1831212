// Drawing. A view is a function from the state to a template; a redraw runs them all and lit-html patches only
// what changed, so focus, selections and playing media stay as they are.

import { render } from 'lit-html';
import { attempt, createTopic } from './events.js';

/** @type {Map<HTMLElement, () => unknown>} */
const views = new Map();
/** @type {ReturnType<typeof setTimeout> | undefined} */
let scheduled;

/** For state that is derived from other state. */
export const beforeDraw = createTopic();
/** For what needs the finished document: focus, scroll positions, measurements. */
export const afterDraw = createTopic();

/** Draws at once; needed only when the next statement reads the document. */
export function redrawNow() {
  clearTimeout(scheduled);
  scheduled = undefined;
  beforeDraw.emit();
  for (const [container, view] of views) attempt(() => render(view(), container));
  afterDraw.emit();
}

/** Draws soon, once for any number of calls. It uses a timer because a hidden window gets no animation frames. */
export function redraw() {
  scheduled ??= setTimeout(redrawNow);
}

/** Keeps a container showing a view, until the result is called. @param {HTMLElement} container @param {() => unknown} view */
export function mount(container, view) {
  if (!views.has(container)) container.replaceChildren();
  views.set(container, view);
  redrawNow();
  return () => void views.delete(container);
}

/** An element that is known to exist. @param {string} id */
export const byId = (id) => /** @type {HTMLElement} */ (document.getElementById(id));

/** Fills the window with a screen. @param {string} name becomes the root's class @param {() => unknown} view */
export function showScreen(name, view) {
  byId('root').className = name;
  mount(byId('root'), view);
}

/** The field that an event came from. @param {Event} event */
export const fieldOf = (event) => /** @type {HTMLInputElement} */ (event.target);

/** A handler for a form's "submit" that is given the form's fields. @param {(fields: FormData) => unknown} action */
export const onSubmit = (action) => (/** @type {SubmitEvent} */ event) => {
  event.preventDefault();
  action(new FormData(/** @type {HTMLFormElement} */ (event.currentTarget)));
};

/** The trimmed text of a form's field. @param {FormData} fields @param {string} name */
export const textOf = (fields, name) => String(fields.get(name) ?? '').trim();

/** A "keydown" handler that moves the focus among a container's items with the arrow keys. @param {string} selector */
export const arrowKeys = (selector) => (/** @type {KeyboardEvent} */ event) => {
  const items = [.../** @type {HTMLElement} */ (event.currentTarget).querySelectorAll(selector)];
  const at = items.indexOf(/** @type {Element} */ (event.target));
  const next = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: items.length - 1 }[event.key];
  if (at < 0 || next === undefined) return;
  event.preventDefault();
  /** @type {HTMLElement | undefined} */ (items[next])?.focus();
};
