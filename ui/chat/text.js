// A peer's text with its links and mentions. It is only ever placed as text.

import { html } from 'lit-html';
import { guard } from 'lit-html/directives/guard.js';
import { openUrl } from '../core/bridge.js';
import { toastErr } from '../core/errors.js';
import { tr } from '../core/i18n.js';
import { confirmBox } from '../core/sheets.js';
import { me, myName, nameOf } from '../core/state.js';
import { hostOf, hrefOf, linkify, needsConfirm, splitMentions } from '../shared/links.js';

/** Opens a link outside the program; a web address only after showing where it leads. @param {string} href */
export async function openLink(href) {
  if (needsConfirm(href, [])) {
    const body = html`${tr('micro', 'openLinkBody', { host: hostOf(href) })}<span class="address clamp">${href}</span>`;
    if (!(await confirmBox(tr('micro', 'openLink'), body, tr('micro', 'open')))) return;
  }
  await openUrl(href).catch(toastErr());
}

/** It has no `href`: no kind of click or drag can then get round the confirmation. @param {string} href @param {string} label */
export function linkView(href, label) {
  const onKey = (/** @type {KeyboardEvent} */ event) => {
    if (event.key !== 'Enter') return;
    // Else the same key press would go on to confirm.
    event.preventDefault();
    openLink(href);
  };
  return html`<a dir="ltr" role="link" tabindex="0" @click=${() => openLink(href)} @keydown=${onKey}>${label}</a>`;
}

/** @param {import('../shared/links.js').Part} part */
function partView(part) {
  if (part.k === 'mention') return html`<b class="mention">${part.v}</b>`;
  const href = hrefOf(part);
  return href ? linkView(href, part.v) : part.v;
}

/** @param {string} text @param {string[]} [mentioned] identities */
export function mentionText(text, mentioned = []) {
  const names = mentioned.map((identity) => (identity === me() ? myName() : nameOf(identity)));
  const parts = () => splitMentions(text, names).flatMap((part) => (part.k === 'text' ? linkify(part.v) : part));
  return html`<span class="text" dir="auto">${guard([text, ...names], () => parts().map(partView))}</span>`;
}
