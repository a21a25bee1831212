// Starred messages: bookmarks that stay on this computer.

import { html } from 'lit-html';
import { loadRows, rowsForgotten, threadOf } from '../core/conversations.js';
import { summaryOf } from '../core/describe.js';
import { toastErr } from '../core/errors.js';
import { onBody } from '../core/events.js';
import { tr } from '../core/i18n.js';
import { iconButton } from '../core/icons.js';
import { setMeta } from '../core/meta.js';
import { openChat } from '../core/navigation.js';
import { sheet } from '../core/sheets.js';
import { S, myName, nameOf } from '../core/state.js';
import { fmtWhen } from '../core/time.js';
import { toast } from '../core/toast.js';
import { STAR_TEXT_MAX, starKey, starredRows } from '../shared/lists.js';
import { clip } from '../shared/values.js';

/** @param {string} conv @param {string} id */
export const isStarred = (conv, id) => Boolean(S.meta[starKey(conv, id)]);

/** @param {import('../shared/fold.js').Message} message */
export function toggleStar(message) {
  const { conv, id, ts, mine } = message;
  const was = isStarred(conv, id);
  const text = clip(message.file?.name ?? summaryOf(message), STAR_TEXT_MAX);
  const author = mine ? myName() : nameOf(message.author, message.claimedName);
  const stored = setMeta(starKey(conv, id), was ? '' : JSON.stringify({ chatId: conv, id, text, author, ts }));
  return stored.then(() => toast(tr('ux', was ? 'unstarred' : 'starred')), toastErr());
}

/** @param {ReturnType<typeof starredRows>[number]} star */
const starRow = ({ key, chatId, id, title, text, ts }) =>
  html`<div class="list-row">
    <button class="menu-item" data-close @click=${() => openChat(chatId, id)}>
      <span class="row-text">
        <span class="row-line"><bdi class="row-name">${title}</bdi><span class="row-time">${fmtWhen(ts)}</span></span>
        <span class="clamp" dir="auto">${text}</span>
      </span>
    </button>
    ${iconButton('star', tr('ux', 'unstar'), () => setMeta(key, '').catch(toastErr()), { kind: 'accent filled' })}
  </div>`;

export function openStarred() {
  sheet(() => {
    const rows = starredRows(S.meta, S.chats);
    return html`<h2>${tr('ux', 'starredTitle')}</h2>
      ${rows.length > 0 ? html`<div>${rows.map(starRow)}</div>` : html`<p class="muted">${tr('ux', 'starredEmpty')}</p>`}`;
  });
}

/** A star holds a copy of its message's words, which must go when the message does. */
export function installStars() {
  const unstar = (/** @type {string} */ conv, /** @type {string} */ id) =>
    isStarred(conv, id) && setMeta(starKey(conv, id), '');
  rowsForgotten.on(({ conv, ids }) => Promise.all(ids.map((id) => unstar(conv, id))));
  onBody('del', async ({ conv, body: { target } }) => {
    if (typeof target !== 'string' || !isStarred(conv, target)) return;
    await loadRows(conv, (rows) => rows.some((row) => row.id === target));
    if (threadOf(conv).byId.get(target)?.deleted) await unstar(conv, target);
  });
}
