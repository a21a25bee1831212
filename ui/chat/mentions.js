// Completing "@name" in a group's composer.

import { html, nothing } from 'lit-html';
import { t } from '../core/i18n.js';
import { me, nameOf } from '../core/state.js';
import { redraw } from '../core/view.js';
import { mentionChoices } from '../shared/compose.js';
import { moveSelection } from '../shared/newflow.js';

/** @typedef {import('../shared/records.js').Chat} Chat */

/** @type {{field: HTMLTextAreaElement, at: number, names: string[], selected: number} | null} */
let offer = null;

/** The people who can be mentioned; null outside groups. @param {Chat | undefined} chat */
export const mentionable = (chat) =>
  chat?.members?.filter((identity) => identity !== me()).map((identity) => ({ identity, name: nameOf(identity) })) ??
  null;

export function closeMentions() {
  offer = null;
  redraw();
}

/** @param {HTMLTextAreaElement} field @param {Chat} chat */
export function offerMentions(field, chat) {
  const names = mentionable(chat)?.map((member) => member.name);
  const choices = names && mentionChoices(field.value.slice(0, field.selectionStart), names);
  offer = choices ? { field, ...choices, selected: 0 } : null;
}

/** @param {string} name */
function insert(name) {
  if (!offer) return;
  const { field, at } = offer;
  field.setRangeText(`@${name} `, at, field.selectionStart, 'end');
  field.dispatchEvent(new Event('input'));
}

/** @param {KeyboardEvent} event @returns {boolean} whether the list took the key */
export function onMentionKey(event) {
  if (!offer) return false;
  const { names, selected } = offer;
  if (event.key === 'ArrowDown' || event.key === 'ArrowUp')
    offer.selected = moveSelection(selected, event.key === 'ArrowDown' ? 1 : -1, names.length);
  else if (event.key === 'Enter' || event.key === 'Tab') insert(names[selected]);
  else if (event.key === 'Escape') offer = null;
  else return false;
  event.preventDefault();
  redraw();
  return true;
}

/** The id of the highlighted choice, for the field's `aria-activedescendant`. */
export const activeMention = () => (offer ? `mention-${offer.selected}` : nothing);

export function mentionList() {
  const choice = (/** @type {string} */ name, /** @type {number} */ at) => {
    // On "mousedown", so that the text field keeps the focus and its caret.
    const pick = (/** @type {Event} */ event) => {
      event.preventDefault();
      insert(name);
    };
    return html`<div
      id="mention-${at}"
      class="menu-item"
      role="option"
      aria-selected=${at === offer?.selected}
      @mousedown=${pick}
    >
      <bdi class="grow">@${name}</bdi
      >${name === 'all' ? html`<span class="tag">${t('composer.everyone')}</span>` : nothing}
    </div>`;
  };
  return offer
    ? html`<div class="popover mentions" role="listbox" aria-label=${t('composer.mention')}>
        ${offer.names.map(choice)}
      </div>`
    : nothing;
}
