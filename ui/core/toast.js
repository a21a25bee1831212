import { debounce } from './timing.js';
import { byId } from './view.js';

const hideSoon = debounce(2600, () => (byId('toast').hidden = true));

/** Shows a short notice in place of the last one; an empty text shows nothing. @param {string} text */
export function toast(text) {
  if (!text) return;
  Object.assign(byId('toast'), { hidden: false, textContent: text });
  hideSoon();
}
