// The full-window file viewer, with a gallery of the chat's images.

import { html, nothing, render } from 'lit-html';
import { keyed } from 'lit-html/directives/keyed.js';
import { invoke } from '../../core/bridge.js';
import { threadOf } from '../../core/conversations.js';
import { isFileGone } from '../../core/errmap.js';
import { toastErr } from '../../core/errors.js';
import { isRightToLeft, tr } from '../../core/i18n.js';
import { icon, iconButton } from '../../core/icons.js';
import { isSheetOpen, trapTab } from '../../core/sheets.js';
import { formatSize, gallery, imageAllowed } from '../../shared/preview.js';
import { detailsPage, pageOf } from './pages.js';
import { itemOf, stage } from './staging.js';
import { createZoom } from './zoom.js';

/** @typedef {import('./staging.js').Item} Item */

/** @type {Viewer | null} */
let current = null;

class Viewer {
  #dialog = Object.assign(document.createElement('div'), { className: 'viewer media-surface', tabIndex: -1 });
  #opener = /** @type {HTMLElement | null} */ (document.activeElement);
  #listeners = new AbortController();
  #zoom = createZoom(() => this.#draw());
  #items;
  #index = 0;
  /** What the stage shows of the current item. @type {() => unknown} */
  #page = () => nothing;

  /** @param {Item[]} items @param {number} index */
  constructor(items, index) {
    this.#items = items;
    this.#dialog.setAttribute('role', 'dialog');
    this.#dialog.setAttribute('aria-modal', 'true');
    document.body.append(this.#dialog);
    window.addEventListener('keydown', (event) => this.#onKey(event), {
      capture: true,
      signal: this.#listeners.signal,
    });
    this.#show(index);
    this.#dialog.focus();
  }

  close() {
    for (const player of this.#dialog.querySelectorAll('video, audio'))
      /** @type {HTMLMediaElement} */ (player).pause();
    this.#listeners.abort();
    this.#dialog.remove();
    this.#opener?.focus();
    current = null;
  }

  /** @param {number} index */
  async #show(index) {
    const item = this.#items[index];
    if (!item) return;
    this.#index = index;
    this.#page = () => nothing;
    this.#dialog.setAttribute('aria-label', tr('pv', 'viewer', { name: item.name }));
    this.#zoom.reset();

    const setPage = (/** @type {() => unknown} */ page) => {
      if (this.#index !== index || this.#listeners.signal.aborted) return;
      this.#page = page;
      this.#draw();
    };
    const fail = (/** @type {string} */ reason) => setPage(() => detailsPage(item, reason));
    try {
      if (item.kind !== 'image') {
        const page = await pageOf(item, fail);
        setPage(() => page);
      } else if (imageAllowed(item.size)) {
        const url = await stage(item);
        setPage(() => this.#image(item, url, fail));
      } else {
        fail('tooLarge');
      }
    } catch (error) {
      fail(isFileGone(error) ? 'gone' : 'notHere');
    }
  }

  /** @param {Item} item @param {string} url @param {(reason: string) => void} fail */
  #image({ name, size }, url, fail) {
    const zoom = this.#zoom;
    const check = (/** @type {Event} */ event) => {
      const { naturalWidth, naturalHeight } = /** @type {HTMLImageElement} */ (event.target);
      if (!imageAllowed(size, naturalWidth, naturalHeight)) fail('tooLarge');
    };
    return html`<div
        class="viewer-image ${zoom.magnified() ? 'magnified' : ''}"
        @wheel=${zoom.onWheel}
        @dblclick=${zoom.toggle}
        @pointermove=${zoom.onPointerMove}
      >
        <img
          alt=${name}
          src=${url}
          draggable="false"
          style="transform: ${zoom.transform()}"
          @load=${check}
          @error=${() => fail('noPreview')}
        />
      </div>
      <div class="viewer-zoom">
        ${iconButton('minus', tr('pv', 'zoomOut'), zoom.further)}
        <button class="icon-button" title=${tr('pv', 'zoomReset')} @click=${zoom.reset}>1:1</button>
        ${iconButton('plus', tr('pv', 'zoomIn'), zoom.closer)}
      </div>`;
  }

  /** @param {KeyboardEvent} event */
  #onKey(event) {
    if (isSheetOpen()) return;
    trapTab(event, this.#dialog);
    const forwards = isRightToLeft() ? -1 : 1;
    /** @type {Record<string, () => unknown>} */
    const imageKeys = {
      ArrowLeft: () => this.#show(this.#index - forwards),
      ArrowRight: () => this.#show(this.#index + forwards),
      '+': this.#zoom.closer,
      '=': this.#zoom.closer,
      '-': this.#zoom.further,
      0: this.#zoom.reset,
    };
    const action =
      event.key === 'Escape' ? () => this.close() : this.#items[0].kind === 'image' && imageKeys[event.key];
    if (!action) return;
    event.preventDefault();
    event.stopPropagation();
    action();
  }

  /** @param {'previous' | 'next'} way */
  #stepButton(way) {
    const index = this.#index + (way === 'next' ? 1 : -1);
    return this.#items[index]
      ? iconButton(way, tr('pv', way), () => this.#show(index), { kind: `viewer-${way}` })
      : nothing;
  }

  #draw() {
    const { id, name, size, path } = this.#items[this.#index];
    const n = this.#items.length;
    render(
      html`<header class="viewer-bar">
          ${iconButton('close', tr('pv', 'close'), () => this.close())}
          <b dir="auto">${name}</b><span class="muted grow">${formatSize(size)}</span>
          ${n > 1 ? html`<span class="muted">${tr('pv', 'imageOf', { i: this.#index + 1, n })}</span>` : nothing}
          <button @click=${() => invoke('preview_save_copy', { path, name }).catch(toastErr())}>
            ${icon('download')}${tr('pv', 'save')}
          </button>
          <button @click=${() => invoke('open_file', { path }).catch(toastErr())}>
            ${icon('external')}${tr('pv', 'openWith')}
          </button>
        </header>
        <div class="viewer-stage">
          ${keyed(id, this.#page())}${this.#stepButton('previous')}${this.#stepButton('next')}
        </div>`,
      this.#dialog,
    );
  }
}

/** Opens a message's saved file; an image comes with the chat's other images. @param {import('../../shared/fold.js').Message} message */
export function openViewer(message) {
  const item = itemOf(message);
  if (!item) return;
  current?.close();
  const { images, index } = gallery(
    threadOf(message.conv).messages.flatMap((other) => itemOf(other) ?? []),
    item.id,
  );
  current = images[index]?.id === item.id ? new Viewer(images, index) : new Viewer([item], 0);
}
