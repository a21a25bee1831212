// People who used one of our invites and wait to be accepted.

import { html } from 'lit-html';
import { clearChat } from '../chat/chatActions.js';
import { avatar } from '../core/avatar.js';
import { req } from '../core/bridge.js';
import { refreshChats } from '../core/chats.js';
import { toastErr } from '../core/errors.js';
import { t, tr } from '../core/i18n.js';
import { openChat } from '../core/navigation.js';
import { sheet } from '../core/sheets.js';
import { S } from '../core/state.js';
import { toast } from '../core/toast.js';
import { redraw } from '../core/view.js';
import { requestRows } from '../shared/lists.js';
import { setBlocked } from '../chat/blocking.js';

/** @typedef {import('../shared/records.js').Contact} Contact */

export function openRequests() {
  /** The identities whose answer is under way. @type {Set<string>} */
  const busy = new Set();

  /** @param {Contact} contact @param {() => Promise<unknown>} action @param {string} done */
  async function answer({ identity }, action, done) {
    busy.add(identity);
    redraw();
    try {
      await action();
      await refreshChats();
      toast(done);
      if (requestRows(S.chats).length === 0) card.close();
    } catch (error) {
      toastErr()(error);
    }
    busy.delete(identity);
    redraw();
  }

  /** @param {Contact} contact */
  function row(contact) {
    const { identity, chatId } = contact;
    const name = contact.name || 'Tavrin';
    const accept = () => req('contact.accept', { identity });
    return html`<div class="list-row">
      <button class="menu-item" data-close @click=${() => openChat(chatId)}>
        ${avatar(identity, name, { size: 'small' })}
        <span class="row-text"
          ><bdi class="row-name">${name}</bdi><span class="row-preview">${t('list.request')}</span></span
        >
      </button>
      <fieldset class="actions" ?disabled=${busy.has(identity)}>
        <button @click=${() => answer(contact, () => clearChat(chatId), tr('ux', 'requestDeleted'))}>
          ${t('common.delete')}
        </button>
        <button class="danger" @click=${() => answer(contact, () => setBlocked(contact, true), '')}>
          ${t('block.block')}
        </button>
        <button class="primary" @click=${() => answer(contact, accept, tr('ux', 'requestAccepted'))}>
          ${t('common.accept')}
        </button>
      </fieldset>
    </div>`;
  }

  function content() {
    const requests = requestRows(S.chats);
    return html`<h2>${tr('ux', 'requestsTitle')}</h2>
      ${requests.length > 0 ? requests.map(row) : html`<p class="muted">${tr('ux', 'requestsEmpty')}</p>`}`;
  }

  const card = sheet(content, undefined, 'wide');
}
