// Checks search hits against what a conversation shows now, so that deleted and replaced words are not found.

import { foldText } from './newflow.js';

/** @typedef {import('./fold.js').Message} Message */

/** @param {string} text @returns {string[]} */
const wordsOf = (text) => foldText(text).match(/[\p{L}\p{N}]+/gu) ?? [];

/** @param {Message} message */
export const searchText = (message) => message.file?.name ?? message.poll?.question ?? message.text;

/** The engine's rule: every word of the query occurs, the last one perhaps unfinished. @param {string} text @param {string} query */
export function matchesWords(text, query) {
  const words = wordsOf(text);
  const wanted = wordsOf(query);
  const last = wanted.pop();
  return (
    last !== undefined && wanted.every((word) => words.includes(word)) && words.some((word) => word.startsWith(last))
  );
}

/**
 * The messages of one conversation that a search shows: those that the engine found, as the chat shows them now. The
 * engine follows edits as the chat does; an edited text is matched once more all the same, since it is what is shown.
 * @param {import('./fold.js').Thread} thread
 * @param {Set<string>} found the ids that the engine found
 * @param {string} query
 */
export const confirmedHits = (thread, found, query) =>
  thread.messages.filter(
    (message) =>
      found.has(message.id) && searchText(message) !== '' && (!message.edited || matchesWords(message.text, query)),
  );

/** The search without the engine. @param {import('./fold.js').Thread} thread @param {string} query */
export const scanHits = (thread, query) =>
  thread.messages.filter((message) => searchText(message).toLowerCase().includes(query.toLowerCase()));
