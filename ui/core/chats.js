// The chat list's rows, derived before every draw from the contacts, the groups, the meta records and the rows.

import { kindOf } from '../shared/bodies.js';
import { chatFlags, newsAt, summarize } from '../shared/listing.js';
import { req } from './bridge.js';
import { ROWS_LOADED, loadRows, threadOf } from './conversations.js';
import { previewOf } from './describe.js';
import { attempt, chatsRefreshed } from './events.js';
import { t, tr } from './i18n.js';
import { slots } from './slots.js';
import { S, contactOf, contactOfChat, me, refreshInfo } from './state.js';
import { debounce, sleep } from './timing.js';
import { beforeDraw, redraw } from './view.js';

/** @typedef {import('../shared/records.js').Chat} Chat */
/** @typedef {Omit<Chat, 'unread'>} BareChat */

/** What was made a moment ago: listed at the top before the engine lists it. @type {Map<string, BareChat>} */
const justCreated = new Map();

/** @type {WeakMap<object, ReturnType<typeof summarize> & {readAt: number}>} */
const summaries = new WeakMap();

/** @param {string} id */
const readMark = (id) => Number(S.meta[`readAt.${id}`]) || 0;

/** @returns {BareChat[]} */
function bareChats() {
  /** @type {BareChat[]} */
  const chats = [];
  for (const contact of S.contacts) {
    const { chatId: id, name, online, request, blocked } = contact;
    if (!blocked)
      chats.push({ id, kind: 'direct', type: 'chat', name: name || t('name.newContact'), contact, online, request });
  }
  for (const { id, name, members, left } of S.groups) {
    const type = S.meta[`kind.${id}`] === 'event' ? 'event' : 'group';
    if (S.meta[`circle.${id}`] !== '1')
      chats.push({ id, kind: 'group', type, name: name || t('type.group'), members, left });
  }
  if (S.info?.saved) {
    chats.push({
      id: S.info.saved,
      kind: 'saved',
      type: 'chat',
      name: tr('saved', 'title'),
      sub: tr('saved', 'sub'),
      saved: true,
    });
  }
  for (const created of justCreated.values()) {
    if (!chats.some((chat) => chat.id === created.id) && !S.meta[`circle.${created.id}`]) chats.push({ ...created });
  }
  return chats;
}

/** @param {BareChat} bare @returns {Chat} */
function withMessages(bare) {
  const thread = threadOf(bare.id);
  const readAt = readMark(bare.id);
  let summary = summaries.get(thread);
  if (summary?.readAt !== readAt) summaries.set(thread, (summary = { ...summarize(thread.messages, readAt), readAt }));
  const { newest, unread } = summary;
  const last = newest ? { text: previewOf(newest), ts: newest.ts } : justCreated.get(bare.id)?.last;
  const chat = Object.assign(bare, { last, unread }, chatFlags(S.meta, bare.id, last?.ts ?? 0, Date.now()));
  return Object.assign(chat, ...slots.chatFields.all(chat));
}

function buildChats() {
  S.chats = bareChats()
    .map(withMessages)
    .sort((a, b) => newsAt(b) - newsAt(a));
}

beforeDraw.on(buildChats);

/** The list needs a conversation only back to a message that was read, which keeps the start quick. @param {string} id */
function loadForList(id) {
  const isRead = (/** @type {import('../shared/fold.js').Row} */ { body, ts }) => {
    const kind = body && kindOf(body.t);
    return kind?.counts && body && kind.read?.(body) && (ts <= readMark(id) || id === S.info?.saved);
  };
  return attempt(() => loadRows(id, (rows) => rows.length >= ROWS_LOADED || rows.some(isRead)));
}

let refreshesStarted = 0;
let newestApplied = 0;

/** @returns {Promise<import('../shared/records.js').Group[]>} */
export const listGroups = () => req('groups');

/** Reads the contacts and groups again. Messages and meta records keep themselves current and are not fetched. */
export async function refreshChats() {
  const turn = ++refreshesStarted;
  const [contacts, groups] = await Promise.all([req('contacts'), listGroups(), refreshInfo()]);
  if (turn > newestApplied) {
    newestApplied = turn;
    Object.assign(S, { contacts, groups });
  }
  await Promise.all(bareChats().map((chat) => loadForList(chat.id)));
  buildChats();
  chatsRefreshed.emit();
  redraw();
}

const SOFT_REFRESH_MS = 150;

/** One refresh for a burst of events. */
export const softRefresh = debounce(SOFT_REFRESH_MS, () => attempt(refreshChats));

/** @type {Promise<void> | null} */
let listing = null;

/** The contacts and groups read again shortly: once for all who ask meanwhile, however many they are. */
function relisted() {
  listing ??= sleep(SOFT_REFRESH_MS).then(() => {
    listing = null;
    return attempt(refreshChats);
  });
  return listing;
}

/**
 * Whether a body came from a contact, in our 1:1 chat. A group's members are turned away before anything is asked;
 * a chat that nothing lists yet may be with someone who became a contact a moment ago, and for a burst of those the
 * list is read again once.
 * @param {string} conv @param {string} from
 */
export async function fromContact(conv, from) {
  const inTheirChat = () => from !== me() && contactOf(from)?.chatId === conv;
  if (inTheirChat()) return true;
  if (contactOfChat(conv) || S.groups.some((group) => group.id === conv) || conv === S.info?.saved) return false;
  await relisted();
  return inTheirChat();
}

/**
 * Puts a group that was just created at the top of the list.
 * @param {{id: string, type: Chat['type'], name: string, sub: string}} created
 */
export function showNow({ id, type, name, sub }) {
  justCreated.set(id, { id, kind: 'group', type, name, members: [me()], last: { text: sub, ts: Date.now() } });
  if (S.filter !== type) S.filter = 'all';
  buildChats();
  redraw();
}

export async function refreshNet() {
  const before = S.net?.diag;
  S.net = await req('net').catch(() => S.net);
  if (S.net?.diag !== before) redraw();
}
