// Searching the messages of every chat.

import { req } from '../core/bridge.js';
import { loadRows, threadOf } from '../core/conversations.js';
import { S, chatOf } from '../core/state.js';
import { redraw } from '../core/view.js';
import { confirmedHits, scanHits, searchText } from '../shared/search.js';

/** @typedef {{conv: string, id: string}} Hit */

const QUERY_MIN = 2;
const ENGINE_HITS = 100;
const HITS_SHOWN = 60;

/** Only ids are kept, so that a hit shows its message as it is now. @type {Hit[]} */
let hits = [];
/** The query whose answer is awaited. @type {string | null} */
let awaited = null;

export const searching = () => awaited !== null;

export const searchHits = () =>
  hits.flatMap(({ conv, id }) => {
    const [chat, message] = [chatOf(conv), threadOf(conv).byId.get(id)];
    return chat && message && searchText(message) ? { chat, message } : [];
  });

/** The engine's hits carry no text: their rows are read, however old. @param {string} query */
async function askEngine(query) {
  /** @type {Hit[]} */
  const answer = await req('search', { q: query, limit: ENGINE_HITS });
  const inChats = S.chats.map(async ({ id: conv }) => {
    const found = new Set(answer.filter((hit) => hit.conv === conv).map((hit) => hit.id));
    const holdsAll = (/** @type {{id: string}[]} */ rows) =>
      rows.filter((row) => found.has(row.id)).length === found.size;
    if (found.size > 0) await loadRows(conv, (rows) => awaited !== query || holdsAll(rows));
    return confirmedHits(threadOf(conv), found, query);
  });
  return (await Promise.all(inChats)).flat();
}

/** @param {string} text what the search field holds */
export async function runSearch(text) {
  const query = text.trim();
  S.query = text;
  awaited = query.length >= QUERY_MIN ? query : null;
  if (!awaited) hits = [];
  redraw();
  if (!awaited) return;

  const messages = await askEngine(query).catch(() => S.chats.flatMap((chat) => scanHits(threadOf(chat.id), query)));
  if (awaited !== query) return;
  awaited = null;
  hits = messages
    .sort((a, b) => b.ts - a.ts)
    .slice(0, HITS_SHOWN)
    .map(({ conv, id }) => ({ conv, id }));
  redraw();
}
