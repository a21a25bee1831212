// Channel posts as readers see them: edits and deletes travel as control posts and are folded in here. Pure.

import { sha256Hex } from './digest.js';

/** Control posts begin with this character and are never shown. */
const CONTROL = '\u0001';
const CHANGE_PREFIX = '\u0001tved:';
/** An author may edit a post this long after posting it. */
export const EDIT_WINDOW_MS = 48 * 3600_000;

/**
 * @typedef {object} Post
 * @property {string} id
 * @property {string} author
 * @property {number} ts milliseconds
 * @property {string | null} [body] absent when the post could not be opened
 */
/** @typedef {Post & {edited?: boolean}} ShownPost */

/** Older engines gave seconds. @param {unknown} ts */
export const postTime = (ts) => {
  const value = Number(ts) || 0;
  return value < 1e12 ? value * 1000 : value;
};

/** @param {Post} post */
export const isControl = (post) => typeof post.body === 'string' && post.body.startsWith(CONTROL);

/** @param {Post} post @returns {{target: string, body?: string, del?: true} | null} */
function changeOf(post) {
  if (typeof post.body !== 'string' || !post.body.startsWith(CHANGE_PREFIX)) return null;
  try {
    const change = JSON.parse(post.body.slice(CHANGE_PREFIX.length));
    if (change?.t !== 'tved' || typeof change.target !== 'string') return null;
    if (change.del === true) return { target: change.target, del: true };
    return typeof change.body === 'string' ? { target: change.target, body: change.body } : null;
  } catch {
    return null;
  }
}

/** The control post that edits a post. @param {string} target @param {string} body */
export const editText = (target, body) => CHANGE_PREFIX + JSON.stringify({ t: 'tved', target, body });
/** The control post that deletes a post. @param {string} target */
export const deleteText = (target) => CHANGE_PREFIX + JSON.stringify({ t: 'tved', target, del: true });

/**
 * The posts to show, in the order given, with edits applied and deleted posts left out.
 * @param {Post[]} posts
 * @param {string} owner the channel's owner, who may delete any post
 * @returns {ShownPost[]}
 */
export function foldPosts(posts, owner) {
  const byId = new Map(posts.filter((post) => !isControl(post)).map((post) => [post.id, post]));
  /** @type {Map<string, {del?: boolean, body?: string, ts: number}>} */
  const changes = new Map();
  for (const post of posts) {
    const change = changeOf(post);
    const target = change && byId.get(change.target);
    if (!change || !target) continue;
    const ts = postTime(post.ts);
    const current = changes.get(change.target);
    if (current?.del) continue;
    if (change.del) {
      if (post.author === target.author || post.author === owner) changes.set(change.target, { del: true, ts });
    } else if (post.author === target.author && ts - postTime(target.ts) <= EDIT_WINDOW_MS) {
      if (!current || ts >= current.ts) changes.set(change.target, { body: change.body, ts });
    }
  }
  /** @type {ShownPost[]} */
  const shown = [];
  for (const post of posts) {
    if (isControl(post)) continue;
    const change = changes.get(post.id);
    if (change?.del) continue;
    shown.push(change ? { ...post, body: change.body, edited: true } : post);
  }
  return shown;
}

/**
 * What I may do to a post now.
 * @param {ShownPost} post @param {string} me @param {string} owner @param {number} now
 */
export function mayChange(post, me, owner, now) {
  if (isControl(post)) return { edit: false, del: false };
  const mine = post.author === me;
  return { edit: mine && now - postTime(post.ts) <= EDIT_WINDOW_MS, del: mine || me === owner };
}

/** The tag under which a contact announces a channel without naming it. @param {string} id */
export const channelTag = async (/** @type {string} */ id) =>
  (await sha256Hex(`tavrin-chan-tag-v1|${id}`)).slice(0, 32);
