// The previews inside bubbles. One that cannot be shown simply is not there.

import { html, nothing } from 'lit-html';
import { guard } from 'lit-html/directives/guard.js';
import { until } from 'lit-html/directives/until.js';
import { tr } from '../../core/i18n.js';
import { icon } from '../../core/icons.js';
import { formatDuration, imageAllowed } from '../../shared/preview.js';
import { itemOf, pageCount, stage, stagePdf } from './staging.js';
import { openViewer } from './viewer.js';

/** @typedef {import('./staging.js').Item} Item */

/** @param {Event} event */
const drop = (event) => /** @type {Element} */ (event.target).closest('.thumb')?.setAttribute('hidden', '');

/** @param {Item} item @param {() => void} open @param {unknown} picture */
const framed = ({ kind, name }, open, picture) =>
  html`<div class="thumb ${kind}">
    ${picture}<button aria-label=${tr('pv', 'viewer', { name })} @click=${open}></button>
  </div>`;

/** @type {Partial<Record<Item['kind'], (item: Item, open: () => void) => Promise<unknown>>>} */
const THUMBS = {
  async image(item, open) {
    if (!imageAllowed(item.size)) return nothing;
    // The dimensions are known before the pixels are decoded for painting.
    const check = (/** @type {Event} */ event) => {
      const { naturalWidth, naturalHeight } = /** @type {HTMLImageElement} */ (event.target);
      if (!imageAllowed(item.size, naturalWidth, naturalHeight)) drop(event);
    };
    return framed(
      item,
      open,
      html`<img alt="" loading="lazy" decoding="async" src=${await stage(item)} @load=${check} @error=${drop} />`,
    );
  },

  async video(item, open) {
    /** @type {(seconds: number) => void} */
    let measured = () => {};
    const length = new Promise((resolve) => (measured = resolve)).then(formatDuration);
    const onMetadata = (/** @type {Event} */ event) =>
      measured(/** @type {HTMLVideoElement} */ (event.target).duration);
    return framed(
      item,
      open,
      html`<video
          muted
          preload="metadata"
          src="${await stage(item)}#t=0.5"
          @loadedmetadata=${onMetadata}
          @error=${drop}
        ></video>
        <span class="thumb-play">${icon('play', true)}</span><span class="thumb-corner">${until(length)}</span>`,
    );
  },

  async pdf(item, open) {
    const url = await stagePdf(item);
    if (!url) return nothing;
    const pages = pageCount(item).then((n) => (n > 0 ? tr('pv', 'pages', { n }) : nothing));
    return framed(
      item,
      open,
      html`<iframe
          loading="lazy"
          tabindex="-1"
          title=${item.name}
          src="${url}#page=1&toolbar=0&navpanes=0&scrollbar=0&view=FitH"
        ></iframe>
        <span class="thumb-corner">${until(pages)}</span>`,
    );
  },

  async audio(item) {
    return html`<audio
      class="thumb audio"
      controls
      preload="metadata"
      aria-label=${item.name}
      src=${await stage(item)}
    ></audio>`;
  },
};

/** @param {import('../../shared/fold.js').Message} message */
export function thumbView(message) {
  const item = itemOf(message);
  const thumb = item && THUMBS[item.kind];
  if (!item || !thumb) return nothing;
  return guard([item.path], () =>
    until(
      thumb(item, () => openViewer(message)).catch(() => nothing),
      nothing,
    ),
  );
}
