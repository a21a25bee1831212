// A message in one line of words: for quotes, the chat list and notifications.

import { clip } from '../shared/values.js';
import { t, tr } from './i18n.js';
import { hooks } from './slots.js';
import { nameOf } from './state.js';

/** @typedef {import('../shared/fold.js').Message} Message */

const PREVIEW_MAX = 200;

/** @param {Message} message */
export const authorName = (message) => (message.mine ? t('name.you') : nameOf(message.author, message.claimedName));

/** The words of a system line. @param {Message} message */
export function systemLine(message) {
  const { what, who = '', on, video } = message.sys ?? {};
  const name = authorName(message);
  switch (what) {
    case 'left':
      return t('sys.left', { name });
    case 'removed':
      return t('sys.removed', { name: nameOf(who) });
    case 'timer':
      return t(on ? 'sys.timerOn' : 'sys.timerOff', { name });
    case 'call':
      return `${t(video ? 'kind.videoCall' : 'kind.voiceCall')} · ${message.mine ? t('sys.outgoing') : name}`;
    case 'relayOnly':
      return t('direct.relayOnly', { name: message.claimedName });
    default:
      return tr('verify', 'changed', { name: message.claimedName });
  }
}

/** @param {Message} message */
export function summaryOf({ deleted, sticker, file, poll, card, loc, ginv, text }) {
  if (deleted) return t('message.deleted');
  if (sticker !== undefined) return hooks.stickerLabel?.(sticker) ?? t('kind.sticker');
  if (file) return file.voice ? t('kind.voice') : file.name;
  if (poll) return t('kind.poll', { question: poll.question });
  if (card) return t('kind.contact', { name: card.name });
  if (loc) return t('kind.location');
  if (ginv) return ginv.meeting ? tr('mk', 'invTitle', { name: ginv.name }) : t('kind.invite', { name: ginv.name });
  return text;
}

/** @param {Message} message */
export function previewOf(message) {
  if (message.sys?.what === 'call') return t(message.sys.video ? 'kind.videoCall' : 'kind.voiceCall');
  if (message.sys) return systemLine(message);
  const text = clip(summaryOf(message), PREVIEW_MAX);
  const written = message.unknown || (message.kind === 'text' && !message.deleted);
  return message.mine && written ? t('list.own', { text }) : text;
}
