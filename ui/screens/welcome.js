// The first screen of a new installation.

import { html } from 'lit-html';
import { req } from '../core/bridge.js';
import { fe } from '../core/errors.js';
import { t } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { setMeta } from '../core/meta.js';
import { sheet } from '../core/sheets.js';
import { slots } from '../core/slots.js';
import { fieldOf, onSubmit, redraw, showScreen } from '../core/view.js';
import { enterApp } from './enter.js';
import { openLinkPhone } from './linkPhone.js';

function openName() {
  let name = '';
  let problem = '';
  let busy = false;

  async function create() {
    if (busy) return;
    if (!name) {
      problem = t('name.empty');
      return redraw();
    }
    busy = true;
    try {
      await req('setName', { name });
      await setMeta('profile.keyPending', '1');
      await setMeta('profile.created', String(Date.now()));
      card.close();
      await enterApp();
    } catch (error) {
      problem = fe(error);
      busy = false;
      redraw();
    }
  }

  /** @param {Event} event */
  function onInput(event) {
    name = fieldOf(event).value.trim();
    if (name && problem === t('name.empty')) problem = '';
    redraw();
  }

  const card = sheet(
    () =>
      html`<form class="stack" @submit=${onSubmit(create)}>
        <h2>${t('name.title')}</h2>
        <p class="muted">${t('name.body')}</p>
        <input name="name" maxlength="60" autocomplete="off" aria-label=${t('name.title')} @input=${onInput} />
        <p class="problem" role="alert">${problem}</p>
        <div class="actions">
          <button type="button" data-close>${t('common.cancel')}</button>
          <button class="primary" ?disabled=${busy}>${t('common.continue')}</button>
        </div>
      </form>`,
  );
}

const illustration = () =>
  html`<div class="welcome-art" aria-hidden="true">
    <span class="art-bubble"><i></i><i></i></span>
    <span class="art-bubble mine"><i></i><i></i><i></i></span>
    <span class="art-bubble short"><i></i></span>
    <span class="art-lock">${icon('lock')}</span>
  </div>`;

export function showWelcome() {
  showScreen(
    'welcome',
    () =>
      html`<main class="welcome-text">
          <div class="brand">Tavrin</div>
          <h1>${t('welcome.title')}</h1>
          <p class="muted">${t('welcome.body')}</p>
          <button class="primary" @click=${openLinkPhone}>${icon('mobile')}${t('welcome.link')}</button>
          <button @click=${openName}>${icon('computer')}${t('welcome.alone')}</button>
          ${slots.welcomeButtons.all()}
        </main>
        ${illustration()}`,
  );
  openLinkPhone();
}
