// Meeting links that reach the program from outside: they join the meeting when it runs.

import { meetings } from './meet.js';
import { joinRunning } from './meetEntry.js';
import { t } from '../core/i18n.js';
import { slots } from '../core/slots.js';
import { toast } from '../core/toast.js';
import { parseMeetingLink } from '../shared/call/meetlink.js';

/** The most of a link that is read, and the longest group id that is taken from it. */
const LINK_READ_MAX = 600;
const GROUP_ID_MAX = 200;

/** The meeting a link names, or null when it is not one. @param {string} url */
function meetingOf(url) {
  const link = parseMeetingLink(url.slice(0, LINK_READ_MAX));
  return link && link.chatId.length < GROUP_ID_MAX && !/[\s"'`<>]/.test(link.chatId) ? link : null;
}

/** @param {{chatId: string, meetingId: string}} link */
async function openMeetingLink({ chatId, meetingId }) {
  if (meetings.state().live[chatId]?.m !== meetingId) {
    toast(t('link.meetNotStarted'));
    return;
  }
  await joinRunning(chatId);
}

export function installMeetingLinks() {
  slots.links.add((url, pasted) => {
    const link = !pasted && meetingOf(url);
    return link && (() => openMeetingLink(link));
  });
}
