// The row under the thread where messages are written.

import { html, nothing } from 'lit-html';
import { live } from 'lit-html/directives/live.js';
import { threadOf } from '../core/conversations.js';
import { authorName, summaryOf } from '../core/describe.js';
import { fe } from '../core/errors.js';
import { chatSwitched } from '../core/events.js';
import { t } from '../core/i18n.js';
import { icon, iconButton } from '../core/icons.js';
import { fitsOneMessage, forgetTyping, sendBody, sendTyping, textMayFit } from '../core/send.js';
import { isSheetOpen } from '../core/sheets.js';
import { slots } from '../core/slots.js';
import { S } from '../core/state.js';
import { toast } from '../core/toast.js';
import { afterDraw, redraw } from '../core/view.js';
import { textBody } from '../shared/compose.js';
import { pickFiles, preparingIn, sendBlobs } from './attachments.js';
import { draftOf, setDraft } from './drafts.js';
import { sendLocation } from './location.js';
import { activeMention, closeMentions, mentionList, mentionable, offerMentions, onMentionKey } from './mentions.js';
import { openPoll } from './polls.js';
import { view } from './viewState.js';

/** @typedef {import('../shared/fold.js').Message} Message */
/** @typedef {import('../shared/records.js').Chat} Chat */

/** What the field holds. A stored draft may be shorter. */
let text = '';
let wantsFocus = false;

export function focusComposer() {
  wantsFocus = true;
  redraw();
}

/** @param {string} value */
function fill(value) {
  text = value;
  focusComposer();
  closeMentions();
}

/** Ends a reply or an edit; after an edit the draft is back. */
function dropTarget() {
  const editing = view.editing;
  Object.assign(view, { replyTo: null, editing: null });
  fill(editing && S.current ? draftOf(S.current) : text);
}

/** @param {Message} message */
export function startReply({ id }) {
  dropTarget();
  view.replyTo = id;
}

/** @param {Message} message */
export function startEdit(message) {
  Object.assign(view, { replyTo: null, editing: message.id });
  fill(message.text);
}

/** Gives the words of a failed send back, wherever the user has gone meanwhile. @param {string} conv @param {string} unsent @param {Partial<typeof view>} target */
function restore(conv, unsent, target) {
  const open = S.current === conv;
  if (open && !text) Object.assign(view, target);
  const kept = [unsent, open ? text : draftOf(conv)].filter(Boolean).join('\n');
  if (open) fill(kept);
  if (!open || !view.editing) setDraft(conv, kept);
}

/** @param {Chat} chat */
async function sendText(chat) {
  const words = text.trim();
  if (!words) return;
  const { replyTo, editing } = view;
  const body = editing ? { t: 'edit', target: editing, text: words } : textBody(words, replyTo, mentionable(chat));
  // Refused before the words leave the field, so that they can be shortened.
  if (!fitsOneMessage(body)) return toast(t('composer.tooLong'));
  if (!editing) setDraft(chat.id, (text = ''));
  dropTarget();
  forgetTyping(chat.id);
  try {
    await sendBody(body, chat.id);
  } catch (error) {
    restore(chat.id, words, { replyTo, editing });
    toast(t('composer.notSent', { reason: fe(error) }));
  }
}

/** @param {Chat} chat */
const onInput = (chat) => (/** @type {Event} */ event) => {
  const field = /** @type {HTMLTextAreaElement} */ (event.target);
  text = field.value;
  if (!view.editing) setDraft(chat.id, text);
  if (text) sendTyping(chat.id, 'typing');
  offerMentions(field, chat);
  redraw();
};

/** @param {Chat} chat */
const onKey = (chat) => (/** @type {KeyboardEvent} */ event) => {
  if (event.isComposing || onMentionKey(event)) return;
  if (event.key === 'Enter' && !event.shiftKey) {
    event.preventDefault();
    sendText(chat);
    // At once: a key typed before the next draw would otherwise bring the sent words back.
    /** @type {HTMLTextAreaElement} */ (event.target).value = text;
  } else if (event.key === 'Escape') {
    dropTarget();
  } else if (event.key === 'ArrowUp' && !text) {
    const newest = threadOf(chat.id)
      .messages.filter(({ changeable, kind, deleted }) => changeable && kind === 'text' && !deleted)
      .at(-1);
    if (newest) startEdit(newest);
  }
};

/** @param {Chat} chat */
const onPaste = (chat) => (/** @type {ClipboardEvent} */ event) => {
  const files = [...(event.clipboardData?.files ?? [])];
  if (files.length > 0) {
    event.preventDefault();
    sendBlobs(files, chat.id);
    return;
  }
  // A text that could never be sent is refused before the field has to lay it out.
  const field = /** @type {HTMLTextAreaElement} */ (event.target);
  const pasted = event.clipboardData?.getData('text/plain') ?? '';
  if (textMayFit(field.value.slice(0, field.selectionStart) + pasted + field.value.slice(field.selectionEnd))) return;
  event.preventDefault();
  toast(t('composer.tooLong'));
};

/** The text and the width that the field's height was last measured for. */
const measured = { text: '', width: 0 };

/** The field grows with its text up to its highest, measured again only when its text or its width changed. */
function fitHeight() {
  const field = /** @type {HTMLTextAreaElement | null} */ (document.getElementById('composer'));
  if (!field || (field.value === measured.text && field.clientWidth === measured.width && field.style.height)) return;
  field.style.height = 'auto';
  field.style.height = `${field.scrollHeight}px`;
  Object.assign(measured, { text: field.value, width: field.clientWidth });
}

/** @param {Chat} chat */
function targetBar(chat) {
  const target = threadOf(chat.id).byId.get(view.editing ?? view.replyTo ?? '');
  if (!target) return nothing;
  return html`<div class="composer-target">
    ${icon(view.editing ? 'edit' : 'reply')}
    <span class="row-text">
      <bdi class="quote-name">${view.editing ? t('composer.editing') : authorName(target)}</bdi>
      <bdi class="row-preview">${summaryOf(target)}</bdi>
    </span>
    ${iconButton('close', t('common.cancel'), dropTarget)}
  </div>`;
}

/** Files that are read before they are offered, so that a large one shows at once. @param {Chat} chat */
const preparingBar = (chat) =>
  preparingIn(chat.id).map(
    ({ name }) =>
      html`<div class="composer-target preparing" role="status">
        ${icon('file')}
        <span class="row-text">
          <bdi class="quote-name">${name}</bdi>
          <span class="row-preview">${t('file.preparing')}</span>
        </span>
        <div class="progress endless" aria-hidden="true"></div>
      </div>`,
  );

/** @param {Chat} chat */
const composerRow = (chat) =>
  html`<fieldset class="composer-row" ?disabled=${chat.left}>
    ${iconButton('paperclip', t('composer.file'), () => pickFiles(chat.id))} ${slots.composerTools.all(chat)}
    ${iconButton('poll', t('composer.poll'), () => openPoll(chat.id))}
    ${iconButton('location', t('composer.location'), () => sendLocation(chat.id))}
    <div class="composer-field">
      <textarea
        id="composer"
        rows="1"
        dir="auto"
        placeholder=${t(chat.left ? 'list.left' : 'composer.message')}
        aria-label=${t('composer.message')}
        aria-activedescendant=${activeMention()}
        .value=${live(text)}
        @input=${onInput(chat)}
        @keydown=${onKey(chat)}
        @paste=${onPaste(chat)}
        @blur=${closeMentions}
      ></textarea>
    </div>
    ${slots.composerEnd.all(chat)}
    ${iconButton('send', t('composer.send'), () => sendText(chat), { kind: 'primary', disabled: !text.trim() })}
  </fieldset>`;

/** @param {Chat} chat */
export const composerView = (chat) =>
  html`<footer class="composer">
    ${mentionList()}${preparingBar(chat)}${targetBar(chat)}${slots.composerBar.first(chat) ?? composerRow(chat)}
  </footer>`;

export function installComposer() {
  chatSwitched.on((conv) => fill(conv ? draftOf(conv) : ''));
  addEventListener('resize', fitHeight);
  afterDraw.on(() => {
    fitHeight();
    // A chat that is still connecting has no field yet.
    const field = document.getElementById('composer');
    if (!wantsFocus || !field) return;
    if (!isSheetOpen()) field.focus();
    wantsFocus = false;
  });
}
