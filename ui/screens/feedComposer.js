// The feed's composer: the words of a post, its audience, photos and videos, a place, a mood and an expiry.

import { html, nothing } from 'lit-html';
import { EXPIRY, FRIENDS, MAX_TEXT, MOODS, MOOD_EMOJI, SELF, canPostIn, newId } from '../shared/feed.js';
import { asList } from '../shared/values.js';
import { invoke, req } from '../core/bridge.js';
import { fe } from '../core/errors.js';
import { icon } from '../core/icons.js';
import { setMeta } from '../core/meta.js';
import { me } from '../core/state.js';
import { toast } from '../core/toast.js';
import { redraw } from '../core/view.js';
import { f, posting, publish, refresh, view } from './feedPosts.js';

/** The audiences I may post to: friends, my circles that allow it, and only me. */
function audiences() {
  return [
    [FRIENDS, f('friends')],
    ...view.circles
      .filter((circle) => canPostIn(circle, me(), view.admins[circle.id]))
      .map((circle) => [circle.id, circle.name]),
    [SELF, f('onlyMe')],
  ];
}

/** @typedef {{audience: string, mood: string, place: string, files: string[], ex: number, more: boolean}} Draft */

/** @returns {Draft} */
export const newDraft = () => ({ audience: FRIENDS, mood: '', place: '', files: [], ex: 0, more: false });

/** The labels of the expiry chips, one for each of `EXPIRY`. */
const EXPIRY_LABELS = ['never', 'ex.day', 'ex.week', 'ex.month'];

const draft = newDraft();

/**
 * The composer: of the timeline, or, given an audience, fixed to it, as in a circle's sheet.
 * @param {Draft} [state] @param {{audience?: string, onDone?: () => unknown}} [fixed]
 */
export function composer(state = draft, { audience, onDone } = {}) {
  const post = async (/** @type {SubmitEvent} */ event) => {
    event.preventDefault();
    const form = /** @type {HTMLFormElement} */ (event.currentTarget);
    const x = String(new FormData(form).get('text') ?? '').trim();
    if (!x && !state.mood && !state.place && !state.files.length) return;
    const media = [];
    try {
      for (const path of state.files) {
        const { manifest, size } = await req('file.share', { path });
        posting.add(manifest);
        media.push({ manifest, size, mime: mimeOf(path) });
        await setMeta(`status.media.${manifest}`, path);
      }
      const body = {
        t: 'feed',
        o: 'post',
        p: newId(),
        ...(x && { x }),
        ...(media.length && { m: media }),
        ...(state.place && { loc: { name: state.place } }),
        ...(state.mood && { mood: state.mood }),
        ...(state.ex > 0 && { ex: state.ex }),
      };
      await publish(body, audience ?? state.audience);
      clear(form);
      await onDone?.();
      await refresh();
    } catch (error) {
      toast(fe(error));
    } finally {
      for (const item of media) posting.delete(item.manifest);
    }
  };
  const clear = (/** @type {HTMLFormElement} */ form) => {
    form.reset();
    Object.assign(state, { mood: '', place: '', files: [], ex: 0, more: false });
  };
  const pick = async () => {
    const paths = asList(await invoke('pick_files'));
    state.files = [...state.files, ...paths.filter((path) => mimeOf(path))].slice(0, 6);
    redraw();
  };
  return html`<form class="feed-composer" @submit=${post}>
    <textarea
      name="text"
      rows="2"
      maxlength=${MAX_TEXT}
      placeholder=${f('whatsNew')}
      aria-label=${f('whatsNew')}
    ></textarea>
    ${
      audience
        ? nothing
        : html`<div class="chips" role="group" aria-label=${f('audience')}>
            ${audiences().map(
              ([id, name]) =>
                html`<button
                  type="button"
                  class="chip"
                  aria-pressed=${state.audience === id}
                  @click=${() => ((state.audience = id), redraw())}
                >
                  ${name}
                </button>`,
            )}
          </div>`
    }
    ${state.more ? moreChoices(state) : nothing}
    <div class="feed-composer-end">
      <button type="button" @click=${pick}>
        ${icon('image')} ${f('photo')}${state.files.length ? ` (${state.files.length})` : ''}
      </button>
      <input
        class="feed-place"
        maxlength="120"
        placeholder=${`${f('checkIn')}: ${f('placeName')}`}
        aria-label=${f('checkIn')}
        .value=${state.place}
        @input=${(/** @type {Event} */ event) => (state.place = /** @type {HTMLInputElement} */ (event.target).value)}
      />
      <button type="button" aria-expanded=${state.more} @click=${() => ((state.more = !state.more), redraw())}>
        ${f('more')}
      </button>
      <button
        type="button"
        @click=${(/** @type {Event} */ event) => {
          const form = /** @type {HTMLButtonElement} */ (event.currentTarget).form;
          if (form) clear(form);
          redraw();
        }}
      >
        ${f('cancel')}
      </button>
      <button class="primary">${f('post')}</button>
    </div>
  </form>`;
}

/** The composer's mood and expiry chips, behind "More". @param {Draft} state */
function moreChoices(state) {
  return html`<div class="chips" role="group" aria-label=${f('mood')}>
      ${MOODS.map(
        (mood) =>
          html`<button
            type="button"
            class="chip"
            aria-pressed=${state.mood === mood}
            @click=${() => ((state.mood = state.mood === mood ? '' : mood), redraw())}
          >
            ${MOOD_EMOJI[/** @type {keyof MOOD_EMOJI} */ (mood)]} ${f(`mood.${mood}`)}
          </button>`,
      )}
    </div>
    <p class="label">${f('expiry')}</p>
    <div class="chips" role="radiogroup" aria-label=${f('expiry')}>
      ${EXPIRY.map(
        (seconds, i) =>
          html`<button
            type="button"
            class="chip"
            role="radio"
            aria-checked=${state.ex === seconds}
            @click=${() => ((state.ex = seconds), redraw())}
          >
            ${f(EXPIRY_LABELS[i] ?? 'never')}
          </button>`,
      )}
    </div>`;
}

/** @param {string} path */
function mimeOf(path) {
  const types = {
    jpg: 'image/jpeg',
    jpeg: 'image/jpeg',
    png: 'image/png',
    webp: 'image/webp',
    gif: 'image/gif',
    mp4: 'video/mp4',
    mov: 'video/quicktime',
    webm: 'video/webm',
    m4a: 'audio/mp4',
    mp3: 'audio/mpeg',
  };
  return types[/** @type {keyof types} */ (path.split('.').pop()?.toLowerCase() ?? '')] ?? '';
}
