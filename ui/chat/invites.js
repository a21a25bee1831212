// The "New chat" sheet, and invite links that come from outside the program.

import { html, nothing } from 'lit-html';
import { req } from '../core/bridge.js';
import { copyText } from '../core/clipboard.js';
import { errorText } from '../core/errmap.js';
import { fe } from '../core/errors.js';
import { t, tr } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { qrImage } from '../core/qr.js';
import { confirmBox, sheet } from '../core/sheets.js';
import { slots } from '../core/slots.js';
import { toast } from '../core/toast.js';
import { onSubmit, redraw, textOf } from '../core/view.js';
import { isInviteLink } from '../shared/listing.js';
import { focusComposer } from './composer.js';
import { joinByLink } from './joining.js';

/** @typedef {{link: string, code: string, expiresAt: number}} Invite */

/** A short code as invite cards print it, which only a phone can look up. */
const SHORT_CODE = /^TV[- ]/i;

/** @param {unknown} error @param {string} otherwise a key */
function linkProblem(error, otherwise) {
  const said = errorText(error);
  if (said.includes('INVITE_OWN')) return t('invite.own');
  return t(/EXPIRED/i.test(said) ? 'invite.expired' : otherwise);
}

/** @param {Invite} invite */
const inviteView = (invite) =>
  html`${qrImage(invite.link)}
    <div class="actions centred">
      <button @click=${() => copyText(invite.link, t('invite.copied'))}>${icon('link')}${t('invite.copy')}</button>
      ${slots.inviteButtons.all(invite)}
    </div>`;

export function openNewChat() {
  /** @type {Invite | null} */
  let invite = null;
  let waiting = t('invite.making');
  let problem = '';
  let busy = false;

  req('invite.create')
    .then(
      (made) => (invite = made),
      (error) => (waiting = t('invite.failed', { reason: fe(error) })),
    )
    .finally(redraw);

  /** @param {string} text @returns {Promise<string>} what is wrong with it, or "" */
  async function start(text) {
    if (text.startsWith('tavrin-link:')) return t('invite.deviceCode');
    if (text.startsWith('tavrin-channel:')) return t('invite.channel');
    if (SHORT_CODE.test(text)) return t('invite.shortCode');
    const special = slots.links.first(text, true);
    try {
      if (!special) await joinByLink(text);
    } catch (error) {
      return linkProblem(error, 'invite.notALink');
    }
    card.close();
    if (special) special();
    else focusComposer();
    return '';
  }

  const submit = onSubmit(async (fields) => {
    if (busy || !textOf(fields, 'link')) return;
    busy = true;
    redraw();
    problem = await start(textOf(fields, 'link'));
    busy = false;
    redraw();
  });

  const card = sheet(
    () =>
      html`<h2>${t('invite.title')}</h2>
        <p class="muted">${t('invite.body')}</p>
        ${invite ? inviteView(invite) : html`<div class="qr waiting" role="status">${waiting}</div>`}
        <form class="inline" @submit=${submit}>
          <label class="field grow"
            >${t('invite.have')}<input name="link" autocomplete="off" placeholder="tavrin://i/…"
          /></label>
          <button class="primary" ?disabled=${busy}>${t('invite.start')}</button>
        </form>
        <p class="problem" role="alert">${problem || nothing}</p>`,
  );
}

/** @param {string} url */
async function openInviteLink(url) {
  if (!(await confirmBox(t('invite.ask.title'), t('invite.ask.body'), t('invite.start')))) return;
  await joinByLink(url).catch((error) => toast(linkProblem(error, 'invite.broken')));
}

export function installInvites() {
  slots.newActions.add(() => ({
    icon: 'personAdd',
    label: tr('nf', 'add'),
    tag: tr('nf', 'addTag'),
    run: openNewChat,
  }));
  slots.links.add((url, pasted) => !pasted && isInviteLink(url) && (() => openInviteLink(url)));
}
