// Rules of the feed: its hidden bodies, how one audience's messages become posts, and how audiences merge.
// Pure: no I/O; bad input is dropped, never thrown.

import { sha256Hex } from './digest.js';
import { clip, isText, parseJson } from './values.js';

export const REACTIONS = ['❤️', '😂', '😮', '😢', '👏'];
export const MOODS = ['senang', 'santai', 'sibuk', 'lelah', 'sedih', 'semangat'];
export const MOOD_EMOJI = { senang: '😊', santai: '😌', sibuk: '🏃', lelah: '😴', sedih: '😔', semangat: '🔥' };
export const EXPIRY = [0, 86_400, 604_800, 2_592_000];
const EXPIRY_MAX_S = 31_536_000;
export const MAX_TEXT = 2000;
export const MAX_COMMENT = 500;
export const MAX_MEDIA = 6;
export const MEMBER_PAGE = 50;
export const MAX_FANOUT = 1000;
export const BACKFILL_DAYS = 7;
export const FRIENDS = 'friends';
export const SELF = 'self';
const DAY_MS = 86_400_000;
const SEEN_KEPT = 5000;

const ID = /^[0-9a-zA-Z_-]{6,40}$/;
const STATUS_ID = /^[0-9a-zA-Z_-]{4,40}$/;
const IDENTITY = /^[0-9a-f]{64}$/;
/** @param {unknown} value */
const isId = (value) => typeof value === 'string' && ID.test(value);

/** The cache file of a post's media item; manifests of files of one size share their first characters. */
export const feedMediaName = async (/** @type {string} */ manifest) => `feed-${await sha256Hex(manifest)}`;

/**
 * Whether a "circ" marker may make a group one of my circles: only its owner, the first member, files it in the
 * feed; from anybody else it would hide the group from every member's chat list.
 * @param {{members: string[]} | undefined} group
 * @param {string} sender
 */
export const acceptsCircleMark = (group, sender) => Boolean(group && sender && group.members[0] === sender);

/** 16 letters and digits. */
export function newId() {
  const letters = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789';
  return Array.from(crypto.getRandomValues(new Uint8Array(16)), (byte) => letters[byte % letters.length]).join('');
}

/** @typedef {{t: string, o: string, [key: string]: any}} FeedBody */

/** @param {any} item */
function mediaItem(item) {
  if (!item || !isText(item.manifest, 4096) || !isText(item.mime, 80)) return null;
  if (!/^(image|video|audio)\//.test(item.mime) || !Number.isFinite(item.size)) return null;
  return { manifest: item.manifest, mime: item.mime, size: item.size };
}

/**
 * A feed body as this client accepts it, or null.
 * @param {any} body
 * @returns {FeedBody | null}
 */
export function validFeed(body) {
  if (!body || body.t !== 'feed' || typeof body.o !== 'string') return null;
  const by = typeof body.by === 'string' && IDENTITY.test(body.by) ? { by: body.by } : {};
  switch (body.o) {
    case 'circ': {
      const n = typeof body.n === 'string' ? body.n.trim() : '';
      if (!n || n.length > 80) return null;
      return { t: 'feed', o: 'circ', n, ...(body.a === 1 && { a: 1 }) };
    }
    case 'post': {
      if (!isId(body.p)) return null;
      if ('x' in body && !isText(body.x, MAX_TEXT)) return null;
      /** @type {FeedBody} */
      const post = { t: 'feed', o: 'post', p: body.p };
      if (typeof body.x === 'string' && body.x) post.x = body.x;
      const media = (Array.isArray(body.m) ? body.m : []).map(mediaItem).filter(Boolean).slice(0, MAX_MEDIA);
      if (media.length) post.m = media;
      if (body.loc && isText(body.loc.name, 120)) {
        const { name, lat, lon } = body.loc;
        const where = { name };
        if (Number.isFinite(lat) && Math.abs(lat) <= 90 && Number.isFinite(lon) && Math.abs(lon) <= 180)
          Object.assign(where, { lat, lon });
        post.loc = where;
      }
      if (MOODS.includes(body.mood)) post.mood = body.mood;
      if (Number.isFinite(body.ex) && body.ex > 0) post.ex = Math.min(body.ex, EXPIRY_MAX_S);
      if (body.au === 'f') post.au = 'f';
      return post.x || post.m || post.loc || post.mood ? post : null;
    }
    case 'edit':
      return isId(body.p) && isText(body.x, MAX_TEXT) ? { t: 'feed', o: 'edit', p: body.p, x: body.x } : null;
    case 'del':
      return isId(body.p) ? { t: 'feed', o: 'del', p: body.p } : null;
    case 'rx':
      return isId(body.p) && (body.e === '' || REACTIONS.includes(body.e))
        ? { t: 'feed', o: 'rx', p: body.p, e: body.e, ...by }
        : null;
    case 'cmt': {
      if (!isId(body.p) || !isId(body.c) || !isText(body.x, MAX_COMMENT) || !body.x.trim()) return null;
      return { t: 'feed', o: 'cmt', p: body.p, c: body.c, x: body.x, ...(isId(body.rp) && { rp: body.rp }), ...by };
    }
    case 'cdel':
      return isId(body.p) && isId(body.c) ? { t: 'feed', o: 'cdel', p: body.p, c: body.c, ...by } : null;
    case 'seen':
      return isId(body.p) && (body.g === FRIENDS || (typeof body.g === 'string' && /^[0-9a-f]{32}$/.test(body.g)))
        ? { t: 'feed', o: 'seen', p: body.p, g: body.g }
        : null;
    case 'sseen':
      return typeof body.s === 'string' && STATUS_ID.test(body.s) ? { t: 'feed', o: 'sseen', s: body.s } : null;
    default:
      return null;
  }
}

/** @param {string} text */
export function parseFeed(text) {
  try {
    return validFeed(JSON.parse(text));
  } catch {
    return null;
  }
}

/**
 * @typedef {object} FeedPost
 * @property {string} key
 * @property {string} p
 * @property {string} circle
 * @property {string[]} circles
 * @property {'circle' | 'friends' | 'self'} aud
 * @property {string} author
 * @property {boolean} mine
 * @property {number} ts
 * @property {string} [x]
 * @property {any[]} [m]
 * @property {{name: string, lat?: number, lon?: number}} [loc]
 * @property {string} [mood]
 * @property {number | null} expiresAt
 * @property {boolean} edited
 * @property {Record<string, string[]>} reactions
 * @property {string | null} myReaction
 * @property {{c: string, author: string, mine: boolean, ts: number, x: string, rp?: string}[]} comments
 * @property {string[] | null} seenBy
 * @property {{channel: string, name: string}} [ann]
 */
/** @typedef {{id: string, author: string, mine: boolean, ts: number, body: string}} FeedRow */

/**
 * One audience's messages as posts.
 * @param {string} circle a circle id, FRIENDS or SELF
 * @param {FeedRow[]} rows
 * @param {number} now
 * @param {Record<string, string[]>} seen post id to the identities that saw my post
 * @param {string} me
 * @returns {FeedPost[]}
 */
export function reduceCircle(circle, rows, now, seen, me) {
  const aud = circle === FRIENDS ? 'friends' : circle === SELF ? 'self' : 'circle';
  /** @type {Map<string, FeedPost>} */
  const posts = new Map();
  const deleted = new Set();
  const sorted = [...rows].sort((a, b) => a.ts - b.ts || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  const byId = (/** @type {string} */ p) => [...posts.values()].find((post) => post.p === p);
  for (const row of sorted) {
    const body = parseFeed(row.body);
    if (!body) continue;
    const key = `${row.author}:${body.p}`;
    if (body.o === 'post') {
      if (posts.has(key) || deleted.has(key) || (aud === 'friends' && body.au !== 'f')) continue;
      posts.set(key, {
        key,
        p: body.p,
        circle,
        circles: [circle],
        aud,
        author: row.author,
        mine: row.mine,
        ts: row.ts,
        ...(body.x && { x: body.x }),
        ...(body.m && { m: body.m }),
        ...(body.loc && { loc: body.loc }),
        ...(body.mood && { mood: body.mood }),
        expiresAt: body.ex ? row.ts + body.ex * 1000 : null,
        edited: false,
        reactions: {},
        myReaction: null,
        comments: [],
        seenBy: null,
      });
    } else if (body.o === 'edit') {
      const post = posts.get(key);
      if (post) Object.assign(post, { x: body.x, edited: true });
    } else if (body.o === 'del') {
      // Remembered even before its post arrives: a copy that sorts after the delete stays deleted.
      posts.delete(key);
      deleted.add(key);
    } else if (body.o === 'rx' || body.o === 'cmt' || body.o === 'cdel') {
      const post = byId(body.p);
      if (post) applyResponse(post, body, row, me);
    }
  }
  return [...posts.values()]
    .filter((post) => post.expiresAt === null || post.expiresAt > now)
    .map((post) => (post.mine ? { ...post, seenBy: (seen[post.p] ?? []).filter((one) => one !== me) } : post));
}

/**
 * A reaction, comment or comment delete on a post. A body relayed by the post's author counts as the one it names.
 * @param {FeedPost} post changed in place
 * @param {FeedBody} body
 * @param {{author: string, mine: boolean, ts: number}} row who sent it, and when
 * @param {string} me
 */
export function applyResponse(post, body, row, me) {
  const relayed = body.by && row.author === post.author && body.by !== post.author;
  const actor = relayed ? body.by : row.author;
  const mine = relayed ? body.by === me : row.mine;
  if (body.o === 'rx') {
    for (const [emoji, who] of Object.entries(post.reactions)) {
      const left = who.filter((one) => one !== actor);
      if (left.length) post.reactions[emoji] = left;
      else delete post.reactions[emoji];
    }
    if (body.e) post.reactions[body.e] = [...(post.reactions[body.e] ?? []), actor];
    if (mine) post.myReaction = body.e || null;
  } else if (body.o === 'cmt') {
    if (!post.comments.some((one) => one.c === body.c && one.author === actor))
      post.comments.push({ c: body.c, author: actor, mine, ts: row.ts, x: body.x, ...(body.rp && { rp: body.rp }) });
  } else if (body.o === 'cdel') {
    post.comments = post.comments.filter((one) => one.c !== body.c || (one.author !== actor && actor !== post.author));
  }
}

/**
 * One list from several audiences: one post shared in several places becomes one. Newest first.
 * @param {FeedPost[][]} lists @param {FeedPost[]} [announcements]
 */
export function mergeTimeline(lists, announcements = []) {
  /** @type {Map<string, FeedPost>} */
  const merged = new Map();
  for (const post of lists.flat()) {
    const first = merged.get(post.key);
    if (!first) {
      merged.set(post.key, { ...post, circles: [...post.circles], comments: [...post.comments] });
      continue;
    }
    for (const circle of post.circles) if (!first.circles.includes(circle)) first.circles.push(circle);
    for (const [emoji, who] of Object.entries(post.reactions))
      first.reactions[emoji] = [...new Set([...(first.reactions[emoji] ?? []), ...who])];
    for (const comment of post.comments)
      if (!first.comments.some((one) => one.c === comment.c && one.author === comment.author))
        first.comments.push(comment);
    first.myReaction ??= post.myReaction;
    if (post.seenBy) first.seenBy = [...new Set([...(first.seenBy ?? []), ...post.seenBy])];
  }
  for (const post of merged.values()) post.comments.sort((a, b) => a.ts - b.ts);
  return [...merged.values(), ...announcements].sort((a, b) => b.ts - a.ts);
}

/**
 * A channel post as a read-only announcement, or null for marker posts.
 * @param {{id: string, name: string}} channel @param {{id: string, author: string, ts: number, body?: string | null}} post
 * @returns {FeedPost | null}
 */
export function announcementOf(channel, post) {
  if (typeof post.body !== 'string' || !post.body || post.body.startsWith('\u0001')) return null;
  return {
    key: `ann:${channel.id}:${post.id}`,
    p: post.id,
    circle: '',
    circles: [],
    aud: 'circle',
    author: post.author,
    mine: false,
    ts: post.ts < 1e12 ? post.ts * 1000 : post.ts,
    x: post.body.slice(0, MAX_TEXT),
    expiresAt: null,
    edited: false,
    reactions: {},
    myReaction: null,
    comments: [],
    seenBy: null,
    ann: { channel: channel.id, name: channel.name },
  };
}

/**
 * Whether I may post in a circle: in announcement mode only its owner and the policy's admins.
 * @param {{ann?: boolean, owner: string}} circle @param {string} me @param {string[]} admins
 */
export const canPostIn = (circle, me, admins = []) => !circle.ann || circle.owner === me || admins.includes(me);

/** Drops posts by plain members from an announcement circle. @param {FeedPost[]} posts @param {{ann?: boolean, owner: string}} circle @param {string[]} admins */
export const keepAnnPosts = (posts, circle, admins = []) =>
  circle.ann ? posts.filter((post) => post.author === circle.owner || admins.includes(post.author)) : posts;

/** What the author of a friends post passes on to the rest of its audience. @param {FeedBody} body @param {string} sender */
export const relayBody = (body, sender) => (body.by ? null : { ...body, by: sender });

const NAME_MAX = 64;

/** The name each author last gave in rows of a chat, where its bodies are hidden. @param {FeedRow[]} rows */
export function namesGiven(rows) {
  /** @type {Map<string, string>} */
  const names = new Map();
  for (const row of [...rows].sort((a, b) => a.ts - b.ts)) {
    const given = parseJson(row.body)?.n;
    if (typeof given === 'string' && given.trim()) names.set(row.author, clip(given.trim(), NAME_MAX));
  }
  return names;
}

/** The records of my own friends post: the post, and its edit one millisecond later. @param {string} key @param {any} record @param {string} me @returns {FeedRow[]} */
export function sentRaw(key, record, me) {
  const sent = parseSent(record);
  if (!sent) return [];
  const rows = [{ id: `${key}.0`, author: me, mine: true, ts: sent.ts, body: JSON.stringify(sent.body) }];
  if (sent.ed) {
    const edit = { t: 'feed', o: 'edit', p: sent.body.p, x: sent.body.x ?? '' };
    rows.push({ id: `${key}.1`, author: me, mine: true, ts: sent.ts + 1, body: JSON.stringify(edit) });
  }
  return rows;
}

/** An "Only me" journal as rows. @param {string} key @param {unknown} journal @param {string} me @returns {FeedRow[]} */
export function selfRaw(key, journal, me) {
  if (!Array.isArray(journal)) return [];
  return journal
    .filter((entry) => Number.isFinite(entry?.ts) && typeof entry?.body === 'string')
    .map((entry, at) => ({ id: `${key}.${at}`, author: me, mine: true, ts: entry.ts, body: entry.body }));
}

/** @param {any} record @returns {{ts: number, chats: string[], body: FeedBody, ed?: number} | null} */
export function parseSent(record) {
  const body = validFeed(record?.body);
  if (!body || body.o !== 'post' || !Number.isFinite(record.ts) || !Array.isArray(record.chats)) return null;
  const chats = record.chats.filter((/** @type {unknown} */ chat) => typeof chat === 'string').slice(0, MAX_FANOUT);
  return { ts: record.ts, chats, body, ...(record.ed === 1 && { ed: 1 }) };
}

/** The friend chats that a recent friends post has not reached yet. @param {any} record @param {string[]} friendChats @param {number} now */
export function backfillTargets(record, friendChats, now) {
  const sent = parseSent(record);
  if (!sent || now - sent.ts > BACKFILL_DAYS * DAY_MS) return [];
  const room = MAX_FANOUT - sent.chats.length;
  return friendChats.filter((chat) => !sent.chats.includes(chat)).slice(0, Math.max(0, room));
}

/** Adds one identity to a comma list, keeping the last 5,000. @param {string | undefined} list @param {string} who */
export function addSeen(list, who) {
  const all = (list ?? '').split(',').filter((one) => one && one !== who);
  return [...all, who].slice(-SEEN_KEPT).join(',');
}

/** How long a new member waits before refreshing its place in a circle's key tree. @param {number} members @param {() => number} [random] */
export const pathUpdateDelayMs = (members, random = Math.random) =>
  members <= 16 ? 2000 : 5000 + Math.floor(random() * Math.min(1_800_000, members * 1000));

/**
 * Comments as threads: roots in time order, each followed by its replies.
 * @param {FeedPost['comments']} comments
 */
export function threads(comments) {
  const byId = new Map(comments.map((one) => [one.c, one]));
  const sorted = [...comments].sort((a, b) => a.ts - b.ts);
  const place = new Map(sorted.map((one, at) => [one, at]));
  /** @type {Map<FeedPost['comments'][number], FeedPost['comments'][number]>} */
  const rootOf = new Map();
  // A reply hangs under an earlier comment only, so that replies naming each other in a ring still show.
  for (const one of sorted) {
    const parent = one.rp ? byId.get(one.rp) : undefined;
    const earlier =
      parent !== undefined && /** @type {number} */ (place.get(parent)) < /** @type {number} */ (place.get(one));
    rootOf.set(one, earlier ? /** @type {typeof one} */ (rootOf.get(parent)) : one);
  }
  const roots = sorted.filter((one) => rootOf.get(one) === one);
  return roots.flatMap((root) => [
    { ...root, depth: 0 },
    ...sorted.filter((one) => one !== root && rootOf.get(one) === root).map((one) => ({ ...one, depth: 1 })),
  ]);
}

/** One person's posts, without announcements, newest first. @param {FeedPost[]} posts @param {string} identity */
export const profilePosts = (posts, identity) =>
  posts.filter((post) => !post.ann && post.author === identity).sort((a, b) => b.ts - a.ts);
