// The feed: posts to all contacts, to a circle or to oneself, carried as hidden bodies in the ordinary chats, and
// the screen that shows them with reactions and comments.

import { html, nothing } from 'lit-html';
import {
  FRIENDS,
  MAX_COMMENT,
  MAX_FANOUT,
  MAX_TEXT,
  MEMBER_PAGE,
  MOODS,
  MOOD_EMOJI,
  EXPIRY,
  REACTIONS,
  SELF,
  acceptsCircleMark,
  addSeen,
  announcementOf,
  applyResponse,
  backfillTargets,
  canPostIn,
  feedMediaName,
  keepAnnPosts,
  mergeTimeline,
  newId,
  parseSent,
  pathUpdateDelayMs,
  profilePosts,
  reduceCircle,
  relayBody,
  selfRaw,
  sentRaw,
  threads,
  validFeed,
} from '../shared/feed.js';
import { withGroup } from '../shared/listing.js';
import { STATUS_COLOURS, storyCells } from '../shared/status.js';
import { asList, parseJson, parseRecord } from '../shared/values.js';
import { avatar } from '../core/avatar.js';
import { fileSrc, invoke, req } from '../core/bridge.js';
import { refreshChats } from '../core/chats.js';
import { fe } from '../core/errors.js';
import { attempt, onBody, onEngine } from '../core/events.js';
import { tr } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { setMeta } from '../core/meta.js';
import { closeChat, openChat, openPane } from '../core/navigation.js';
import { sendBody, sendToEach } from '../core/send.js';
import { closeSheet, confirmBox, sheet } from '../core/sheets.js';
import { hooks, slots } from '../core/slots.js';
import { S, contactOf, me, myName } from '../core/state.js';
import { fmtWhen } from '../core/time.js';
import { debounce, sleep } from '../core/timing.js';
import { toast } from '../core/toast.js';
import { redraw } from '../core/view.js';
import { inviteInto, openNewGroup } from './groups.js';

/** @typedef {import('../shared/feed.js').FeedPost} FeedPost */
/** @typedef {import('../shared/feed.js').FeedBody} FeedBody */
/** @typedef {import('../shared/status.js').StatusItem} StatusItem */
/** @typedef {{id: string, name: string, members: string[], owner: string, mine: boolean, ann: boolean}} Circle */

const PANE = 'feed';
const FRIEND_ROWS = 500;
const CIRCLE_ROWS = 1000;
const CHANNEL_POSTS = 50;
const PROGRESS_MS = 250;
const PROGRESS_ROUNDS = 600;
const IDLE_ROUNDS = 8;
const CIRCLE_NAME_MAX = 60;
const COMMENTS_SHOWN = 3;
const INVITE_TTL_MS = 604_800_000;
const STORY_MS = 5000;

/** @param {string} key @param {Record<string, string | number>} [variables] */
const f = (key, variables) => tr('feed', key, variables);

/** What the screen shows; rebuilt from a fresh timeline on every change. */
const view = {
  /** @type {FeedPost[]} */
  posts: [],
  /** @type {Circle[]} */
  circles: [],
  /** @type {Record<string, string[]>} */
  admins: {},
  filter: 'all',
  /** @type {Set<string>} posts whose comments are open */
  open: new Set(),
  /** @type {Set<string>} posts whose comments all show, not only the last few */
  allComments: new Set(),
  /** @type {{key: string, c: string, name: string} | null} the comment that the next one answers */
  replying: null,
  /** @type {string | null} */
  editing: null,
  /** @type {Map<string, string>} media already on this computer: manifest to a URL */
  media: new Map(),
  loading: false,
  /** @type {string | null} whose posts are shown as a grid, or null for the timeline */
  person: null,
  /** @type {StatusItem[]} the live statuses, newest first */
  statuses: [],
};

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

/** My circles: groups I have not left that carry the circle mark. @returns {Circle[]} */
export function circles() {
  return S.groups
    .filter((group) => !group.left && S.meta[`circle.${group.id}`] === '1')
    .map(({ id, name, members }) => ({
      id,
      name,
      members,
      owner: members[0] ?? '',
      mine: members[0] === me(),
      ann: S.meta[`circleAnn.${id}`] === '1',
    }));
}

/** 1:1 chats with contacts who may read friends posts, at most 1,000. */
function friendChats() {
  return S.contacts
    .filter(
      (contact) =>
        !contact.request &&
        !contact.blocked &&
        !contact.revoked &&
        contact.identity !== me() &&
        !(S.info?.account && contact.account === S.info.account),
    )
    .slice(0, MAX_FANOUT)
    .map((contact) => contact.chatId);
}

/** @param {string} conv @param {number} limit @returns {Promise<import('../shared/feed.js').FeedRow[]>} */
const rowsOf = (conv, limit) => req('messages', { conv, limit }).then(asList, () => []);

/** @param {string} prefix */
const metaWith = (prefix) => Object.entries(S.meta).filter(([key, value]) => key.startsWith(prefix) && value);

/** @param {string} scope a circle id or FRIENDS @returns {Record<string, string[]>} */
function seenMap(scope) {
  /** @type {Record<string, string[]>} */
  const seen = {};
  for (const [key, value] of metaWith(`feed.seen.${scope}.`))
    seen[key.slice(`feed.seen.${scope}.`.length)] = value.split(',');
  return seen;
}

/** The announcement circles' admins, from the engine's group policy. @param {string} conv */
const adminsOf = (conv) =>
  req('group.policy', { conv }).then(
    (policy) => asList(policy?.admins),
    () => [],
  );

/** Every audience's posts in one list. */
export async function timeline() {
  const now = Date.now();
  const mine = me();
  const list = circles();
  const admins = Object.fromEntries(
    await Promise.all(list.map(async (circle) => [circle.id, circle.ann ? await adminsOf(circle.id) : []])),
  );
  const fromCircles = await Promise.all(
    list.map(async (circle) =>
      keepAnnPosts(
        reduceCircle(circle.id, await rowsOf(circle.id, CIRCLE_ROWS), now, seenMap(circle.id), mine),
        circle,
        admins[circle.id],
      ),
    ),
  );
  const channels = asList(await req('channel.list').catch(() => []));
  const announcements = (
    await Promise.all(
      channels.map(async (channel) =>
        asList(await req('channel.posts', { id: channel.id }).catch(() => []))
          .slice(-CHANNEL_POSTS)
          .map((post) => announcementOf(channel, post)),
      ),
    )
  )
    .flat()
    .filter((post) => post !== null);
  const friendsSeen = seenMap(FRIENDS);
  const fromFriends = await Promise.all(
    friendChats().map(async (chat) => reduceCircle(FRIENDS, await rowsOf(chat, FRIEND_ROWS), now, friendsSeen, mine)),
  );
  const selfRows = metaWith('verev.self.').flatMap(([key, value]) => selfRaw(key, parseJson(value), mine));
  const sentRows = metaWith('verev.sent.').flatMap(([key, value]) => sentRaw(key, parseRecord(value), mine));
  const posts = mergeTimeline(
    [
      ...fromCircles,
      ...fromFriends,
      reduceCircle(SELF, selfRows, now, {}, mine),
      reduceCircle(FRIENDS, sentRows, now, friendsSeen, mine),
    ],
    /** @type {FeedPost[]} */ (announcements),
  );
  attempt(catchUp);
  return { posts, circles: list, admins };
}

let catchingUp = false;

/** Contacts added since one of my friends posts of the last 7 days get it too. */
async function catchUp() {
  if (catchingUp) return;
  catchingUp = true;
  try {
    for (const [key, value] of metaWith('verev.sent.')) {
      const record = parseRecord(value);
      const targets = backfillTargets(record, friendChats(), Date.now());
      const sent = parseSent(record);
      if (!sent || !targets.length) continue;
      const reached = await sendToEach(sent.body, targets);
      if (reached.length) await setMeta(key, JSON.stringify({ ...record, chats: [...sent.chats, ...reached] }));
    }
  } finally {
    catchingUp = false;
  }
}

/**
 * Posts a body to its audience: a circle's group chat, every friend chat, or only this device.
 * @param {FeedBody} body @param {string} audience a circle id, FRIENDS or SELF
 */
async function publish(body, audience) {
  const now = Date.now();
  if (audience === SELF)
    return setMeta(`verev.self.${body.p}`, JSON.stringify([{ ts: now, body: JSON.stringify(body) }]));
  if (audience === FRIENDS) {
    const post = { ...body, au: 'f' };
    const chats = await sendToEach(post, friendChats());
    return setMeta(`verev.sent.${body.p}`, JSON.stringify({ ts: now, chats, body: post }));
  }
  await sendBody(body, audience);
}

/** Sends an operation on a post where that post lives. @param {FeedPost} post @param {FeedBody} body */
async function each(post, body) {
  if (post.aud === 'self') {
    const key = `verev.self.${post.p}`;
    if (body.o === 'del') await setMeta(key, '');
    else
      await setMeta(
        key,
        JSON.stringify([...asList(parseJson(S.meta[key])), { ts: Date.now(), body: JSON.stringify(body) }]),
      );
  } else if (post.aud === 'friends') {
    const sentKey = `verev.sent.${post.p}`;
    const sent = post.mine ? parseSent(parseRecord(S.meta[sentKey])) : null;
    const chats = post.mine ? (sent?.chats ?? friendChats()) : [contactOf(post.author)?.chatId ?? ''].filter(Boolean);
    await sendToEach(body, chats);
    if (post.mine && sent && body.o === 'edit')
      await setMeta(sentKey, JSON.stringify({ ...sent, body: { ...sent.body, x: body.x }, ed: 1 }));
    if (post.mine && body.o === 'del') await setMeta(sentKey, '');
  } else {
    await sendToEach(body, post.circles);
  }
  // A reaction or a comment changes one post: it is patched, not read again from every chat.
  if (isResponse(body)) patch(body, { author: me(), mine: true, ts: Date.now() });
  else await refresh();
}

/** @param {FeedBody} body */
const isResponse = (body) => body.o === 'rx' || body.o === 'cmt' || body.o === 'cdel';

/** @param {FeedBody} body @param {{author: string, mine: boolean, ts: number}} row */
function patch(body, row) {
  for (const post of view.posts) if (post.p === body.p && !post.ann) applyResponse(post, body, row, me());
  redraw();
}

/** Tells the author once that I saw a post. @param {FeedPost} post */
function markSeen(post) {
  const told = `feed.told.${post.key}`;
  const author = contactOf(post.author);
  if (post.mine || post.ann || S.meta[told] || !author || author.blocked || author.request) return;
  setMeta(told, '1');
  const g = post.aud === 'friends' ? FRIENDS : post.circle;
  attempt(() => sendBody({ t: 'feed', o: 'seen', g, p: post.p }, author.chatId));
}

/** @param {import('../core/events.js').Arrival} arrival */
async function onFeed({ conv, from, body: raw }) {
  const body = validFeed(raw);
  if (!body) return;
  if (body.o === 'circ') {
    const group = S.groups.find((one) => one.id === conv);
    // From anybody but the owner, the mark would hide the group from everyone's chat list.
    if (!acceptsCircleMark(group, from)) return;
    await setMeta(`circle.${conv}`, '1');
    const policy = await req('group.policy', { conv }).catch(() => null);
    if (policy?.annAdmins) await setMeta(`circleAnn.${conv}`, '1');
  } else if (from !== me() && body.o === 'seen') {
    const key = `feed.seen.${body.g}.${body.p}`;
    await setMeta(key, addSeen(S.meta[key], from));
  } else if (from !== me() && body.o === 'sseen') {
    const key = `status.seenby.${body.s}`;
    await setMeta(key, addSeen(S.meta[key], from));
  } else if (from !== me() && ['cmt', 'rx', 'cdel'].includes(body.o) && contactOf(from)?.chatId === conv) {
    // A reaction or comment on my friends post goes on to everyone else who got it.
    const sent = parseSent(parseRecord(S.meta[`verev.sent.${body.p}`]));
    const relayed = sent && relayBody(body, from);
    if (relayed)
      await sendToEach(
        relayed,
        sent.chats.filter((chat) => chat !== conv),
      );
  }
  refreshSoon();
}

/**
 * @param {string} name
 * @param {{ann?: boolean, invitees?: import('../shared/records.js').Chat[]}} options the invitees' direct chats
 */
export async function createCircle(name, { ann = false, invitees = [] } = {}) {
  const n = name.trim().slice(0, CIRCLE_NAME_MAX);
  if (!n) return null;
  const { id } = await req('group.create', { name: n });
  await setMeta(`circle.${id}`, '1');
  await refreshChats();
  if (ann) {
    await setMeta(`circleAnn.${id}`, '1');
    await req('group.setPolicy', {
      conv: id,
      admins: [],
      sendAdmins: false,
      infoAdmins: false,
      annAdmins: true,
    }).catch(() => {});
  }
  await setMeta(`created.${id}`, String(Date.now()));
  await sendBody({ t: 'feed', o: 'circ', n, ...(ann && { a: 1 }) }, id);
  for (const chat of invitees) await inviteInto(id, n, chat.id, { circle: true });
  return id;
}

/** After an invite led into a circle: file it in the feed and refresh my place in its key tree. @param {string} conv */
async function joined(conv) {
  await setMeta(`circle.${conv}`, '1');
  const members = S.groups.find((group) => group.id === conv)?.members.length ?? 0;
  await sleep(pathUpdateDelayMs(members));
  await req('group.update', { conv }).catch(() => {});
}

/**
 * Fetches a post's media item from its author, and records where it is only once it has all arrived.
 * @param {FeedPost} post @param {{manifest: string, size: number}} item
 */
export async function loadMedia(post, item) {
  const known = S.meta[`status.media.${item.manifest}`];
  if (known) return view.media.set(item.manifest, fileSrc(known));
  try {
    const dest = await invoke('cache_path', { name: await feedMediaName(item.manifest) });
    const { file } = await req('file.download', {
      manifest: item.manifest,
      dest,
      from: [post.author],
      maxSize: Math.max(item.size, 1),
    });
    let idle = 0;
    for (let round = 0; !completed.has(file); round++) {
      const progress = await req('file.progress', { file });
      // The event of completion may trail the end of the transfer a little; one that stopped short records nothing.
      if (!progress?.active && ++idle > IDLE_ROUNDS) throw new Error('stopped');
      if (round >= PROGRESS_ROUNDS) throw new Error('unfinished');
      await sleep(PROGRESS_MS);
    }
    await setMeta(`status.media.${item.manifest}`, dest);
    view.media.set(item.manifest, fileSrc(dest));
  } catch {
    toast(f('mediaFailed'));
  }
  redraw();
}

async function refresh() {
  if (S.pane?.id !== PANE) return;
  const [fresh, statuses] = await Promise.all([timeline(), hooks.statusList?.().catch(() => []) ?? []]);
  Object.assign(view, fresh, { statuses });
  redraw();
}

/** Many bodies in a burst redraw once. */
const refreshSoon = debounce(300, () => attempt(refresh));

/** Downloads that the engine reported complete. @type {Set<string>} */
const completed = new Set();

/** @param {string} author */
function nameOf(author) {
  if (author === me()) return f('you');
  return contactOf(author)?.name || f('member', { code: author.slice(0, 6) });
}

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
        ? html`<span class="muted" title=${seen.map(nameOf).join(', ')}>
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
    ${seen.length ? html`<p class="muted">${f('seenBy', { n: seen.length })}: ${seen.map(nameOf).join(', ')}</p>` : nothing}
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
const newDraft = () => ({ audience: FRIENDS, mood: '', place: '', files: [], ex: 0, more: false });

/** The labels of the expiry chips, one for each of `EXPIRY`. */
const EXPIRY_LABELS = ['never', 'ex.day', 'ex.week', 'ex.month'];

const draft = newDraft();

/**
 * The composer: of the timeline, or, given an audience, fixed to it, as in a circle's sheet.
 * @param {Draft} [state] @param {{audience?: string, onDone?: () => unknown}} [fixed]
 */
function composer(state = draft, { audience, onDone } = {}) {
  const post = async (/** @type {SubmitEvent} */ event) => {
    event.preventDefault();
    const form = /** @type {HTMLFormElement} */ (event.currentTarget);
    const x = String(new FormData(form).get('text') ?? '').trim();
    if (!x && !state.mood && !state.place && !state.files.length) return;
    try {
      const media = [];
      for (const path of state.files) {
        const { manifest, size } = await req('file.share', { path });
        await setMeta(`status.media.${manifest}`, path);
        media.push({ manifest, size, mime: mimeOf(path) });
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
        class="grow"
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

/** @param {KeyboardEvent} event */
function storyKeys(event) {
  if (event.key === 'Escape') closeStory();
  else if (event.key === 'ArrowRight') nextStory();
  else return;
  event.preventDefault();
  event.stopPropagation();
}

/** Shows statuses full window, one after another. @param {StatusItem[]} items */
export function openStory(items) {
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

function storyViewer() {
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
function storiesRow() {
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

export async function openFeed() {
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

function openCircles() {
  let ann = false;
  const create = async (/** @type {SubmitEvent} */ event) => {
    event.preventDefault();
    const name = String(new FormData(/** @type {HTMLFormElement} */ (event.currentTarget)).get('name') ?? '');
    try {
      const id = await createCircle(name, { ann });
      if (!id) return;
      closeSheet();
      await refresh();
      openCircle(id);
    } catch (error) {
      toast(fe(error));
    }
  };
  sheet(
    () =>
      html`<h2>${f('circles')}</h2>
        <p class="muted">${f('circlesNote')}</p>
        <div class="menu-list">
          ${view.circles.map(
            (circle) =>
              html`<button class="menu-item" @click=${() => openCircle(circle.id)}>
                <span class="grow">${circle.name}</span>
                <span class="muted">
                  ${f('members', { n: circle.members.length })}${circle.ann ? ` · ${f('annMode')}` : ''}${circle.mine ? ` · ${f('owner')}` : ''}
                </span>
              </button>`,
          )}
        </div>
        <form class="stack" @submit=${create}>
          <div class="chips">
            ${f('circle.presets')
              .split(',')
              .map(
                (preset) =>
                  html`<button
                    type="button"
                    class="chip"
                    @click=${(/** @type {Event} */ event) => {
                      const form = /** @type {HTMLButtonElement} */ (event.currentTarget).form;
                      const field = /** @type {HTMLInputElement | undefined} */ (form?.elements.namedItem('name'));
                      if (field) field.value = preset.trim();
                    }}
                  >
                    ${preset.trim()}
                  </button>`,
              )}
          </div>
          <input
            name="name"
            maxlength=${CIRCLE_NAME_MAX}
            placeholder=${f('circleName')}
            aria-label=${f('circleName')}
          />
          <label class="check">
            <input
              type="checkbox"
              @change=${(/** @type {Event} */ event) => (ann = /** @type {HTMLInputElement} */ (event.target).checked)}
            />
            ${f('annToggle')}
          </label>
          <p class="muted">${f('annNote')}</p>
          <div class="actions">
            <button type="button" data-close>${tr('core', 'common.cancel')}</button>
            <button class="primary">${f('createCircle')}</button>
          </div>
        </form>`,
  );
}

/** @param {string} id */
async function openCircle(id) {
  const circle = view.circles.find((one) => one.id === id) ?? circles().find((one) => one.id === id);
  if (!circle) return;
  /** @type {string[]} */
  let members = [];
  let total = 0;
  const more = async () => {
    const page = await req('group.members', { conv: id, offset: members.length, limit: MEMBER_PAGE }).catch(() => null);
    members = [...members, ...asList(page?.members)];
    total = Number(page?.total) || members.length;
    redraw();
  };
  const invite = async () => {
    try {
      const made = await req('invite.create', {
        kind: 'group',
        chatId: id,
        target: id,
        ttlMs: INVITE_TTL_MS,
        maxUses: 0,
        approval: true,
      });
      await hooks.openInviteCard?.({
        kind: 'circle',
        link: withGroup(made.link, id, false, true),
        name: circle.name,
        chatId: id,
        until: made.expiresAt,
      });
    } catch (error) {
      toast(fe(error));
    }
  };
  const leave = async () => {
    const question = circle.mine && !admins.length ? f('leaveOwner') : f('leaveAsk', { name: circle.name });
    if (!(await confirmBox(question, '', f('leave'), true))) return;
    await req('group.leave', { conv: id }).catch(() => {});
    await setMeta(`circle.${id}`, '');
    closeSheet();
    await refresh();
  };
  const remove = async (/** @type {string} */ member) => {
    if (!(await confirmBox(f('removeAsk', { name: nameOf(member) }), '', f('remove'), true))) return;
    try {
      await req('group.remove', { conv: id, member });
      members = members.filter((one) => one !== member);
      toast(f('removed'));
    } catch (error) {
      toast(fe(error));
    }
  };
  /** Adds a member to the policy's admins or takes them out; the engine keeps the announcement flag. */
  const setAdmin = async (/** @type {string} */ member, /** @type {boolean} */ on) => {
    try {
      const policy = await req('group.policy', { conv: id });
      const admins = asList(policy?.admins).filter((one) => one !== member);
      await req('group.setPolicy', {
        conv: id,
        admins: on ? [...admins, member] : admins,
        sendAdmins: Boolean(policy?.sendAdmins),
        infoAdmins: Boolean(policy?.infoAdmins),
      });
      closeSheet();
      openCircle(id);
    } catch (error) {
      toast(fe(error));
    }
  };
  /** @type {string[]} */
  let admins = view.admins[id] ?? [];
  const circleDraft = newDraft();
  const role = (/** @type {string} */ member) =>
    member === circle.owner ? f('owner') : admins.includes(member) ? f('admin') : '';
  const mayRemove = (/** @type {string} */ member) =>
    member !== me() && (circle.mine || (admins.includes(me()) && member !== circle.owner && !admins.includes(member)));
  sheet(
    () =>
      html`<h2>${circle.name}</h2>
        <p class="muted">${f('circlesNote')}</p>
        ${
          circle.mine
            ? html`<button class="primary" @click=${invite}>${f('invite')}</button>`
            : html`<p class="muted">${f('ownerOnly')}</p>`
        }
        ${canPostIn(circle, me(), admins) ? composer(circleDraft, { audience: id, onDone: closeSheet }) : nothing}
        <h3>${f('members', { n: total || circle.members.length })}</h3>
        <div class="menu-list">
          ${members.map(
            (member) =>
              html`<div class="menu-item" data-member=${member}>
                <span class="row-text"
                  ><bdi class="row-name">${nameOf(member)}</bdi><span class="row-preview">${role(member)}</span></span
                >
                ${
                  circle.mine && member !== me()
                    ? html`<button class="link" @click=${() => setAdmin(member, !admins.includes(member))}>
                        ${f(admins.includes(member) ? 'unadmin' : 'makeAdmin')}
                      </button>`
                    : nothing
                }
                ${
                  mayRemove(member)
                    ? html`<button class="link danger-text" @click=${() => remove(member)}>${f('remove')}</button>`
                    : nothing
                }
              </div>`,
          )}
        </div>
        ${members.length < total ? html`<button @click=${more}>${f('showMore')}</button>` : nothing}
        <div class="actions">
          <button class="destructive" @click=${leave}>${f('leaveCircle')}</button>
        </div>`,
  );
  admins = await adminsOf(id);
  view.admins[id] = admins;
  await more();
}

export function installFeed() {
  onBody('feed', onFeed);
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
