// Desktop notifications, and the unread count in the window's title and on its taskbar entry.

import { notifies } from '../shared/bodies.js';
import { isSavedId } from '../shared/saved.js';
import { chatOnFocus, titleWith, unreadTotal } from '../shared/shortcuts.js';
import { asText } from '../shared/values.js';
import { invoke, setBadge } from './bridge.js';
import { policyLearnt, threadOf } from './conversations.js';
import { previewOf } from './describe.js';
import { attempt, onBody } from './events.js';
import { t } from './i18n.js';
import { markRead, openChat } from './navigation.js';
import { prefOn } from './prefs.js';
import { S, chatOf, isOwnDevice, nameOf } from './state.js';
import { afterDraw } from './view.js';

/** @type {{conv: string, at: number} | null} */
let lastInBackground = null;
let shownTotal = 0;

/** @param {string} title @param {string} body @param {string} [conv] opens when the window is raised soon after */
export function notify(title, body, conv) {
  if (conv && !document.hasFocus()) lastInBackground = { conv, at: Date.now() };
  attempt(() => invoke('notify', { title, body }));
}

/** @param {import('./events.js').Arrival} arrival */
function announce({ conv, id, from, body }) {
  const seen = conv === S.current && document.hasFocus();
  const muted = Number(S.meta[`muted.${conv}`]) > Date.now();
  const fromMe = S.contacts.some((contact) => contact.identity === from && isOwnDevice(contact));
  if (seen || muted || fromMe || !notifies(body) || !prefOn('notify') || isSavedId(S.info, conv)) return;
  if (body.t === 'removed') {
    // A removal is shown, and told, only once the group's policy says its author could remove; a line that the
    // thread then does not show tells nobody.
    attempt(async () => {
      await policyLearnt(conv);
      const message = threadOf(conv).byId.get(id);
      if (message) tell(conv, from, body, message);
    });
    return;
  }
  tell(conv, from, body, threadOf(conv).byId.get(id));
}

/** @param {string} conv @param {string} from @param {any} body @param {import('../shared/fold.js').Message} [message] */
function tell(conv, from, body, message) {
  const preview = message && prefOn('notifyPreview') ? previewOf(message) : '';
  notify(nameOf(from, asText(body.n, 64) || message?.claimedName), preview || t('notify.new'), conv);
}

function onFocus() {
  const conv = chatOnFocus(lastInBackground, Date.now());
  lastInBackground = null;
  if (conv && conv !== S.current && chatOf(conv)) openChat(conv);
  else if (S.current && chatOf(S.current)?.unread) markRead(S.current);
}

function showUnreadTotal() {
  const total = unreadTotal(S.chats);
  if (total === shownTotal) return;
  shownTotal = total;
  document.title = titleWith(total);
  attempt(() => setBadge(total));
}

export function installNotifications() {
  onBody('*', announce);
  afterDraw.on(showUnreadTotal);
  window.addEventListener('focus', onFocus);
}
