// The devices of this account, for the Settings sheet.

import { html } from 'lit-html';
import { copyText } from '../core/clipboard.js';
import { t, tr } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { deviceRows } from '../shared/lists.js';

/** @param {ReturnType<typeof deviceRows>[number]} device */
const deviceRow = ({ id, title, sub, phone, revoked }) =>
  html`<details class="device">
    <summary class="menu-item">
      ${icon(phone ? 'mobile' : 'computer')}
      <span class="row-text"
        ><bdi class="row-name">${title}</bdi><bdi class="row-preview ${revoked ? 'danger-text' : ''}">${sub}</bdi></span
      >
      ${icon('down')}
    </summary>
    <div class="list-row note">
      <span class="row-text"
        ><span class="hint">${tr('ux', 'deviceId')}</span><code>${id.replace(/.{4}(?!$)/g, '$& ')}</code></span
      >
      <button class="link" @click=${() => copyText(id, tr('ux', 'deviceIdCopied'))}>${t('common.copy')}</button>
    </div>
  </details>`;

/** @param {import('../shared/records.js').Device[]} devices the engine's answer to "devices" */
export function devicesView(devices) {
  if (devices.length === 0) return html`<p class="muted">${tr('ux', 'devicesEmpty')}</p>`;
  return html`<div>${deviceRows(devices, (key) => tr('ux', key)).map(deviceRow)}</div>`;
}
