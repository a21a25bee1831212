// A file in a bubble: its thumbnail, its name and what can be done with it.

import { html, nothing } from 'lit-html';
import { revealFile } from '../core/bridge.js';
import { writeFailure } from '../core/errmap.js';
import { toastErr } from '../core/errors.js';
import { t } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { savedPath } from '../core/send.js';
import { me } from '../core/state.js';
import { fileAction, isRisky } from '../shared/fileActions.js';
import { formatDuration, formatSize, previewKind } from '../shared/preview.js';
import { download, downloadIfSmall, percentOf, retry, stoppedOf } from './downloads.js';
import { thumbView } from './viewer/thumbs.js';
import { openViewer } from './viewer/viewer.js';

/** @typedef {import('../shared/fold.js').Message} Message */

/** @type {Record<string, string>} */
const GLYPHS = { image: 'image', video: 'video', audio: 'play' };

/** @param {Message} message @param {boolean} risky */
function offers(message, risky) {
  const path = savedPath(message);
  const percent = percentOf(message);
  switch (fileAction({ local: Boolean(path), busy: percent !== null, author: message.author, me: me() })) {
    case 'open':
      return html`<button class="link" @click=${() => openViewer(message)}>${t('file.open')}</button>
        <button class="link" @click=${() => revealFile(path).catch(toastErr())}>${t('file.reveal')}</button>`;
    case 'busy': {
      const reason = stoppedOf(message);
      if (reason)
        return html`<span class="tile-detail" role="status"
            >${t('file.notSaved', { reason: t(writeFailure(reason)) })}</span
          >
          <button class="link" @click=${() => retry(message)}>${t('file.tryAgain')}</button>`;
      return html`<progress max="100" value=${percent ?? 0} aria-label=${t('common.loading')}></progress
        ><span>${percent}%</span>`;
    }
    case 'download':
      downloadIfSmall(message);
      return html`<button class="link" @click=${() => download(message, false)}>
        ${t(risky ? 'file.saveAnyway' : 'file.save')}
      </button>`;
    default:
      return html`<span class="tile-detail">${t('file.gone')}</span>`;
  }
}

/** @param {Message} message @param {import('../shared/bodies.js').SharedFile} file */
export function fileView(message, file) {
  const risky = isRisky(file.name, message.author, me());
  const glyph = risky ? 'warning' : file.voice ? 'mic' : (GLYPHS[previewKind(file.name, file.mime)] ?? 'file');
  const measure = file.voice && file.seconds ? formatDuration(file.seconds) : formatSize(file.size);
  const detail = file.voice && percentOf(message) !== null && !stoppedOf(message) ? t('common.loading') : measure;
  return html`${thumbView(message)}
    <div class="tile file ${risky ? 'risky' : ''}">
      <span class="tile-glyph">${icon(glyph)}</span>
      <span class="tile-text">
        <bdi class="tile-title">${file.voice ? t('kind.voice') : file.name}</bdi>
        <span class="tile-detail">${detail}${risky ? ` · ${t('file.risky')}` : nothing}</span>
        <span class="file-offers">${offers(message, risky)}</span>
      </span>
    </div>`;
}
