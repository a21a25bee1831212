// From the first paint to the welcome screen, the chat screen or the reason why neither can be shown.

import { html } from 'lit-html';
import { startEngine } from '../core/engine.js';
import { errorText } from '../core/errmap.js';
import { fe } from '../core/errors.js';
import { attempt, onEngine } from '../core/events.js';
import { currentLocale, initI18n, isRightToLeft, t } from '../core/i18n.js';
import { loadMeta } from '../core/meta.js';
import { pref } from '../core/prefs.js';
import { slots } from '../core/slots.js';
import { S, isLinked, refreshInfo } from '../core/state.js';
import { applyTheme } from '../core/theme.js';
import { byId, mount, showScreen } from '../core/view.js';
import { enterApp, enterLinked } from './enter.js';
import { showWelcome } from './welcome.js';

/** @type {[RegExp, string][]} */
const START_FAILURES = [
  [/KEYSTORE_LOCKED|KEYSTORE_UNAVAILABLE/, 'boot.keyLocked'],
  [/KEY_MISSING/, 'boot.keyMissing'],
  [/KEYSTORE_CORRUPT/, 'boot.keyCorrupt'],
];

/** Theme and language, which everything else needs. */
export async function prepareDocument() {
  applyTheme();
  await attempt(() => initI18n(pref('tavrin.lang')));
  Object.assign(document.documentElement, { lang: currentLocale(), dir: isRightToLeft() ? 'rtl' : 'ltr' });
  byId('opening').textContent = t('boot.opening');
  mount(byId('overlays'), () => slots.overlays.all());
}

/** @param {unknown} error */
function showFailure(error) {
  const calm = fe(error);
  const known = START_FAILURES.find(([code]) => code.test(errorText(error)));
  showScreen(
    'boot',
    () =>
      html`<div class="boot-card" role="alert">
        <div class="brand">Tavrin</div>
        <h1>${t('boot.failed')}</h1>
        <p class="muted">${known ? t(known[1]) : calm}</p>
        <button class="primary" @click=${() => location.reload()}>${t('boot.retry')}</button>
      </div>`,
  );
}

export async function boot() {
  try {
    const releaseEvents = await startEngine();
    await loadMeta();
    if (S.meta['profile.created']) {
      await enterApp();
    } else if (isLinked(S.info)) {
      await enterLinked();
    } else {
      // The phone may finish linking long after its sheet was closed.
      onEngine('account', async () => !S.meta['profile.created'] && isLinked(await refreshInfo()) && enterLinked());
      showWelcome();
    }
    releaseEvents();
  } catch (error) {
    showFailure(error);
  }
}
