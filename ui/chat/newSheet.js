// The "New" sheet: start something, or pick a contact to write to.

import { html, nothing } from 'lit-html';
import { chatAvatar } from '../core/avatar.js';
import { tr } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { openChat } from '../core/navigation.js';
import { menuLabel, sheet } from '../core/sheets.js';
import { slots } from '../core/slots.js';
import { S } from '../core/state.js';
import { fieldOf, redrawNow } from '../core/view.js';
import { filterContacts, moveSelection } from '../shared/newflow.js';
import { openNewChat } from './invites.js';

/** @typedef {{content: unknown, run: () => unknown}} Choice */

/** @param {import('../core/sheets.js').MenuItem} item @returns {Choice} */
const actionChoice = (item) => ({ content: menuLabel(item), run: item.run });

/** @param {string} query */
export function choicesFor(query) {
  const offered = query ? [] : slots.newActions.all();
  const people = filterContacts(
    S.chats.filter((chat) => chat.contact && !chat.request && !chat.contactDeleted),
    query,
  );
  return {
    actions: offered.filter((item) => !item.quick).map(actionChoice),
    quick: offered.filter((item) => item.quick).map(actionChoice),
    people: people.map((chat) => ({
      content: html`${chatAvatar(chat, 'small')}<bdi class="grow">${chat.name}</bdi>`,
      run: () => openChat(chat.id),
    })),
    instead:
      query && people.length === 0
        ? [actionChoice({ icon: 'personAdd', label: tr('nf', 'addVia'), run: openNewChat })]
        : [],
  };
}

export function openNew() {
  let query = '';
  let selected = -1;

  /** @param {Choice | undefined} choice */
  function choose(choice) {
    if (!choice) return;
    card.close();
    choice.run();
  }

  /** @param {Event} event */
  function onInput(event) {
    query = fieldOf(event).value.trim();
    selected = -1;
    redrawNow();
  }

  /** @param {KeyboardEvent} event */
  function onKey(event) {
    const all = Object.values(choicesFor(query)).flat();
    if (event.isComposing || !['Enter', 'ArrowDown', 'ArrowUp'].includes(event.key)) return;
    event.preventDefault();
    if (event.key === 'Enter') return choose(all[selected < 0 && query ? 0 : selected]);
    selected = moveSelection(selected, event.key === 'ArrowDown' ? 1 : -1, all.length);
    redrawNow();
    card.el.querySelector('[aria-selected=true]')?.scrollIntoView({ block: 'nearest' });
  }

  function content() {
    const { actions, quick, people, instead } = choicesFor(query);
    const all = [...actions, ...quick, ...people, ...instead];
    const option = (/** @type {string} */ kind) => (/** @type {Choice} */ choice) => {
      const at = all.indexOf(choice);
      return html`<button
        id="new-${at}"
        class=${kind}
        role="option"
        tabindex="-1"
        aria-selected=${at === selected}
        @click=${() => choose(choice)}
      >
        ${choice.content}
      </button>`;
    };
    return html`<h2>${tr('nf', 'title')}</h2>
      <label class="search">
        ${icon('search')}
        <input
          role="combobox"
          aria-expanded="true"
          aria-controls="new-choices"
          aria-activedescendant=${selected < 0 ? nothing : `new-${selected}`}
          autocomplete="off"
          placeholder=${tr('nf', 'search')}
          aria-label=${tr('nf', 'search')}
          @input=${onInput}
          @keydown=${onKey}
        />
      </label>
      <div id="new-choices" class="menu-list new-choices" role="listbox" aria-label=${tr('nf', 'title')}>
        ${actions.map(option('menu-item'))}
        ${
          quick.length > 0
            ? html`<h3 class="section">${tr('nf', 'quick')}</h3>
                <div class="chips">${quick.map(option('chip'))}</div>`
            : nothing
        }
        <h3 class="section">${tr('nf', 'contacts')}</h3>
        ${people.map(option('menu-item'))}
        ${people.length === 0 ? html`<p class="muted">${query ? tr('nf', 'noMatch', { query }) : tr('nf', 'empty')}</p>` : nothing}
        ${instead.map(option('menu-item'))}
      </div>
      <p class="hint">${tr('nf', 'keys')}</p>`;
  }

  const card = sheet(content);
}
