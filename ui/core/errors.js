// Showing failures, and helping with refused permissions.

import { html } from 'lit-html';
import { errorText, friendly } from './errmap.js';
import { t } from './i18n.js';
import { sheet } from './sheets.js';
import { toast } from './toast.js';

/** @typedef {'camera' | 'microphone' | 'screen' | 'network' | 'location'} Permission */

/** The calm text of a failure; the failure itself goes to the log. @param {unknown} error @param {import('./errmap.js').ErrorKind} [kind] */
export function fe(error, kind = 'generic') {
  console.warn(error);
  return friendly(error, kind, t);
}

/** A handler for `catch` that shows the failure as a toast. @param {import('./errmap.js').ErrorKind} [kind] */
export const toastErr = (kind) => (/** @type {unknown} */ error) => toast(fe(error, kind));

export const shareErr = toastErr('share');

/** Where the system grants a permission. @param {Permission} kind */
export const permPlace = (kind) => t(`perm.place.${kind}`);

/** Linux desktops share no address for their settings, so this only says where to go. @param {Permission} kind */
export function permHelp(kind) {
  sheet(
    html`<h2>${t('perm.title', { name: t(`perm.name.${kind}`).toLowerCase() })}</h2>
      <p class="muted">${t('perm.body', { place: permPlace(kind) })}</p>
      <div class="actions"><button class="primary" data-close>${t('common.ok')}</button></div>`,
  );
}

/** The text for a microphone or camera that did not start; a refusal also opens the help. @param {any} error */
export function mediaErr(error) {
  if (!`${error?.name} ${errorText(error)}`.includes('NotAllowed')) return fe(error, 'media');
  permHelp('microphone');
  return t('perm.media', { place: permPlace('microphone') });
}
