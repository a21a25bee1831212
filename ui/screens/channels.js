// Broadcast channels: posts pass from contact to contact inside the ordinary chats, and the channel view.

import { html, nothing } from 'lit-html';
import { channelTag, deleteText, editText, foldPosts, mayChange, postTime } from '../shared/chanEdit.js';
import {
  CHAN_PHOTO_PREFIX,
  checkPhoto,
  isNewer,
  mayChangeChannelPhoto,
  parseChannelPhoto,
} from '../shared/profilePhoto.js';
import { asList } from '../shared/values.js';
import { avatar } from '../core/avatar.js';
import { req } from '../core/bridge.js';
import { fromContact } from '../core/chats.js';
import { forgetRows } from '../core/conversations.js';
import { copyText } from '../core/clipboard.js';
import { errorText } from '../core/errmap.js';
import { fe } from '../core/errors.js';
import { appEntered, attempt, onBody } from '../core/events.js';
import { tr } from '../core/i18n.js';
import { closeChat, openPane } from '../core/navigation.js';
import { closeSheet, confirmBox, sheet } from '../core/sheets.js';
import { hooks, slots } from '../core/slots.js';
import { S, contactOf, me } from '../core/state.js';
import { fmtWhen } from '../core/time.js';
import { toast } from '../core/toast.js';
import { onSubmit, redraw, textOf } from '../core/view.js';
import { sendBody } from '../core/send.js';
import { payloadOf, pickPhoto, store, storedPhoto } from './profile.js';

/**
 * @typedef {object} Channel
 * @property {string} id
 * @property {string} name
 * @property {string} owner
 * @property {string[]} admins
 * @property {string} invite
 */
/** @typedef {import('../shared/chanEdit.js').Post} Post */

const POST_MAX = 4000;
const INVITE_PREFIX = 'tavrin-channel:';

/** @param {string} key @param {Record<string, string | number>} [variables] */
const c = (key, variables) => tr('chan', key, variables);

/** @type {Channel[]} */
let channels = [];
/** The posts of each channel as the engine lists them, oldest first. @type {Map<string, Post[]>} */
const posts = new Map();
/** @type {Map<string, string>} */
const tags = new Map();

/** @param {string} id */
const channelOf = (id) => channels.find((channel) => channel.id === id);
/** @param {Channel} channel */
const mayPost = (channel) => channel.owner === me() || channel.admins.includes(me());

/** Contacts who may be handed a channel's posts. */
const reachable = () => S.contacts.filter((contact) => !contact.request && !contact.blocked && !contact.revoked);

/** @param {string} id */
async function loadPosts(id) {
  const list = asList(await req('channel.posts', { id }).catch(() => []));
  posts.set(
    id,
    [...list].sort((a, b) => postTime(a.ts) - postTime(b.ts)),
  );
  await refreshPhoto(id).catch(() => {});
}

/** The channel's photo: the newest photo post by its owner or an admin, once checked. @param {string} id */
async function refreshPhoto(id) {
  const channel = channelOf(id);
  if (!channel) return;
  const newest = (posts.get(id) ?? [])
    .filter((post) => mayChangeChannelPhoto(channel, post.author))
    .map((post) => parseChannelPhoto(post.body))
    .reduce((best, photo) => (photo && (!best || photo.v > best.v) ? photo : best), null);
  if (!newest || !isNewer(newest.v, storedPhoto(id).v)) return;
  const checked = newest.ph ? await checkPhoto(newest.ph) : null;
  if (checked && !checked.ok) return;
  await store(id, newest.v, checked?.ok ? checked : null);
}

/** @param {Channel} channel */
async function setChannelPhoto(channel) {
  const photo = await pickPhoto();
  if (!photo) return;
  try {
    await publishChannel(
      channel.id,
      CHAN_PHOTO_PREFIX + JSON.stringify({ t: 'gpfp', v: Date.now(), ph: payloadOf(photo) }),
    );
    toast(c('photoUpdated'));
  } catch (error) {
    toast(fe(error));
  }
}

async function loadChannels() {
  channels = asList(await req('channel.list'));
  await Promise.all(channels.map((channel) => loadPosts(channel.id)));
  redraw();
}

/** @param {string} id */
const shownPosts = (id) => foldPosts(posts.get(id) ?? [], channelOf(id)?.owner ?? '');

/** Tells the engine who may receive the channel's posts. Errors change nothing. @param {string} id */
const updateNeighbours = (id) =>
  req('channel.neighbours', { id, peers: reachable().map((contact) => contact.identity) }).catch(() => {});

/**
 * A post travels as a message in a contact's chat; once it has gone out, or been taken or refused here, the engine
 * keeps it among the channel's posts and the chat needs no copy of it. Its sender chose its id, which may be that of
 * another message: what the page keeps under that id stays.
 * @param {string} conv @param {string} id @param {string} author
 */
const forgetCarrier = (conv, id, author) => attempt(() => forgetRows(conv, [{ id, author }], { bare: true }));

/** @param {string} id @param {string} post @param {string[]} identities @param {string} [except] */
async function passOn(id, post, identities, except) {
  const chats = asList(identities)
    .filter((identity) => identity !== except)
    .map((identity) => contactOf(identity))
    .filter((contact) => contact && !contact.blocked)
    .map((contact) => /** @type {import('../shared/records.js').Contact} */ (contact).chatId);
  for (const chat of chats) {
    // What is still on its way goes out all the same.
    const sent = await sendBody({ t: 'chan', c: id, p: post }, chat).catch(() => null);
    if (sent) await forgetCarrier(chat, sent.id, me());
  }
}

/** Signs a post, hands it to the contacts that the engine names, and shows it. @param {string} id @param {string} body */
export async function publishChannel(id, body) {
  await updateNeighbours(id);
  const { post, forwardTo } = await req('channel.publish', { id, body });
  await loadPosts(id);
  redraw();
  await passOn(id, post, forwardTo);
}

/** What the engine says of a post that no second try changes: a channel not followed here, a post that is no post. */
const REFUSALS = ['NO_CHANNEL', 'BAD_POST', 'invalid argument'];

/** @param {import('../core/events.js').Arrival} arrival */
async function onPost({ conv, id: row, from, body }) {
  if (typeof body.p !== 'string' || !(await fromContact(conv, from))) return forgetCarrier(conv, row, from);
  const received = await req('channel.receive', { post: body.p, from }).catch((error) =>
    REFUSALS.some((code) => errorText(error).includes(code)) ? { status: 'refused' } : null,
  );
  // When the post could not be kept (a disk that would not take it) the copy stays; an answer or a refusal is final.
  if (received) await forgetCarrier(conv, row, from);
  // A post is passed on once: the second copy is no longer "new".
  if (received?.status !== 'new') return;
  const id = typeof body.c === 'string' && channelOf(body.c) ? body.c : null;
  if (id) await loadPosts(id);
  else await loadChannels();
  redraw();
  await passOn(id ?? String(body.c), body.p, received.forwardTo, from);
}

/** A contact says which channel it follows, by a tag that only followers can match. @param {import('../core/events.js').Arrival} arrival */
async function onDigest({ conv, from, body }) {
  if (!(await fromContact(conv, from))) return;
  let channel = typeof body.c === 'string' ? channelOf(body.c) : undefined;
  if (!channel && typeof body.g === 'string' && /^[0-9a-f]{32}$/.test(body.g)) {
    for (const one of channels) {
      if (!tags.has(one.id)) tags.set(one.id, await channelTag(one.id));
      if (tags.get(one.id) === body.g) {
        channel = one;
        break;
      }
    }
  }
  if (channel) await updateNeighbours(channel.id);
}

/** @param {string} author */
function authorName(author) {
  if (author === me()) return c('you');
  return contactOf(author)?.name || c('member', { code: author.slice(0, 6) });
}

/** @param {Channel} channel @param {import('../shared/chanEdit.js').ShownPost} post */
function editPost(channel, post) {
  const save = onSubmit(async (fields) => {
    const text = textOf(fields, 'text');
    if (!text) return;
    try {
      await publishChannel(channel.id, editText(post.id, text));
      closeSheet();
    } catch (error) {
      toast(fe(error));
    }
  });
  sheet(
    () =>
      html`<form class="stack" @submit=${save}>
        <h2>${c('editTitle')}</h2>
        <textarea
          name="text"
          rows="5"
          maxlength=${POST_MAX}
          aria-label=${c('editTitle')}
          .value=${post.body ?? ''}
        ></textarea>
        <div class="actions">
          <button type="button" data-close>${tr('core', 'common.cancel')}</button>
          <button class="primary">${c('save')}</button>
        </div>
      </form>`,
  );
}

/** @param {Channel} channel @param {import('../shared/chanEdit.js').ShownPost} post */
async function deletePost(channel, post) {
  if (!(await confirmBox(c('deleteTitle'), c('deleteBody'), c('delete'), true))) return;
  await publishChannel(channel.id, deleteText(post.id)).catch((error) => toast(fe(error)));
}

/** @param {Channel} channel @param {import('../shared/chanEdit.js').ShownPost} post */
function postView(channel, post) {
  const allowed = mayChange(post, me(), channel.owner, Date.now());
  const sealed = typeof post.body !== 'string';
  return html`<article class="chan-post" data-post=${post.id}>
    <header class="chan-post-head">
      <b dir="auto">${authorName(post.author)}</b>
      <span class="muted">${fmtWhen(postTime(post.ts))}${post.edited ? c('edited') : ''}</span>
      <span class="grow"></span>
      ${allowed.edit ? html`<button class="link" @click=${() => editPost(channel, post)}>${c('edit')}</button>` : nothing}
      ${
        allowed.del
          ? html`<button class="link danger-text" @click=${() => deletePost(channel, post)}>${c('delete')}</button>`
          : nothing
      }
    </header>
    <p class="chan-post-text ${sealed ? 'muted' : ''}" dir="auto">${sealed ? c('sealed') : post.body}</p>
  </article>`;
}

/** @param {Channel} channel */
function composer(channel) {
  const post = async (/** @type {SubmitEvent} */ event) => {
    event.preventDefault();
    const form = /** @type {HTMLFormElement} */ (event.currentTarget);
    const text = textOf(new FormData(form), 'text');
    if (!text) return;
    try {
      await publishChannel(channel.id, text);
      form.reset();
    } catch (error) {
      toast(fe(error));
    }
  };
  const label = c('postTo', { name: channel.name });
  return html`<form class="chan-composer" @submit=${post}>
    <textarea name="text" rows="2" maxlength=${POST_MAX} placeholder=${label} aria-label=${label}></textarea>
    <button class="primary">${c('post')}</button>
  </form>`;
}

/** @param {string} id */
function channelView(id) {
  const channel = channelOf(id);
  if (!channel) return nothing;
  const shown = shownPosts(id);
  const invite = INVITE_PREFIX + channel.invite;
  const card = hooks.openInviteCard;
  return html`<section class="pane channel-pane" aria-label=${channel.name}>
    <header class="pane-head">
      <div class="head-who">
        ${avatar(channel.id, channel.name, { size: 'small', glyph: '#' })}
        <span class="row-text">
          <bdi class="pane-title">${channel.name}</bdi>
          <span class="pane-sub">${mayPost(channel) ? c('canPost') : c('readOnly')}${c('relayNote')}</span>
        </span>
      </div>
      ${mayPost(channel) ? html`<button @click=${() => setChannelPhoto(channel)}>${c('photo')}</button>` : nothing}
      <button @click=${() => copyText(invite, c('inviteCopied'))}>${c('shareInvite')}</button>
      ${
        card
          ? html`<button
              @click=${() => card({ kind: 'channel', link: invite, name: channel.name, chatId: channel.id })}
            >
              ${c('card')}
            </button>`
          : nothing
      }
    </header>
    <div class="chan-posts">
      ${shown.length ? shown.map((post) => postView(channel, post)) : html`<p class="empty muted">${c('empty')}</p>`}
    </div>
    ${mayPost(channel) ? composer(channel) : nothing}
  </section>`;
}

/** Shows a channel in the main pane. @param {string} id */
export async function openChannel(id) {
  closeChat();
  openPane({ id, view: () => channelView(id) });
  await attempt(() => loadPosts(id));
  redraw();
}

/** @param {Channel} channel @returns {import('../shared/records.js').Chat} */
function channelRow(channel) {
  const newest = shownPosts(channel.id).at(-1);
  return {
    id: channel.id,
    kind: 'channel',
    type: 'channel',
    name: channel.name,
    unread: 0,
    sub: channel.owner === me() ? c('yours') : c('title'),
    last: newest ? { text: newest.body ?? c('sealed'), ts: postTime(newest.ts) } : undefined,
    open: () => openChannel(channel.id),
  };
}

export function installChannels() {
  appEntered.on(loadChannels);
  onBody('chan', onPost);
  onBody('chandig', onDigest);
  slots.listRows.add(() => channels.map(channelRow));
}
