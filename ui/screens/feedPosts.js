// Where the feed's posts live and how they travel: posts to all contacts, to a circle or to oneself, carried as
// hidden bodies in the ordinary chats and read back from them into one timeline, with what the screen shows.

import {
  FRIENDS,
  MAX_FANOUT,
  SELF,
  acceptsCircleMark,
  addSeen,
  announcementOf,
  applyResponse,
  backfillTargets,
  feedMediaName,
  keepAnnPosts,
  mergeTimeline,
  namesGiven,
  parseFeed,
  parseSent,
  reduceCircle,
  relayBody,
  selfRaw,
  sentRaw,
  validFeed,
} from '../shared/feed.js';
import { asList, lastPart, parseJson, parseRecord } from '../shared/values.js';
import { fileSrc, invoke, removeCache, req } from '../core/bridge.js';
import { attempt } from '../core/events.js';
import { tr } from '../core/i18n.js';
import { setMeta } from '../core/meta.js';
import { sendBody, sendToEach } from '../core/send.js';
import { hooks } from '../core/slots.js';
import { S, contactOf, isDeletedContact, me } from '../core/state.js';
import { debounce, sleep } from '../core/timing.js';
import { toast } from '../core/toast.js';
import { redraw } from '../core/view.js';

/** @typedef {import('../shared/feed.js').FeedPost} FeedPost */
/** @typedef {import('../shared/feed.js').FeedBody} FeedBody */
/** @typedef {import('../shared/status.js').StatusItem} StatusItem */
/** @typedef {{id: string, name: string, members: string[], owner: string, mine: boolean, ann: boolean}} Circle */

export const PANE = 'feed';
const FRIEND_ROWS = 500;
const CIRCLE_ROWS = 1000;
const CHANNEL_POSTS = 50;
const PROGRESS_MS = 250;
const PROGRESS_ROUNDS = 600;
const IDLE_ROUNDS = 8;

/** @param {string} key @param {Record<string, string | number>} [variables] */
export const f = (key, variables) => tr('feed', key, variables);

/** What the screen shows; rebuilt from a fresh timeline on every change. */
export const view = {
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
  /** @type {Map<string, string>} the name each circle member last gave in its posts */
  claimed: new Map(),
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
        !isDeletedContact(contact) &&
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
export const adminsOf = (conv) =>
  req('group.policy', { conv }).then(
    (policy) => asList(policy?.admins),
    () => [],
  );

/** Every audience's posts in one list; `whole` when every chat and channel could be read. */
async function timeline() {
  const now = Date.now();
  let whole = true;
  const missing = () => {
    whole = false;
    return [];
  };
  /** @param {string} conv @param {number} limit */
  const read = (conv, limit) => req('messages', { conv, limit }).then(asList, missing);
  const mine = me();
  const list = circles();
  // The engine's policy says who may post, also to a member who joined after the circle's marker was sent.
  const policies = await Promise.all(list.map((circle) => req('group.policy', { conv: circle.id }).catch(() => null)));
  for (const [at, circle] of list.entries()) {
    if (circle.ann || !policies[at]?.annAdmins) continue;
    circle.ann = true;
    attempt(() => setMeta(`circleAnn.${circle.id}`, '1'));
  }
  const admins = Object.fromEntries(
    list.map((circle, at) => [circle.id, circle.ann ? asList(policies[at]?.admins) : []]),
  );
  const circleRows = await Promise.all(list.map((circle) => read(circle.id, CIRCLE_ROWS)));
  const claimed = namesGiven(circleRows.flat());
  const fromCircles = await Promise.all(
    list.map(async (circle, at) =>
      keepAnnPosts(reduceCircle(circle.id, circleRows[at], now, seenMap(circle.id), mine), circle, admins[circle.id]),
    ),
  );
  const channels = asList(await req('channel.list').catch(missing));
  const announcements = (
    await Promise.all(
      channels.map(async (channel) =>
        asList(await req('channel.posts', { id: channel.id }).catch(missing))
          .slice(-CHANNEL_POSTS)
          .map((post) => announcementOf(channel, post)),
      ),
    )
  )
    .flat()
    .filter((post) => post !== null);
  const friendsSeen = seenMap(FRIENDS);
  const fromFriends = await Promise.all(
    friendChats().map(async (chat) => reduceCircle(FRIENDS, await read(chat, FRIEND_ROWS), now, friendsSeen, mine)),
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
  return { posts, circles: list, admins, claimed, whole };
}

/** The media of posts being written: recorded before their post is in any list. @type {Set<string>} */
export const posting = new Set();

/**
 * Lets go of what was kept for posts that the feed no longer holds, once they expired, their author deleted them or
 * their chat is gone: the mark that my "seen" was sent, and the record of a media file with the file itself when
 * it was downloaded into the cache. A file picked for my own post is the user's and stays.
 * @param {FeedPost[]} posts every post the feed holds
 */
async function forgetGonePosts(posts) {
  const held = new Set(posts.map((post) => post.key));
  const media = new Set(posts.flatMap((post) => (post.m ?? []).map((item) => item.manifest)));
  for (const [key] of metaWith('feed.told.')) if (!held.has(key.slice('feed.told.'.length))) await setMeta(key, '');
  for (const [key, path] of metaWith('status.media.')) {
    const manifest = key.slice('status.media.'.length);
    if (media.has(manifest) || posting.has(manifest)) continue;
    if (lastPart(path) === (await feedMediaName(manifest))) await removeCache(path);
    await setMeta(key, '');
  }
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
      if (reached.length) await afterSends(key, sent.body, reached);
    }
  } finally {
    catchingUp = false;
  }
}

/**
 * Adds the chats that a catch-up reached to a friends post's record, as the record stands once the sends are done:
 * what was deleted or edited while they went out stays so, and reaches them too.
 * @param {string} key @param {FeedBody} body what they got @param {string[]} reached
 */
async function afterSends(key, body, reached) {
  const now = parseSent(parseRecord(S.meta[key]));
  if (!now) {
    await sendToEach({ t: 'feed', o: 'del', p: body.p }, reached);
    return;
  }
  const chats = [...now.chats, ...reached.filter((chat) => !now.chats.includes(chat))];
  const write = setMeta(key, JSON.stringify({ ...now, chats }));
  if (now.body.x !== body.x) await sendToEach({ t: 'feed', o: 'edit', p: body.p, x: now.body.x ?? '' }, reached);
  await write;
}

/**
 * Posts a body to its audience: a circle's group chat, every friend chat, or only this device.
 * @param {FeedBody} body @param {string} audience a circle id, FRIENDS or SELF
 */
export async function publish(body, audience) {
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
export async function each(post, body) {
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
    if (post.mine) await changeSent(sentKey, body, chats);
  } else {
    await sendToEach(body, post.circles);
  }
  // A reaction or a comment changes one post: it is patched, not read again from every chat.
  if (isResponse(body)) patch(body, { author: me(), mine: true, ts: Date.now() });
  else await refresh();
}

/**
 * Writes an edit or a delete of a friends post of mine into its record, as the record stands after the sends; the
 * chats that a catch-up added meanwhile get the change too.
 * @param {string} key @param {FeedBody} body @param {string[]} told
 */
async function changeSent(key, body, told) {
  if (body.o !== 'edit' && body.o !== 'del') return;
  const now = parseSent(parseRecord(S.meta[key]));
  const write =
    body.o === 'del'
      ? setMeta(key, '')
      : now && setMeta(key, JSON.stringify({ ...now, body: { ...now.body, x: body.x }, ed: 1 }));
  const added = (now?.chats ?? []).filter((chat) => !told.includes(chat));
  if (added.length) await sendToEach(body, added);
  await write;
}

/** @param {FeedBody} body */
const isResponse = (body) => body.o === 'rx' || body.o === 'cmt' || body.o === 'cdel';

/** @param {FeedBody} body @param {{author: string, mine: boolean, ts: number}} row */
function patch(body, row) {
  for (const post of view.posts) if (post.p === body.p && !post.ann) applyResponse(post, body, row, me());
  redraw();
}

/** Tells the author once that I saw a post. @param {FeedPost} post */
export function markSeen(post) {
  const told = `feed.told.${post.key}`;
  const author = contactOf(post.author);
  if (post.mine || post.ann || S.meta[told] || !author || author.blocked || author.request) return;
  setMeta(told, '1');
  const g = post.aud === 'friends' ? FRIENDS : post.circle;
  attempt(() => sendBody({ t: 'feed', o: 'seen', g, p: post.p }, author.chatId));
}

/**
 * Whether a "seen" came in our 1:1 chat from someone who got that post of mine.
 * @param {string} conv @param {string} from @param {import('../shared/feed.js').FeedBody} seen
 */
async function sawMyPost(conv, from, { g, p }) {
  if (contactOf(from)?.chatId !== conv) return false;
  if (g === FRIENDS) return Boolean(parseSent(parseRecord(S.meta[`verev.sent.${p}`]))?.chats.includes(conv));
  if (!circles().some((circle) => circle.id === g && circle.members.includes(from))) return false;
  if (view.posts.some((post) => post.mine && post.p === p && post.circles.includes(g))) return true;
  const posted = (/** @type {{author: string, body: string}} */ row) => {
    const body = row.author === me() ? parseFeed(row.body) : null;
    return body?.o === 'post' && body.p === p;
  };
  return (await rowsOf(g, CIRCLE_ROWS)).some(posted);
}

/** @param {import('../core/events.js').Arrival} arrival */
export async function onFeed({ conv, from, body: raw }) {
  const body = validFeed(raw);
  if (!body) return;
  if (body.o === 'circ') {
    const group = S.groups.find((one) => one.id === conv);
    // From anybody but the owner, the mark would hide the group from everyone's chat list.
    if (!acceptsCircleMark(group, from)) return;
    await setMeta(`circle.${conv}`, '1');
    const policy = await req('group.policy', { conv }).catch(() => null);
    if (policy?.annAdmins) await setMeta(`circleAnn.${conv}`, '1');
  } else if (body.o === 'seen' && from !== me() && (await sawMyPost(conv, from, body))) {
    const key = `feed.seen.${body.g}.${body.p}`;
    await setMeta(key, addSeen(S.meta[key], from));
  } else if (
    body.o === 'sseen' &&
    from !== me() &&
    contactOf(from)?.chatId === conv &&
    S.meta[`status.mine.${body.s}`]
  ) {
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

export async function refresh() {
  if (S.pane?.id !== PANE) return;
  const [{ whole, ...fresh }, statuses] = await Promise.all([timeline(), hooks.statusList?.().catch(() => []) ?? []]);
  Object.assign(view, fresh, { statuses });
  redraw();
  if (whole) attempt(() => forgetGonePosts(fresh.posts));
}

/** Many bodies in a burst redraw once. */
export const refreshSoon = debounce(300, () => attempt(refresh));

/** Downloads that the engine reported complete. @type {Set<string>} */
export const completed = new Set();

/** @param {string} author @param {string} [claimed] the name they gave; never over a contact's */
export function nameOf(author, claimed = '') {
  if (author === me()) return f('you');
  return contactOf(author)?.name || claimed || f('member', { code: author.slice(0, 6) });
}
