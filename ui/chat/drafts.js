// Unsent texts, by chat. They outlast the program.

import { pref, setPref } from '../core/prefs.js';
import { draftSet } from '../shared/micro.js';
import { asText, parseRecord } from '../shared/values.js';

/** @type {Record<string, string>} */
let drafts = parseRecord(pref('drafts')) ?? {};

/** @param {string} conv */
export const draftOf = (conv) => asText(drafts[conv]);

/** @param {string} conv @param {string} text */
export function setDraft(conv, text) {
  const next = draftSet(drafts, conv, text);
  if (next[conv] === drafts[conv]) return;
  drafts = next;
  setPref('drafts', JSON.stringify(drafts));
}
