// The sheet that shows an invite as a card: portrait or square, light or dark, in English or Indonesian.

import { html, nothing } from 'lit-html';
import { buildCard, cardCopy, drawCard, mayShowPhoto } from '../shared/inviteCard.js';
import { fromB64 } from '../shared/call/bytes.js';
import { asPrivacy, checkPhotoBytes } from '../shared/profilePhoto.js';
import { invoke, loadAsset, saveBytes } from '../core/bridge.js';
import { copyText } from '../core/clipboard.js';
import { currentLocale, tr } from '../core/i18n.js';
import { hooks, slots } from '../core/slots.js';
import { sheet } from '../core/sheets.js';
import { S, me, myName } from '../core/state.js';
import { toast } from '../core/toast.js';
import { redraw } from '../core/view.js';
import { storedPhoto } from './profile.js';

/** @typedef {import('../shared/inviteCard.js').Invite} Invite */

const SYSTEM = '-apple-system, BlinkMacSystemFont, "Segoe UI Variable Text", "Segoe UI", system-ui, sans-serif';
const FONTS = { display: `"Avenir Next", "Segoe UI Variable Display", ${SYSTEM}`, ui: SYSTEM, uiBold: SYSTEM };
/** Where to get the phone app; with none set for the build, the card leaves the install line out. */
const STORE_LINK = BUILD_SETTINGS.storeUrl ?? '';

/** @param {string} key @param {Record<string, string | number>} [variables] */
const k = (key, variables) => tr('card', key, variables);

/** Each card language's words: English overlaid with that language's own. @type {Map<string, Promise<Record<string, string>>>} */
const dictionaries = new Map();

/** @param {'en' | 'id'} lang */
function wordsOf(lang) {
  if (!dictionaries.has(lang)) {
    const english = loadAsset('locales/en.json').then((all) => all.card ?? {});
    const own = lang === 'en' ? Promise.resolve({}) : loadAsset(`locales/${lang}.json`).then((all) => all.card ?? {});
    dictionaries.set(
      lang,
      Promise.all([english, own.catch(() => ({}))]).then(([base, over]) => ({ ...base, ...over })),
    );
  }
  return /** @type {Promise<Record<string, string>>} */ (dictionaries.get(lang));
}

/** @param {'en' | 'id'} lang */
const dateIn = (lang) =>
  new Intl.DateTimeFormat(lang === 'id' ? 'id-ID' : 'en-GB', {
    day: 'numeric',
    month: 'short',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  }).format;

/**
 * The bytes of the photo under a key, or null. The page holds my own; the others' are read back from the cache and
 * must match the hash stored with them. The canvas is saved and copied, so it is drawn from bytes, never from a URL.
 * @param {string} key
 */
async function photoData(key) {
  if (key === me()) {
    const data = S.meta['pfp.mine.d'];
    return data ? fromB64(data) : null;
  }
  const { h, path } = storedPhoto(key);
  if (!h || !path) return null;
  try {
    const checked = await checkPhotoBytes(new Uint8Array(await invoke('preview_text', { path })), h);
    return checked.ok ? checked.bytes : null;
  } catch {
    return null;
  }
}

/** The photo under a key as a bitmap, or null. @param {string} key */
async function bitmapOf(key) {
  const bytes = key ? await photoData(key) : null;
  if (!bytes) return null;
  try {
    return await createImageBitmap(new Blob([/** @type {BlobPart} */ (bytes)]));
  } catch {
    return null;
  }
}

/** @param {HTMLCanvasElement} canvas @returns {Promise<Blob | null>} */
const pngOf = (canvas) => new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));

/** The file name under which a card is saved. @param {Invite} invite @param {string} title */
export const cardFileName = (invite, title) =>
  `${['Tavrin', k(`kind.${invite.kind}`), title]
    .join(' ')
    .replace(/[^\p{L}\p{N}_ .-]/gu, '')
    .trim()
    .slice(0, 60)}.png`;

/** Opens the sheet; resolves once it shows. @param {Invite} invite */
export async function openInviteCard(invite) {
  const contactCard = invite.kind === 'contact';
  const privacy = contactCard ? asPrivacy(S.meta['pfp.priv']) : 'all';
  const photoKey = contactCard ? me() : (invite.photoKey ?? invite.chatId ?? '');
  const [[n, bits], bitmap] = await Promise.all([invoke('qr_matrix', { text: invite.link }), bitmapOf(photoKey)]);
  const title = contactCard ? myName() : (invite.name ?? '');
  const counted = invite.chatId && !['channel', 'live', 'contact'].includes(invite.kind);
  const members = counted ? (S.groups.find((group) => group.id === invite.chatId)?.members.length ?? null) : null;
  const locked = contactCard && privacy !== 'all';
  const state = {
    format: /** @type {'portrait' | 'square'} */ ('portrait'),
    theme: /** @type {'light' | 'dark'} */ (matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'),
    lang: /** @type {'en' | 'id'} */ (currentLocale() === 'id' ? 'id' : 'en'),
    photo: true,
  };
  const canvas = document.createElement('canvas');
  canvas.className = 'card-canvas';
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', k('preview'));
  let caption = '';

  async function paint() {
    const words = await wordsOf(state.lang);
    const info = { ...invite, members, date: dateIn(state.lang), lang: state.lang, storeLink: STORE_LINK };
    const copy = cardCopy(words, info, invite.link);
    caption = invite.copyText ?? copy.caption;
    const showPhoto = bitmap && !locked && mayShowPhoto(invite.kind, privacy, state.photo);
    const card = buildCard({ ...state, title, photo: showPhoto ? 'photo' : null, copy, matrix: { n, bits } });
    Object.assign(canvas, { width: card.w, height: card.h });
    const images = new Map(showPhoto && bitmap ? [['photo', bitmap]] : []);
    drawCard(
      /** @type {CanvasRenderingContext2D} */ (canvas.getContext('2d')),
      card,
      FONTS,
      (d) => new Path2D(d),
      images,
    );
  }

  /** @param {keyof typeof state} name @param {any} value */
  function set(name, value) {
    state[name] = /** @type {never} */ (value);
    paint();
    redraw();
  }

  async function save() {
    const png = await pngOf(canvas);
    if (!png) return toast(k('failed'));
    const path = await saveBytes(cardFileName(invite, title), new Uint8Array(await png.arrayBuffer()));
    if (path) toast(k('imageSaved'));
  }

  async function copyImage() {
    try {
      const png = await pngOf(canvas);
      if (!png) throw new Error('no image');
      await navigator.clipboard.write([new ClipboardItem({ 'image/png': png })]);
      toast(k('imageCopied'));
    } catch {
      toast(k('failed'));
    }
  }

  /** @param {keyof typeof state} name @param {[string, string][]} choices */
  const segmented = (name, choices) =>
    html`<div class="segmented" role="group">
      ${choices.map(
        ([value, label]) =>
          html`<button aria-pressed=${state[name] === value} @click=${() => set(name, value)}>${label}</button>`,
      )}
    </div>`;

  await paint();
  sheet(
    () =>
      html`<h2>${k('title')}</h2>
        <div class="card-preview">${canvas}</div>
        <div class="card-controls">
          ${segmented('format', [
            ['portrait', k('portrait')],
            ['square', k('square')],
          ])}
          ${segmented('theme', [
            ['light', k('light')],
            ['dark', k('dark')],
          ])}
          ${segmented('lang', [
            ['id', 'Bahasa Indonesia'],
            ['en', 'English'],
          ])}
        </div>
        ${
          bitmap
            ? html`<label class="check">
                  <input
                    type="checkbox"
                    .checked=${state.photo && !locked}
                    ?disabled=${locked}
                    @change=${(/** @type {Event} */ event) =>
                      set('photo', /** @type {HTMLInputElement} */ (event.target).checked)}
                  />
                  ${k(contactCard ? 'showPhoto' : 'showGroupPhoto')}
                </label>
                ${locked ? html`<p class="muted">${k('locked')}</p>` : nothing}`
            : nothing
        }
        <p class="muted">${k('note')}</p>
        <div class="actions">
          <button data-close>${tr('core', 'common.close')}</button>
          <button @click=${() => copyText(caption, k('linkCopied'))}>${k('copyLink')}</button>
          <button @click=${save}>${k('saveImage')}</button>
          <button class="primary" data-focus @click=${copyImage}>${k('copyImage')}</button>
        </div>`,
    undefined,
    'wide',
  );
}

export function installInviteCards() {
  hooks.openInviteCard = openInviteCard;
  slots.inviteButtons.add(
    ({ link, code, expiresAt }) =>
      html`<button @click=${() => openInviteCard({ kind: 'contact', link, code, until: expiresAt, once: true })}>
        ${k('title')}
      </button>`,
  );
}
