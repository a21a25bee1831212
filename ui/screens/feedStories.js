// Statuses: the row of them above the feed, and the viewer that shows them full window, one after another, with
// who saw mine.

import { html, nothing } from 'lit-html';
import { STATUS_COLOURS, storyCells } from '../shared/status.js';
import { avatar } from '../core/avatar.js';
import { attempt } from '../core/events.js';
import { tr } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { setMeta } from '../core/meta.js';
import { openChat } from '../core/navigation.js';
import { sendBody } from '../core/send.js';
import { hooks } from '../core/slots.js';
import { S, me, myName } from '../core/state.js';
import { fmtWhen } from '../core/time.js';
import { redraw } from '../core/view.js';
import { f, nameOf, refresh, view } from './feedPosts.js';

/** @typedef {import('../shared/status.js').StatusItem} StatusItem */

const STORY_MS = 5000;

/** The status viewer: what it shows, which one, and its timer. */
const story = {
  /** @type {StatusItem[]} */
  items: [],
  at: 0,
  /** @type {ReturnType<typeof setTimeout> | undefined} */
  timer: undefined,
  /** the list of who saw my status is open, which holds the timer */
  seenOpen: false,
};

/** @param {KeyboardEvent} event */
function storyKeys(event) {
  if (event.key === 'Escape') closeStory();
  else if (event.key === 'ArrowRight') nextStory();
  else return;
  event.preventDefault();
  event.stopPropagation();
}

/** Shows statuses full window, one after another. @param {StatusItem[]} items */
function openStory(items) {
  if (!items.length) return;
  if (!story.items.length) document.addEventListener('keydown', storyKeys, true);
  Object.assign(story, { items, at: 0, seenOpen: false });
  showStory();
}

function showStory() {
  clearTimeout(story.timer);
  const item = story.items[story.at];
  if (!item.mine && !item.seen) {
    item.seen = true;
    attempt(async () => {
      await setMeta(`status.seen.${item.key}`, '1');
      hooks.refreshStatusRings?.();
      if (item.sid) await sendBody({ t: 'feed', o: 'sseen', s: item.sid }, item.chatId);
    });
  }
  if (!story.seenOpen) story.timer = setTimeout(nextStory, STORY_MS);
  redraw();
}

function nextStory() {
  if (story.at + 1 >= story.items.length) return closeStory();
  story.at += 1;
  story.seenOpen = false;
  showStory();
}

function closeStory() {
  clearTimeout(story.timer);
  document.removeEventListener('keydown', storyKeys, true);
  story.items = [];
  redraw();
  attempt(refresh);
}

function toggleSeenBy() {
  story.seenOpen = !story.seenOpen;
  if (story.seenOpen) clearTimeout(story.timer);
  showStory();
}

export function storyViewer() {
  const item = story.items[story.at];
  if (!item) return null;
  const viewers = (S.meta[`status.seenby.${item.sid}`] ?? '').split(',').filter(Boolean);
  const reply = () => {
    closeStory();
    attempt(() => openChat(item.chatId));
  };
  return html`<div class="story-viewer" role="dialog" aria-label=${item.mine ? f('yourStatus') : item.who}>
    <div class="story-progress">
      ${story.items.map(
        (_, at) =>
          html`<span class=${at < story.at ? 'done' : at === story.at ? (story.seenOpen ? 'held' : 'running') : ''}
            ><i></i
          ></span>`,
      )}
    </div>
    <header class="story-head">
      ${avatar(item.author, item.mine ? myName() : item.who, { size: 'small' })}
      <span class="row-text"
        ><bdi class="row-name">${item.mine ? f('yourStatus') : item.who}</bdi
        ><span class="row-preview">${fmtWhen(item.ts)}</span></span
      >
      <button class="icon-button" aria-label=${tr('core', 'common.close')} @click=${closeStory}>
        ${icon('close')}
      </button>
    </header>
    <div class="story-body" style="background: ${STATUS_COLOURS[item.bg % STATUS_COLOURS.length]}" @click=${nextStory}>
      <p dir="auto">${item.text}</p>
      ${item.media ? html`<p class="hint">${f('mediaFailed')}</p>` : nothing}
    </div>
    <footer class="story-foot">
      ${
        item.mine
          ? html`<button
                class="link"
                aria-expanded=${story.seenOpen}
                ?disabled=${!viewers.length}
                @click=${toggleSeenBy}
              >
                ${viewers.length ? f('seenBy', { n: viewers.length }) : f('noViews')}
              </button>
              ${
                story.seenOpen
                  ? html`<div class="story-seen">
                      <h3>${f('seenByTitle')}</h3>
                      ${viewers.map((one) => html`<bdi class="row-name">${nameOf(one)}</bdi>`)}
                    </div>`
                  : nothing
              }`
          : html`<button @click=${reply}>${f('reply')}</button>`
      }
    </footer>
  </div>`;
}

/** Statuses of the last 24 hours: adding one, mine, then one cell per contact. */
export function storiesRow() {
  const mine = view.statuses.filter((item) => item.mine).sort((a, b) => a.ts - b.ts);
  const cell = (
    /** @type {unknown} */ face,
    /** @type {string} */ label,
    /** @type {() => unknown} */ open,
    ring = '',
  ) => html`<button class="story-cell ${ring}" @click=${open}>${face}<bdi class="story-name">${label}</bdi></button>`;
  return html`<div class="stories" role="list" aria-label=${tr('core', 'status.title')}>
    ${cell(html`<span class="avatar medium story-add" aria-hidden="true">${icon('plus')}</span>`, f('addStatus'), () =>
      hooks.openStatus?.(),
    )}
    ${mine.length ? cell(avatar(me(), myName()), f('yourStatus'), () => openStory(mine), 'seen') : nothing}
    ${storyCells(view.statuses).map((one) =>
      cell(avatar(one.author, one.who), one.who, () => openStory(one.items), one.unseen ? 'new' : 'seen'),
    )}
  </div>`;
}
