// The feed screen: the timeline of posts with their reactions and comments, the filters, and one person's posts
// as a grid. What the posts are and how they travel is in feedPosts.js.

import { html, nothing } from 'lit-html';
import {
  FRIENDS,
  MAX_COMMENT,
  MAX_TEXT,
  MOOD_EMOJI,
  REACTIONS,
  SELF,
  newId,
  profilePosts,
  threads,
} from '../shared/feed.js';
import { avatar } from '../core/avatar.js';
import { attempt, onBody, onEngine } from '../core/events.js';
import { tr } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { closeChat, openChat, openPane } from '../core/navigation.js';
import { confirmBox, sheet } from '../core/sheets.js';
import { slots } from '../core/slots.js';
import { contactOf, me, myName } from '../core/state.js';
import { fmtWhen } from '../core/time.js';
import { redraw } from '../core/view.js';
import { createCircle, joined, openCircle, openCircles } from './feedCircles.js';
import { composer } from './feedComposer.js';
import {
  PANE,
  completed,
  each,
  f,
  loadMedia,
  markSeen,
  nameOf,
  onFeed,
  refresh,
  refreshSoon,
  view,
} from './feedPosts.js';
import { storiesRow, storyViewer } from './feedStories.js';
import { openNewGroup } from './groups.js';

/** @typedef {import('../shared/feed.js').FeedPost} FeedPost */

const COMMENTS_SHOWN = 3;

/** @param {FeedPost} post */
function whereShared(post) {
  if (post.ann) return f('announcement', { name: post.ann.name });
  if (post.aud === 'friends') return f('friends');
  if (post.aud === 'self') return f('onlyMe');
  return post.circles.map((id) => view.circles.find((circle) => circle.id === id)?.name ?? f('circle')).join(', ');
}

/** @param {FeedPost} post */
function reactionRow(post) {
  if (post.ann || post.aud === 'self') return nothing;
  const seen = post.mine ? (post.seenBy ?? []) : null;
  return html`<div class="feed-reactions">
    ${REACTIONS.map((emoji) => {
      const count = post.reactions[emoji]?.length ?? 0;
      const pressed = post.myReaction === emoji;
      return html`<button
        class="chip"
        aria-pressed=${pressed}
        @click=${() => each(post, { t: 'feed', o: 'rx', p: post.p, e: pressed ? '' : emoji })}
      >
        ${emoji}${count ? html` <span>${count}</span>` : nothing}
      </button>`;
    })}
    <button class="link" @click=${() => toggleComments(post)}>
      ${post.comments.length ? f('comments', { n: post.comments.length }) : f('comment')}
    </button>
    ${
      seen
        ? html`<span class="muted" title=${seen.map((who) => nameOf(who)).join(', ')}>
            ${seen.length ? f('seenBy', { n: seen.length }) : f('notSeen')}
          </span>`
        : nothing
    }
  </div>`;
}

/** @param {FeedPost} post */
function toggleComments(post) {
  if (view.open.has(post.key)) view.open.delete(post.key);
  else view.open.add(post.key);
  redraw();
}

/** @param {FeedPost} post */
function commentsView(post) {
  if (!view.open.has(post.key)) return nothing;
  const rows = threads(post.comments);
  const replying = view.replying?.key === post.key ? view.replying : null;
  const all = view.allComments.has(post.key);
  const shown = all ? rows : rows.slice(-COMMENTS_SHOWN);
  const send = (/** @type {SubmitEvent} */ event) => {
    event.preventDefault();
    const form = /** @type {HTMLFormElement} */ (event.currentTarget);
    const x = String(new FormData(form).get('text') ?? '').trim();
    if (!x) return;
    form.reset();
    view.replying = null;
    each(post, { t: 'feed', o: 'cmt', p: post.p, c: newId(), x, ...(replying && { rp: replying.c }) });
  };
  const toggleAll = () => {
    if (all) view.allComments.delete(post.key);
    else view.allComments.add(post.key);
    redraw();
  };
  const seen = post.mine ? (post.seenBy ?? []) : [];
  return html`<div class="feed-comments">
    ${seen.length ? html`<p class="muted">${f('seenBy', { n: seen.length })}: ${seen.map((who) => nameOf(who)).join(', ')}</p>` : nothing}
    ${
      rows.length > COMMENTS_SHOWN
        ? html`<button class="link" @click=${toggleAll}>
            ${all ? f('showLess') : f('viewAll', { n: rows.length })}
          </button>`
        : nothing
    }
    ${shown.map(
      (comment) =>
        html`<div class="feed-comment ${comment.depth ? 'reply' : ''}">
          <button class="feed-comment-name" @click=${() => openProfile(comment.author)}>
            ${nameOf(comment.author)}
          </button>
          <span dir="auto">${comment.x}</span>
          <span class="muted">${fmtWhen(comment.ts)}</span>
          <button
            class="link"
            @click=${() => ((view.replying = { key: post.key, c: comment.c, name: nameOf(comment.author) }), redraw())}
          >
            ${f('reply')}
          </button>
          ${
            comment.mine || post.mine
              ? html`<button class="link" @click=${() => each(post, { t: 'feed', o: 'cdel', p: post.p, c: comment.c })}>
                  ${f('delete')}
                </button>`
              : nothing
          }
        </div>`,
    )}
    ${
      replying
        ? html`<p class="muted feed-replying">
            ${f('replyingTo', { name: replying.name })}
            <button
              class="link"
              aria-label=${tr('core', 'common.cancel')}
              @click=${() => ((view.replying = null), redraw())}
            >
              ×
            </button>
          </p>`
        : nothing
    }
    ${
      post.ann
        ? nothing
        : html`<form class="inline" @submit=${send}>
            <input
              name="text"
              maxlength=${MAX_COMMENT}
              placeholder=${f('writeComment')}
              aria-label=${f('writeComment')}
            />
            <button>${f('comment')}</button>
          </form>`
    }
  </div>`;
}

/** @param {FeedPost} post */
function postView(post) {
  markSeen(post);
  const author = post.ann ? post.ann.name : nameOf(post.author);
  const edit = async () => {
    view.editing = post.key;
    redraw();
  };
  const remove = async () => {
    if (await confirmBox(f('deleteTitle'), '', f('delete'), true)) each(post, { t: 'feed', o: 'del', p: post.p });
  };
  const save = (/** @type {SubmitEvent} */ event) => {
    event.preventDefault();
    const x = String(new FormData(/** @type {HTMLFormElement} */ (event.currentTarget)).get('text') ?? '').trim();
    view.editing = null;
    each(post, { t: 'feed', o: 'edit', p: post.p, x });
  };
  return html`<article class="feed-post" data-post=${post.key}>
    <header class="feed-post-head">
      ${
        post.ann
          ? avatar(post.ann.channel, author, { size: 'small', glyph: '#' })
          : html`<button
              class="bare"
              aria-label=${f('postsOf', { name: author })}
              @click=${() => openProfile(post.author)}
            >
              ${avatar(post.author, post.mine ? myName() : author, { size: 'small' })}
            </button>`
      }
      <span class="row-text">
        <b dir="auto"
          >${author}${post.mood ? html` <span class="muted">${MOOD_EMOJI[/** @type {keyof MOOD_EMOJI} */ (post.mood)]} ${f('feeling', { mood: f(`mood.${post.mood}`) })}</span>` : nothing}</b
        >
        <span class="muted feed-where"
          >${fmtWhen(post.ts)} · ${whereShared(post)}${post.edited ? f('edited') : ''}</span
        >
      </span>
      ${
        post.mine
          ? html`<button class="link" @click=${edit}>${f('edit')}</button>
              <button class="link danger-text" @click=${remove}>${f('delete')}</button>`
          : nothing
      }
    </header>
    ${
      view.editing === post.key
        ? html`<form class="stack" @submit=${save}>
            <textarea name="text" maxlength=${MAX_TEXT} .value=${post.x ?? ''}></textarea>
            <div class="actions start">
              <button type="button" @click=${() => ((view.editing = null), redraw())}>
                ${tr('core', 'common.cancel')}
              </button>
              <button class="primary">${f('save')}</button>
            </div>
          </form>`
        : post.x
          ? html`<p class="feed-text" dir="auto">${post.x}</p>`
          : nothing
    }
    ${(post.m ?? []).map((item) => {
      const url = view.media.get(item.manifest);
      if (url && item.mime.startsWith('image/')) return html`<img class="feed-media" alt="" src=${url} />`;
      if (url) return html`<video class="feed-media" controls src=${url}></video>`;
      const label = f(item.mime.startsWith('image/') ? 'photo' : item.mime.startsWith('video/') ? 'video' : 'voice');
      return html`<button class="chip" @click=${() => loadMedia(post, item)}>${icon('image')} ${label}</button>`;
    })}
    ${post.loc ? html`<p class="muted">${f('at', { place: post.loc.name })}</p>` : nothing}
    ${post.expiresAt ? html`<p class="muted">${f('disappears', { time: fmtWhen(post.expiresAt) })}</p>` : nothing}
    ${reactionRow(post)} ${commentsView(post)}
  </article>`;
}

/** @param {FeedPost} post */
function passes(post) {
  if (view.filter === 'all') return true;
  if (view.filter === FRIENDS) return post.aud === 'friends' && !post.ann;
  if (view.filter === SELF) return post.aud === 'self';
  if (view.filter === 'ann') return Boolean(post.ann);
  return post.circles.includes(view.filter);
}

function filterChips() {
  const chips = [
    ['all', f('all')],
    [FRIENDS, f('friends')],
    ...(view.posts.some((post) => post.aud === 'self') ? [[SELF, f('onlyMe')]] : []),
    ...view.circles.map((circle) => [circle.id, circle.name]),
    ...(view.posts.some((post) => post.ann) ? [['ann', f('announcements')]] : []),
  ];
  return html`<div class="chips feed-filters" role="group" aria-label=${f('title')}>
    ${chips.map(
      ([id, name]) =>
        html`<button class="chip" aria-pressed=${view.filter === id} @click=${() => ((view.filter = id), redraw())}>
          ${name}
        </button>`,
    )}
  </div>`;
}

/** Opens the sheet of one post of the grid, with its comments. @param {FeedPost} post */
function openTile(post) {
  view.open.add(post.key);
  sheet(() => {
    const fresh = view.posts.find((one) => one.key === post.key) ?? post;
    return html`<h2>${nameOf(fresh.author)}</h2>
      ${fresh.x ? html`<p class="feed-text" dir="auto">${fresh.x}</p>` : nothing}
      ${fresh.aud === 'self' ? nothing : commentsView(fresh)}`;
  });
}

function profileView() {
  const identity = /** @type {string} */ (view.person);
  const name = nameOf(identity);
  const contact = contactOf(identity);
  const theirs = profilePosts(view.posts, identity);
  return html`<section class="pane feed-pane" aria-label=${f('postsOf', { name })}>
    <header class="pane-head">
      <button class="icon-button" aria-label=${f('back')} @click=${() => ((view.person = null), redraw())}>
        ${icon('back')}
      </button>
      <h2 class="grow">${f('postsOf', { name })}</h2>
    </header>
    <div class="feed-body">
      <div class="feed-person">
        ${avatar(identity, identity === me() ? myName() : name, { size: 'large' })}
        <span class="row-text"><b>${name}</b><span class="muted">${f('postCount', { n: theirs.length })}</span></span>
        ${contact ? html`<button @click=${() => openChat(contact.chatId)}>${f('message')}</button>` : nothing}
      </div>
      ${
        theirs.length
          ? html`<div class="feed-grid">
              ${theirs.map(
                (post) =>
                  html`<button class="feed-tile" @click=${() => openTile(post)}>
                    ${post.m?.length ? icon('image') : nothing}
                    <span dir="auto">${(post.x ?? post.loc?.name ?? '').slice(0, 120)}</span>
                  </button>`,
              )}
            </div>`
          : html`<p class="empty muted">${f('noPostsFrom', { name })}</p>`
      }
    </div>
  </section>`;
}

/** @param {string} identity */
function openProfile(identity) {
  view.person = identity;
  redraw();
}

function feedView() {
  if (view.person) return profileView();
  const shown = view.posts.filter(passes);
  return html`<section class="pane feed-pane" aria-label=${f('title')}>
    <header class="pane-head">
      <h2 class="grow">${f('title')}</h2>
      <button @click=${openCircles}>${f('circles')}</button>
    </header>
    <div class="feed-body">
      ${storiesRow()} ${composer()} ${filterChips()}
      ${
        shown.length
          ? shown.map(postView)
          : view.loading
            ? nothing
            : html`<div class="empty">
                <h3>${f('emptyTitle')}</h3>
                <p class="muted">${f('emptyBody')}</p>
              </div>`
      }
    </div>
  </section>`;
}

async function openFeed() {
  closeChat();
  view.person = null;
  view.loading = true;
  openPane({ id: PANE, view: feedView });
  await attempt(refresh);
  view.loading = false;
  redraw();
}

/** The circle from the "New" sheet, with the people chosen there. */
function openNewCircle() {
  openNewGroup('circle', {
    makeCircle: async (name, options) => {
      const id = await createCircle(name, options);
      return (
        id &&
        (async () => {
          await openFeed();
          await openCircle(id);
        })
      );
    },
  });
}

export function installFeed() {
  onBody('feed', onFeed);
  // A status that comes while the feed is open joins its stories row.
  onBody('status', refreshSoon);
  onEngine('fileComplete', ({ file }) => completed.add(file));
  slots.sideButtons.add(
    () =>
      html`<button class="icon-button" aria-label=${f('title')} title=${f('title')} @click=${openFeed}>
        ${icon('group')}
      </button>`,
    20,
  );
  slots.newActions.add(
    () => ({ icon: 'group', label: tr('nf', 'circle'), tag: tr('nf', 'circleTag'), run: openNewCircle }),
    20,
  );
  slots.overlays.add(storyViewer, 40);
  slots.joined.add(({ id, circle }) => circle && (() => attempt(() => joined(id)).then(openFeed)));
}
