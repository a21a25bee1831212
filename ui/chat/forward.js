// Passing messages on to other chats.

import { html } from 'lit-html';
import { chatAvatar } from '../core/avatar.js';
import { userError } from '../core/errmap.js';
import { toastErr } from '../core/errors.js';
import { t } from '../core/i18n.js';
import { savedPath, sendBody, shareFile } from '../core/send.js';
import { sheet } from '../core/sheets.js';
import { S, myName, nameOf } from '../core/state.js';
import { toast } from '../core/toast.js';
import { redraw } from '../core/view.js';
import { kindOf } from '../shared/bodies.js';
import { mimeOf } from '../shared/preview.js';
import { forwardBody, forwardKeys, forwardOrigin, savedFirst } from '../shared/saved.js';

/** @typedef {import('../shared/fold.js').Message} Message */

/** @param {Message} message */
export const canForward = (message) => Boolean(kindOf(message.kind).forwards) && !message.deleted;

/** @param {Message} message @param {string} conv @returns {Promise<boolean>} whether anything was sent */
export async function forwardTo(message, conv) {
  const origin = forwardOrigin(message, myName(), nameOf(message.author, message.claimedName));
  const body = forwardBody(message, origin);
  if (body) await sendBody(body, conv);
  if (!message.file) return Boolean(body);
  const path = savedPath(message);
  if (!path) throw userError(t('forward.saveFirst'));
  const { name, mime, seconds } = message.file;
  await shareFile(path, conv, {
    name,
    mime: mimeOf(name, mime),
    d: seconds || undefined,
    ...forwardKeys(message, origin),
  });
  return true;
}

/**
 * @param {Message[]} messages oldest first @param {Iterable<string>} convs
 * @returns {Promise<Set<string>>} the chats that something was sent to
 */
export async function forwardAll(messages, convs) {
  const reached = new Set();
  for (const message of messages) for (const conv of convs) if (await forwardTo(message, conv)) reached.add(conv);
  return reached;
}

/** @param {Message[]} messages oldest first */
export function openForward(messages) {
  const chats = savedFirst(S.chats.filter((chat) => !chat.request && !chat.left && (chat.saved || !chat.deleted)));
  /** @type {Set<string>} */
  const chosen = new Set();

  async function send() {
    card.close();
    try {
      const reached = await forwardAll(messages, chosen);
      toast(reached.size > 0 ? t('forward.done', { n: reached.size }) : t('forward.nothing'));
    } catch (error) {
      toastErr()(error);
    }
  }

  /** @param {import('../shared/records.js').Chat} chat */
  function choice(chat) {
    const toggle = () => {
      if (!chosen.delete(chat.id)) chosen.add(chat.id);
      redraw();
    };
    return html`<label class="menu-item"
      >${chatAvatar(chat, 'small')}<bdi class="grow">${chat.name}</bdi><input type="checkbox" @change=${toggle}
    /></label>`;
  }

  const card = sheet(
    () =>
      html`<h2>${t('forward.title')}</h2>
        <div class="menu-list scrolling">${chats.map(choice)}</div>
        <div class="actions">
          <button data-close>${t('common.cancel')}</button>
          <button class="primary" ?disabled=${chosen.size === 0} @click=${send}>${t('message.forward')}</button>
        </div>`,
  );
}
