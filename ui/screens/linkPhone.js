// The "Link with your phone" sheet and its four ways.

import { html, nothing } from 'lit-html';
import { invoke, req } from '../core/bridge.js';
import { t } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { qrImage, scanCamera } from '../core/qr.js';
import { sheet } from '../core/sheets.js';
import { onSubmit, redraw, textOf } from '../core/view.js';
import { formatDuration } from '../shared/preview.js';
import { offerCode, usePhoneLink } from './deviceLink.js';
import { enterLinked } from './enter.js';

/** Each way, with its icon. */
const WAYS = { scan: 'qr', paste: 'paste', image: 'image', camera: 'camera' };

/** One of our own texts with its <b>…</b> parts in bold. @param {string} text */
const withBold = (text) => text.split(/<\/?b>/).map((part, at) => (at % 2 ? html`<b>${part}</b>` : part));

/** @param {{text: string, secondsLeft: number} | null} code */
const scanWay = (code) =>
  html`<div class="link-scan">
    ${code ? qrImage(code.text) : html`<div class="qr"></div>`}
    <div class="stack">
      <ol class="steps">
        ${[1, 2, 3].map((step) => html`<li>${withBold(t(`link.step${step}`))}</li>`)}
      </ol>
      <p class="hint">${code ? t('link.countdown', { time: formatDuration(code.secondsLeft) }) : ''}</p>
    </div>
  </div>`;

export function openLinkPhone() {
  let way = '';
  /** Owns the camera, the timers and the subscriptions of the current way. */
  let leaving = new AbortController();
  let status = { text: '', failed: false };
  let busy = false;
  /** @type {{text: string, secondsLeft: number} | null} */
  let code = null;
  /** @type {HTMLVideoElement | null} */
  let camera = null;

  /** @returns {import('./deviceLink.js').Progress} */
  function progress() {
    const { signal } = leaving;
    const say = (/** @type {string} */ text, failed = false) => {
      if (!signal.aborted) status = { text, failed };
      redraw();
    };
    return { signal, say, linked: enterLinked };
  }

  /** @param {string} link */
  async function use(link) {
    if (busy) return;
    busy = true;
    const current = progress();
    const problem = await usePhoneLink(link, current);
    if (!problem || current.signal.aborted) return;
    choose('paste');
    progress().say(problem, true);
  }

  async function chooseImage() {
    const { say } = progress();
    const path = await invoke('pick_image');
    if (!path) return;
    const decoded = await req('qr.decode', { path }).catch(() => null);
    if (decoded?.text) await use(decoded.text);
    else say(t('link.noCode'), true);
  }

  async function startCamera() {
    const { signal, say } = progress();
    try {
      const picture = await scanCamera(signal, (text) => text.startsWith('tavrin://') && use(text));
      if (!signal.aborted) camera = picture;
      redraw();
    } catch {
      say(t('link.noCamera'), true);
    }
  }

  /** @param {string} chosen */
  function choose(chosen) {
    leaving.abort();
    leaving = new AbortController();
    [way, busy, code, camera] = [chosen, false, null, null];
    progress().say('');
    if (way === 'camera') startCamera();
    if (way !== 'scan') return;
    offerCode(progress(), (shown) => {
      code = shown;
      redraw();
    });
  }

  function wayView() {
    if (way === 'scan') return scanWay(code);
    if (way === 'camera') return camera ?? nothing;
    if (way === 'image') {
      return html`<p>${t('link.imageHint')}</p>
        <button class="primary" ?disabled=${busy} @click=${chooseImage}>${t('link.chooseImage')}</button>`;
    }
    return html`<form class="inline" @submit=${onSubmit((fields) => use(textOf(fields, 'link')))}>
      <input name="link" autocomplete="off" placeholder="tavrin://" aria-label=${t('link.way.paste')} />
      <button class="primary" ?disabled=${busy}>${t('link.link')}</button>
    </form>`;
  }

  const wayButton = (/** @type {[string, string]} */ [name, glyph]) =>
    html`<button class="way" aria-pressed=${name === way} @click=${() => name !== way && choose(name)}>
      ${icon(glyph)}${t(`link.way.${name}`)}
    </button>`;

  choose('scan');
  sheet(
    () =>
      html`<h2>${t('link.title')}</h2>
        <p class="muted">${t('link.body')}</p>
        <div class="ways" role="group" aria-label=${t('link.title')}>${Object.entries(WAYS).map(wayButton)}</div>
        ${wayView()}
        <p class=${status.failed ? 'problem' : 'note'} role="status" ?hidden=${!status.text}>
          ${withBold(status.text)}
        </p>`,
    () => leaving.abort(),
    'wide',
  );
}
