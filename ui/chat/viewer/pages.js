// What the full-window viewer shows of a file that is not an image. Nothing in a file is ever run.

import { html, nothing } from 'lit-html';
import { t, tr } from '../../core/i18n.js';
import { icon } from '../../core/icons.js';
import {
  TEXT_MAX_BYTES,
  extensionOf,
  formatSize,
  isMarkup,
  looksBinary,
  mimeOf,
  prettyJson,
  sanitizeText,
  textFlavour,
} from '../../shared/preview.js';
import { headOf, stage, stagePdf } from './staging.js';

/** @typedef {import('./staging.js').Item} Item */

/**
 * A file's details, and why there is no more to see.
 * @param {Item} item @param {string} reason a key of the section "pv", or "gone" for a file moved or deleted since
 */
export const detailsPage = ({ name, mime, size }, reason) =>
  html`<div class="viewer-card">
    ${icon('file')}<b dir="auto">${name}</b>
    <span
      >${tr('pv', 'type')}: ${extensionOf(name).toUpperCase() || mimeOf(name, mime)} · ${tr('pv', 'size')}:
      ${formatSize(size)}</span
    >
    <p>${reason === 'gone' ? t('uxerr.fileGone') : tr('pv', reason)}</p>
  </div>`;

/** @param {Item} item */
async function textPage(item) {
  const bytes = await headOf(item);
  if (looksBinary(bytes)) return detailsPage(item, 'binary');
  const { text, truncated } = sanitizeText(bytes);
  const flavour = textFlavour(item.name);
  const cut = truncated || item.size > TEXT_MAX_BYTES;
  return html`<div class="viewer-text" tabindex="0">
    ${isMarkup(item.name) ? html`<p class="viewer-note">${tr('pv', 'htmlAsText')}</p>` : nothing}
    ${cut ? html`<p class="viewer-note">${tr('pv', 'truncated', { size: formatSize(TEXT_MAX_BYTES) })}</p>` : nothing}
    <pre class=${flavour} dir="auto">${flavour === 'json' && !truncated ? prettyJson(text) : text}</pre>
  </div>`;
}

/** @param {Item} item @param {(reason: string) => void} fail for what goes wrong after loading */
export async function pageOf(item, fail) {
  switch (item.kind) {
    case 'text':
      return textPage(item);
    case 'video':
      return html`<video controls autoplay src=${await stage(item)} @error=${() => fail('videoError')}></video>`;
    case 'audio':
      return html`<audio controls autoplay src=${await stage(item)} @error=${() => fail('noPreview')}></audio>`;
    case 'pdf': {
      const url = await stagePdf(item);
      return url ? html`<iframe title=${item.name} src="${url}#view=FitH"></iframe>` : detailsPage(item, 'noPreview');
    }
    default:
      return detailsPage(item, item.kind === 'office' ? 'office' : 'noPreview');
  }
}
