// The left side: search, filters, the chat list and the network line.

import { html, nothing } from 'lit-html';
import { live } from 'lit-html/directives/live.js';
import { repeat } from 'lit-html/directives/repeat.js';
import { t, tr } from '../core/i18n.js';
import { icon, iconButton } from '../core/icons.js';
import { openChat } from '../core/navigation.js';
import { slots } from '../core/slots.js';
import { S, acceptedContacts } from '../core/state.js';
import { arrowKeys, byId, fieldOf, redraw } from '../core/view.js';
import { FILTERS, filterRows, listRows } from '../shared/listing.js';
import { chatRow, hitRow } from './chatRow.js';
import { openNew } from './newSheet.js';
import { runSearch, searchHits, searching } from './search.js';

/** @typedef {import('../shared/records.js').Chat} Chat */

export function focusSearch() {
  const field = /** @type {HTMLInputElement} */ (byId('search'));
  field.focus();
  field.select();
}

/** @param {string} filter */
function setFilter(filter) {
  S.filter = filter;
  redraw();
}

/** @param {KeyboardEvent} event */
function onSearchKey(event) {
  const first = /** @type {HTMLElement | null} */ (byId('chat-list').querySelector('.row'));
  if (event.isComposing) return;
  if (event.key === 'Escape') runSearch('');
  else if (event.key === 'ArrowDown') first?.focus();
  else if (event.key === 'Enter' && S.query.trim()) first?.click();
  else return;
  event.preventDefault();
}

/** @param {string} filter */
const chip = (filter) =>
  html`<button class="chip" aria-pressed=${S.filter === filter} @click=${() => setFilter(filter)}>
    ${filter === 'meeting' ? tr('mk', 'filter') : t(`filter.${filter}`)}
  </button>`;

/** The way into the archive, or out of it. @param {Chat[]} rows */
function archiveRow(rows) {
  if (S.filter === 'archived') {
    return html`<button class="row plain" @click=${() => setFilter('all')}>
      ${icon('back')}<span class="grow">${t('list.back')}</span>
    </button>`;
  }
  const count = rows.filter((row) => row.archived).length;
  if (count === 0 || S.filter !== 'all' || S.query.trim()) return nothing;
  return html`<button class="row plain" @click=${() => setFilter('archived')}>
    ${icon('archive')}<span class="grow">${t('list.archived')}</span><span class="muted">${count}</span>
  </button>`;
}

/** @param {string} query */
const emptyList = (query) =>
  html`<div class="empty">
    <p>${query ? t('list.noMatch', { query }) : t(`list.empty.${S.filter}`)}</p>
    ${S.filter === 'archived' ? nothing : html`<button @click=${openNew}>${tr('nf', 'title')}</button>`}
  </div>`;

function listView() {
  if (!S.entered)
    return html`<div class="empty">
      <div class="progress endless" role="progressbar" aria-label=${t('common.loading')}></div>
    </div>`;
  const all = listRows([...S.chats, ...slots.listRows.all().flat()]);
  const query = S.query.trim();
  const rows = filterRows(all, S.filter, query);
  const hits = searchHits();
  const openId = S.pane?.id ?? S.current;
  // One stop for the Tab key; the arrow keys move within the list.
  const tabStop = (rows.find((row) => row.id === openId) ?? rows[0])?.id;
  const nothingFound = query
    ? rows.length + hits.length === 0 && !searching()
    : rows.every((row) => row.saved && !row.last && !row.archived);
  return html`${archiveRow(all)}
  ${query && rows.length > 0 ? html`<h3 class="section">${t('list.chats')}</h3>` : nothing}
  ${repeat(
    rows,
    (row) => row.id,
    (row) => chatRow(row, row.id === openId, row.id === tabStop),
  )}
  ${hits.length > 0 ? html`<h3 class="section">${t('list.messages')}</h3>` : nothing}
  ${hits.map(({ chat, message }) => hitRow(chat, message, () => openChat(chat.id, message.id)))}
  ${nothingFound ? emptyList(query) : nothing}`;
}

function netLine() {
  if (!S.net) return nothing;
  const online = S.net.diag !== 'offline';
  const n = acceptedContacts().filter((contact) => contact.online).length;
  const connected = n > 0 ? t('net.connectedTo', { n }) : t('net.connected');
  return html`<span class="net-dot ${online ? 'on' : ''}"></span>${online ? connected : t('net.offline')}`;
}

export const sidebarView = () =>
  html`<aside class="side">
    <header class="side-top">
      <h1 class="grow">Tavrin</h1>
      ${slots.sideButtons.all()} ${iconButton('compose', tr('nf', 'title'), openNew, { kind: 'accent' })}
    </header>
    <label class="search">
      ${icon('search')}
      <input
        id="search"
        type="search"
        autocomplete="off"
        placeholder=${t('list.search')}
        aria-label=${t('list.search')}
        .value=${live(S.query)}
        @input=${(/** @type {Event} */ event) => runSearch(fieldOf(event).value)}
        @keydown=${onSearchKey}
      />
    </label>
    <div class="chips filters" role="group" aria-label=${t('list.filters')}>${FILTERS.map(chip)}</div>
    ${slots.sideBanners.all()}
    <nav id="chat-list" class="chat-list" aria-label=${t('list.chats')} @keydown=${arrowKeys('.row')}>
      ${listView()}
    </nav>
    <footer class="net">${netLine()}</footer>
  </aside>`;
