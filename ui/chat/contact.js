// The contact sheet, where safety codes are compared.

import { html, nothing } from 'lit-html';
import { avatar } from '../core/avatar.js';
import { copyText } from '../core/clipboard.js';
import { fe, toastErr } from '../core/errors.js';
import { t, tr } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { qrImage, scanCamera } from '../core/qr.js';
import { sheet } from '../core/sheets.js';
import { slots } from '../core/slots.js';
import { contactOf, me } from '../core/state.js';
import { toast } from '../core/toast.js';
import { fieldOf, onSubmit, redraw, redrawNow, textOf } from '../core/view.js';
import { groupDigits, parseVerifyInput, verifyQr } from '../shared/verify.js';
import { askBlock } from './blocking.js';
import { checkCode, markVerified, unmarkVerified, verifyBack } from './verification.js';

/** @typedef {import('../shared/records.js').Contact} Contact */

/** @param {Contact} contact */
const displayName = (contact) => contact.name || t('name.newContact');

/** @param {Contact} contact @param {Promise<boolean>} verifying */
const announce = (contact, verifying) =>
  verifying.then(
    (verified) => toast(tr('verify', verified ? 'ask.done' : 'ask.failed', { name: displayName(contact) })),
    toastErr(),
  );

/** For a contact who has verified us and waits for the same. @param {Contact} contact @param {() => void} [later] */
export function attestBanner(contact, later) {
  const name = displayName(contact);
  return html`<div class="banner">
    ${icon('shield')}
    <span class="grow"><b>${tr('verify', 'ask.title', { name })}</b> ${tr('verify', 'ask.body', { name })}</span>
    ${later ? html`<button @click=${later}>${tr('verify', 'ask.later')}</button>` : nothing}
    <button class="primary" @click=${() => announce(contact, verifyBack(contact))}>${tr('verify', 'ask.yes')}</button>
  </div>`;
}

/** @param {Contact} contact */
function openManualMark(contact) {
  let ticked = false;
  const onTick = (/** @type {Event} */ event) => {
    ticked = fieldOf(event).checked;
    redraw();
  };
  sheet(
    () =>
      html`<h2>${tr('verify', 'manual.title')}</h2>
        <p class="muted">${tr('verify', 'manual.body', { name: displayName(contact) })}</p>
        <label class="check"><input type="checkbox" @change=${onTick} />${tr('verify', 'manual.check')}</label>
        <div class="actions">
          <button data-close>${t('common.cancel')}</button>
          <button
            class="primary"
            data-close
            ?disabled=${!ticked}
            @click=${() => announce(contact, markVerified(contact))}
          >
            ${tr('verify', 'manual.ok')}
          </button>
        </div>`,
  );
}

/** @param {Contact} contact */
function profile(contact) {
  const state = contact.keyChanged ? 'changed' : contact.verified ? 'verified' : 'unverified';
  return html`<div class="profile">
      ${avatar(contact.identity, displayName(contact), { size: 'large' })}
      <div class="profile-text">
        <h2 dir="auto">${displayName(contact)}</h2>
        <span class="pill ${state}">${tr('verify', `pill.${state}`)}</span>
        ${slots.contactAbout.all(contact)}
      </div>
    </div>
    ${contact.attestPending && !contact.verified ? attestBanner(contact) : nothing}`;
}

/** @param {Contact} contact */
const digitsView = ({ safetyCode }) =>
  html`<div class="digits">${groupDigits(safetyCode).map((group) => html`<span>${group}</span> `)}</div>
    <button class="link" @click=${() => copyText(verifyQr(me(), safetyCode), tr('verify', 'copied'))}>
      ${tr('verify', 'copy')}
    </button>`;

/** @param {Contact} contact */
function lastActions(contact) {
  const unmark = () => unmarkVerified(contact).then(() => toast(tr('verify', 'unmarked')), toastErr());
  return html`<div class="actions spread">
    <button @click=${contact.verified ? unmark : () => openManualMark(contact)}>
      ${tr('verify', contact.verified ? 'unmark' : 'manual')}
    </button>
    <button class="danger" @click=${() => askBlock(contact)}>
      ${t(contact.blocked ? 'block.unblock' : 'block.block')}
    </button>
  </div>`;
}

/** @param {string} identity */
export function openContact(identity) {
  const state = {
    hasCamera: false,
    pasting: false,
    digits: false,
    problem: '',
    camera: /** @type {Node | null} */ (null),
  };
  let scanning = new AbortController();

  /** @param {Partial<typeof state>} changes */
  function update(changes) {
    Object.assign(state, changes);
    redrawNow();
  }

  function stopCamera() {
    scanning.abort();
    scanning = new AbortController();
    state.camera = null;
  }

  /** @param {string} input */
  async function check(input) {
    const contact = contactOf(identity);
    if (!contact) return;
    stopCamera();
    try {
      const outcome = await checkCode(contact, input);
      if (outcome === 'verified') {
        card.close();
        return toast(tr('verify', 'scan.ok', { name: displayName(contact) }));
      }
      const problems = {
        unreadable: tr('verify', 'paste.hint'),
        otherPerson: tr('rc18', 'sq.unknown'),
        mismatch: tr('rc18', 'sq.mismatch'),
      };
      update({ problem: problems[outcome] });
    } catch (error) {
      update({ problem: fe(error) });
    }
  }

  function paste(problem = '') {
    stopCamera();
    update({ pasting: true, problem });
    /** @type {HTMLElement | null} */ (card.el.querySelector('[name=code]'))?.focus();
  }

  async function scan() {
    stopCamera();
    const { signal } = scanning;
    try {
      const camera = await scanCamera(signal, (text) => parseVerifyInput(text) && check(text));
      if (!signal.aborted) update({ camera, pasting: false, problem: '' });
    } catch (/** @type {any} */ error) {
      if (!signal.aborted) paste(tr('verify', error?.name === 'NotAllowedError' ? 'webcam.denied' : 'webcam.none'));
    }
  }

  const pasteForm = () =>
    html`<form class="inline" @submit=${onSubmit((fields) => check(textOf(fields, 'code')))}>
        <input
          name="code"
          autocomplete="off"
          placeholder="tavrin-safety:… / 12345 67890 …"
          aria-label=${tr('verify', 'paste')}
        />
        <button class="primary">${tr('verify', 'paste.check')}</button>
      </form>
      ${state.problem ? nothing : html`<p class="hint">${tr('verify', 'paste.hint')}</p>`}`;

  function content() {
    const contact = contactOf(identity);
    if (!contact) return nothing;
    return html`${profile(contact)}
      <h3 class="section">${tr('verify', 'safety.title')}</h3>
      ${state.camera ?? qrImage(verifyQr(me(), contact.safetyCode))}
      <p class="hint centred">${tr('verify', 'qr.hint', { name: displayName(contact) })}</p>
      <div class="actions centred">
        ${state.hasCamera ? html`<button @click=${scan}>${icon('camera')}${tr('verify', 'webcam')}</button>` : nothing}
        <button @click=${() => paste()}>${icon('paste')}${tr('verify', 'paste')}</button>
      </div>
      ${state.pasting ? pasteForm() : nothing}
      <p class="problem" role="alert">${state.problem}</p>
      <button class="link" aria-expanded=${state.digits} @click=${() => update({ digits: !state.digits })}>
        ${tr('verify', state.digits ? 'digits.hide' : 'digits.show')}
      </button>
      ${state.digits ? digitsView(contact) : nothing} ${lastActions(contact)} ${slots.contactSections.all(contact)}`;
  }

  const card = sheet(content, stopCamera);
  navigator.mediaDevices
    .enumerateDevices()
    .then((devices) => update({ hasCamera: devices.some(({ kind }) => kind === 'videoinput') }), console.warn);
}
