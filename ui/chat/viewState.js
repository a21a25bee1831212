// What the user is doing in the open conversation. It starts afresh with each one.

import { threadOf } from '../core/conversations.js';
import { chatSwitched } from '../core/events.js';
import { chatOf } from '../core/state.js';
import { dividerBefore } from '../shared/listing.js';

const fresh = () => ({
  /** The id of the message being answered. @type {string | null} */
  replyTo: null,
  /** The id of the message being edited. @type {string | null} */
  editing: null,
  /** @type {string | null} */
  highlight: null,
  /** The chosen messages while in select mode. @type {Set<string> | null} */
  sel: null,
  /** The newest message when the user scrolled away from the end. @type {string | null} */
  awayFrom: null,
  /** @type {string | null} */
  dividerId: null,
  unreadAtOpen: 0,
  /** The message that was just sent, which slides in. @type {string | null} */
  newId: null,
  attestDismissed: false,
});

export const view = fresh();

export function installViewState() {
  chatSwitched.on((conv) => {
    const unreadAtOpen = chatOf(conv)?.unread ?? 0;
    const dividerId = conv && dividerBefore(threadOf(conv).messages, unreadAtOpen);
    Object.assign(view, fresh(), { unreadAtOpen, dividerId });
  });
}
