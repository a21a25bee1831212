// What can be done with one message.

import { html } from 'lit-html';
import { copyText } from '../core/clipboard.js';
import { forgetRows, rowsOf } from '../core/conversations.js';
import { summaryOf } from '../core/describe.js';
import { fe, toastErr } from '../core/errors.js';
import { t, tr } from '../core/i18n.js';
import { setMeta } from '../core/meta.js';
import { sendBody } from '../core/send.js';
import { confirmBox, menuSheet, sheet } from '../core/sheets.js';
import { S, me } from '../core/state.js';
import { toast } from '../core/toast.js';
import { redraw } from '../core/view.js';
import { messageSeal } from '../shared/digest.js';
import { clip } from '../shared/values.js';
import { startEdit } from './composer.js';
import { canForward, forwardTo, openForward } from './forward.js';
import { openMsgInfo } from './receipts.js';
import { toggleSelected } from './selection.js';
import { isStarred, toggleStar } from './stars.js';

/** @typedef {import('../shared/fold.js').Message} Message */
/** @typedef {import('../shared/records.js').Chat} Chat */

const EDIT_WINDOW_MS = 15 * 60_000;
const SUMMARY_MAX = 160;

/** Choosing one's own reaction again takes it back. @param {Message} message @param {string} emoji */
export function react({ conv, id, reactions }, emoji) {
  const e = reactions?.get(emoji)?.includes(me()) ? '' : emoji;
  return sendBody({ t: 'react', target: id, e }, conv).catch(toastErr());
}

/** Removes a message from this computer, with its edits, which hold its words too. @param {Message} message */
async function forget({ conv, id, author }) {
  const edits = rowsOf(conv).filter((row) => row.author === author && row.body?.t === 'edit' && row.body.target === id);
  await forgetRows(conv, [{ id, author }, ...edits]).finally(redraw);
}

/** Sends a failed text anew. @param {Message} message */
export async function retry(message) {
  try {
    await sendBody({ t: 'text', text: message.text, r: message.replyTo ?? null }, message.conv);
  } catch (error) {
    return toast(t('composer.notSent', { reason: fe(error) }));
  }
  await forget(message).catch(console.warn);
}

/** @param {Message} message @param {'deleteAll' | 'deleteMine'} scope */
async function askDelete(message, scope) {
  if (!(await confirmBox(t(`message.${scope}.title`), t(`message.${scope}.body`), t('common.delete'), true))) return;
  const { conv, id } = message;
  try {
    await (scope === 'deleteAll' ? sendBody({ t: 'del', target: id }, conv) : setMeta(`hidden.${conv}.${id}`, '1'));
    await forget(message);
  } catch (error) {
    toastErr()(error);
  }
}

/** @param {Message} message @param {Chat} chat */
async function openSeal(message, chat) {
  sheet(
    html`<h2>${t('message.seal')}</h2>
      <p class="seal">${await messageSeal(message)}</p>
      <p class="muted">${t('message.seal.body', { name: chat.name || t('name.otherPerson') })}</p>
      <div class="actions"><button class="primary" data-close>${t('common.done')}</button></div>`,
  );
}

/** @param {Message} message @param {string} saved the id of Saved Messages */
const keepInSaved = (message, saved) =>
  forwardTo(message, saved).then((sent) => toast(sent ? tr('saved', 'done') : t('forward.nothing')), toastErr());

/** @param {Message} message @param {Chat} chat */
export function openMsgMenu(message, chat) {
  const { conv, id, mine, deleted, text, ts } = message;
  const summary = clip(summaryOf(message), SUMMARY_MAX);
  const saved = S.info?.saved;
  const own = mine && !deleted;
  const changeable = own && Boolean(message.changeable);
  const editable =
    changeable && message.kind === 'text' && text !== '' && !chat.left && Date.now() - ts < EDIT_WINDOW_MS;
  const forwardable = canForward(message);
  menuSheet(t('message.title'), summary, [
    editable && { icon: 'edit', label: t('message.edit'), run: () => startEdit(message) },
    forwardable && !chat.saved && saved
      ? { icon: 'bookmark', label: tr('saved', 'forwardTo'), run: () => keepInSaved(message, saved) }
      : null,
    forwardable && { icon: 'forward', label: t('message.forward'), run: () => openForward([message]) },
    !deleted && {
      icon: 'star',
      label: tr('ux', isStarred(conv, id) ? 'unstar' : 'star'),
      run: () => toggleStar(message),
    },
    !deleted && { icon: 'copy', label: t('message.copy'), run: () => copyText(summaryOf(message)) },
    { icon: 'select', label: t('message.select'), run: () => toggleSelected(id) },
    own && !chat.saved && { icon: 'info', label: tr('micro', 'info'), run: () => openMsgInfo(message, chat, summary) },
    !deleted && { icon: 'seal', label: t('message.seal'), run: () => openSeal(message, chat) },
    { icon: 'trash', danger: true, label: t('message.deleteMine'), run: () => askDelete(message, 'deleteMine') },
    changeable &&
      !chat.left && {
        icon: 'trash',
        danger: true,
        label: t('message.deleteAll'),
        run: () => askDelete(message, 'deleteAll'),
      },
  ]);
}
