// Animated sticker packs: loading the packs that the page carries, drawing their frames, one shared animation
// clock, and the picker in the composer. A sticker plays while the pointer is over it and it is on screen, and
// never when the user prefers reduced motion.

import { html, nothing } from 'lit-html';
import { ref } from 'lit-html/directives/ref.js';
import { loadAsset } from '../core/bridge.js';
import { toastErr } from '../core/errors.js';
import { chatSwitched } from '../core/events.js';
import { t } from '../core/i18n.js';
import { iconButton } from '../core/icons.js';
import { sendBody } from '../core/send.js';
import { hooks, slots } from '../core/slots.js';
import { afterDraw, redraw } from '../core/view.js';
import { parseStickerId, validatePack } from '../shared/format.js';
import { frameCount, frameTime, renderFrame, stillFrame } from '../shared/lottie-eval.js';
import { STICKERS, stickerSvg } from './stickers.js';
import { view } from './viewState.js';

const CACHE_ANIMATIONS = 48;
const FPS = 30;
const TAB_SIZE = 28;
const GRID_SIZE = 72;
export const CHAT_SIZE = 140;

/** @type {Map<string, any>} */
const packs = new Map();
/** @type {string[]} */
let order = [];
/** @type {Promise<string[]> | null} */
let loading = null;

/** Loads the index and every pack in it, once; a pack that fails is left out. */
export function loadPacks() {
  loading ??= (async () => {
    const index = await loadAsset('packs/index.json').catch(() => []);
    const ids = Array.isArray(index) ? index.filter((id) => typeof id === 'string') : [];
    const loaded = await Promise.all(
      ids.map(async (id) => {
        const text = await new Promise((resolve) => {
          const request = new XMLHttpRequest();
          request.open('GET', `packs/${id}.json`);
          request.onloadend = () => resolve(request.status === 200 || request.status === 0 ? request.responseText : '');
          request.send();
        });
        const checked = validatePack(String(text));
        if ('error' in checked) console.warn(`sticker pack ${id}: ${checked.error}`);
        return 'pack' in checked && checked.pack.id === id ? checked.pack : null;
      }),
    );
    for (const pack of loaded) if (pack) packs.set(pack.id, pack);
    order = ids.filter((id) => packs.has(id));
    redraw();
    return order;
  })();
  return loading;
}

/** @param {string} id */
export const packOf = (id) => packs.get(id);

/** @param {string} id the sticker's full id @returns {{pack: any, sticker: any} | null} */
function animated(id) {
  const parsed = parseStickerId(id);
  if (!parsed || !('pack' in parsed)) return null;
  const pack = packs.get(parsed.pack);
  const sticker = pack?.stickers.find((/** @type {any} */ one) => one.id === parsed.sticker);
  return sticker ? { pack, sticker } : null;
}

/** @param {string} id */
export function stickerLabel(id) {
  return animated(id)?.sticker.name || t('kind.sticker');
}

// Frames, cached by animation and display frame; the oldest animation goes first.
/** @type {Map<any, import('../shared/lottie-eval.js').PathEntry[][]>} */
const frames = new Map();
const SVG_NS = 'http://www.w3.org/2000/svg';

/** @param {any} l @param {number} k */
function frameOf(l, k) {
  let cached = frames.get(l);
  if (!cached) {
    if (frames.size >= CACHE_ANIMATIONS) frames.delete(frames.keys().next().value);
    frames.set(l, (cached = []));
  }
  return (cached[k] ??= renderFrame(l, frameTime(l, k)));
}

/**
 * Puts display frame k into the sticker's drawing. The paths are kept and changed in place, so that the one under
 * the pointer stays in the page and the pointer's leaving is always seen.
 * @param {Element} canvas @param {any} l @param {number} k
 */
function drawFrame(canvas, l, k) {
  const entries = frameOf(l, k);
  while (canvas.children.length > entries.length) canvas.lastElementChild?.remove();
  entries.forEach((entry, i) => {
    const path = canvas.children[i] ?? canvas.appendChild(document.createElementNS(SVG_NS, 'path'));
    const attributes = entry.f
      ? { d: entry.d, fill: entry.f, opacity: entry.o.toFixed(3) }
      : {
          d: entry.d,
          fill: 'none',
          stroke: entry.s ?? '',
          'stroke-width': (entry.w ?? 1).toFixed(2),
          'stroke-linecap': 'round',
          'stroke-linejoin': 'round',
          opacity: entry.o.toFixed(3),
        };
    for (const name of path.getAttributeNames()) if (!(name in attributes)) path.removeAttribute(name);
    for (const [name, value] of Object.entries(attributes)) path.setAttribute(name, value);
  });
}

/**
 * Any sticker: a pack sticker that is here as its resting frame, anything else as the built-in drawing.
 * @param {string} id @param {number} size
 */
export function stickerHtml(id, size) {
  const found = animated(id);
  if (!found)
    return html`<span class="sticker" style="width:${size}px;height:${size}px">${stickerSvg(id, size)}</span>`;
  const { l } = found.sticker;
  const rest = (/** @type {Element | undefined} */ canvas) => {
    const holder = /** @type {HTMLElement | null | undefined} */ (canvas?.closest('[data-sticker]'));
    if (canvas && holder && !playing.has(holder)) drawFrame(canvas, l, stoppedAt.get(holder) ?? stillFrame(l));
  };
  return html`<span class="sticker" data-sticker=${id} style="width:${size}px;height:${size}px"
    ><svg width=${size} height=${size} viewBox="0 0 512 512" aria-hidden="true"><g ${ref(rest)}></g></svg
  ></span>`;
}

// The clock: one for every sticker that plays, driven by the display.
const reducedMotion = matchMedia('(prefers-reduced-motion: reduce)');
/** @type {Map<HTMLElement, {l: any, start: number | null, shown: number, loop: boolean}>} */
const playing = new Map();
/** Where a sticker stopped, so that a redraw of its message keeps it there. @type {WeakMap<HTMLElement, number>} */
const stoppedAt = new WeakMap();
let ticking = false;
const offScreen = new IntersectionObserver((entries) => {
  for (const entry of entries) if (!entry.isIntersecting) stopSticker(/** @type {HTMLElement} */ (entry.target));
});

/** @param {number} now */
function tick(now) {
  for (const [element, state] of playing) {
    if (!element.isConnected) {
      playing.delete(element);
      continue;
    }
    state.start ??= now;
    const count = frameCount(state.l);
    const k = Math.floor(((now - state.start) / 1000) * FPS);
    const canvas = element.querySelector('g');
    if (!state.loop && k >= count) {
      playing.delete(element);
      stoppedAt.delete(element);
      if (canvas) drawFrame(canvas, state.l, stillFrame(state.l));
      continue;
    }
    const shown = k % count;
    if (shown !== state.shown && canvas) {
      state.shown = shown;
      drawFrame(canvas, state.l, shown);
    }
  }
  ticking = playing.size > 0;
  if (ticking) requestAnimationFrame(tick);
}

/** @param {HTMLElement} element */
export function startSticker(element, loop = true) {
  const found = animated(element.dataset.sticker ?? '');
  if (reducedMotion.matches || playing.has(element) || !found) return;
  playing.set(element, { l: found.sticker.l, start: null, shown: -1, loop });
  offScreen.observe(element);
  if (!ticking) {
    ticking = true;
    requestAnimationFrame(tick);
  }
}

/** Stops where it is. @param {HTMLElement} element */
export function stopSticker(element) {
  const state = playing.get(element);
  if (state && state.shown >= 0) stoppedAt.set(element, state.shown);
  playing.delete(element);
  offScreen.unobserve(element);
}

/** Every animated sticker under `root` plays while the pointer is over it. @param {HTMLElement} root */
export function wireStickers(root) {
  const target = (/** @type {Event} */ event) =>
    /** @type {HTMLElement | null} */ (/** @type {Element} */ (event.target).closest?.('[data-sticker]'));
  root.addEventListener('pointerover', (event) => {
    const element = target(event);
    if (element) startSticker(element);
  });
  root.addEventListener('pointerout', (event) => {
    const element = target(event);
    const to = /** @type {Node | null} */ (event.relatedTarget);
    if (element && !(to && element.contains(to))) stopSticker(element);
  });
}

// The picker.
let pickerOpen = false;
let tab = 'tavi';

/** @param {string} conv @param {string} id */
async function send(conv, id) {
  pickerOpen = false;
  const replyTo = view.replyTo;
  view.replyTo = null;
  redraw();
  await sendBody({ t: 'sticker', id, r: replyTo }, conv).catch(toastErr());
}

/** @param {import('../shared/records.js').Chat} chat */
function picker(chat) {
  if (!pickerOpen) return nothing;
  const tabs = [...order, 'classic'];
  const shown = tabs.includes(tab) ? tab : tabs[0];
  const pack = packs.get(shown);
  /** @type {{id: string, name: string}[]} */
  const choices = pack
    ? pack.stickers.map((/** @type {any} */ one) => ({ id: `${pack.id}/${one.id}`, name: one.name }))
    : STICKERS;
  return html`<div class="popover sticker-picker" role="dialog" aria-label=${t('sticker.title')}>
    <div class="sticker-tabs" role="tablist">
      ${tabs.map((id) => {
        const tabPack = packs.get(id);
        const label = tabPack ? tabPack.name : t('sticker.classic');
        return html`<button
          role="tab"
          aria-selected=${id === shown}
          title=${label}
          aria-label=${label}
          @click=${() => ((tab = id), redraw())}
        >
          ${stickerHtml(tabPack ? `${tabPack.id}/${tabPack.icon}` : 'hi', TAB_SIZE)}
        </button>`;
      })}
    </div>
    <div class="sticker-grid" role="listbox" aria-label=${t('sticker.title')}>
      ${choices.map(
        (choice) =>
          html`<button
            role="option"
            title=${choice.name}
            aria-label=${choice.name}
            @click=${() => send(chat.id, choice.id)}
          >
            ${stickerHtml(choice.id, GRID_SIZE)}
          </button>`,
      )}
    </div>
  </div>`;
}

export function installStickers() {
  chatSwitched.on(() => (pickerOpen = false));
  hooks.stickerLabel = stickerLabel;
  loadPacks();
  slots.composerTools.add(
    (chat) =>
      html`${iconButton('sticker', t('sticker.title'), () => ((pickerOpen = !pickerOpen), redraw()), {
        kind: pickerOpen ? 'active' : '',
      })}${picker(chat)}`,
  );
  slots.messageBody.add((message) => (message.sticker !== undefined ? stickerHtml(message.sticker, CHAT_SIZE) : null));
  let wired = false;
  afterDraw.on(() => {
    const root = document.getElementById('app') ?? document.body;
    if (wired) return;
    wired = true;
    wireStickers(root);
  });
  addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && pickerOpen) {
      pickerOpen = false;
      redraw();
    }
  });
}
