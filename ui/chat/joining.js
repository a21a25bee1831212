// Redeeming an invite, and following it to the chat or to the reason why there is none.

import { req } from '../core/bridge.js';
import { listGroups, refreshChats } from '../core/chats.js';
import { userError } from '../core/errmap.js';
import { attempt, onEngine } from '../core/events.js';
import { t } from '../core/i18n.js';
import { closeChat, openChat } from '../core/navigation.js';
import { slots } from '../core/slots.js';
import { chatOf, contactOfChat } from '../core/state.js';
import { toast } from '../core/toast.js';
import { makeJoinWatch } from '../shared/joinWatch.js';
import { splitInvite } from '../shared/listing.js';

const ANSWER_WAIT_MS = 30_000;

/**
 * @param {ReturnType<typeof makeJoinWatch>} watch
 * @param {ReturnType<typeof splitInvite> & {at: number}} invite
 * @param {string} chatId the direct chat with the inviter
 */
async function follow(watch, { group, event, circle, meeting, at }, chatId) {
  try {
    const joined = await watch.result(ANSWER_WAIT_MS);
    const special = slots.joined.first({ ...joined, event, circle, meeting, at });
    await refreshChats();
    await (special ? special() : openChat(joined.id));
  } catch (/** @type {any} */ error) {
    if (error.user && error.code !== 'INVITE_TIMEOUT') {
      toast(t(`join.${error.code}`));
      if (!contactOfChat(chatId)) closeChat(chatId);
    } else if (group) {
      toast(t('join.later'));
    } else if (!contactOfChat(chatId)) {
      // The engine goes on seeking the inviter; the pane stops promising that the chat opens now.
      closeChat(chatId);
      toast(t('join.noAnswer'));
    }
  }
}

/**
 * Settles once the engine has taken the link, or fails with its error; the host's answer is reported by toasts.
 * @param {string} text
 * @param {{at: number}} [meeting] given when the link came in a meeting invite
 */
export async function joinByLink(text, meeting) {
  const invite = splitInvite(text);
  const known = chatOf(invite.group);
  if (known && !known.left) {
    toast(t('join.already'));
    return openChat(known.id);
  }

  const watch = makeJoinWatch({
    group: invite.group,
    before: new Set((await listGroups()).filter((group) => !group.left).map((group) => group.id)),
    on: onEngine,
    listGroups,
    emit: () => toast(t('join.pending')),
    fail: (code, message) => userError(message, { code }),
  });
  const { inviter, chatId } = await req('invite.redeem', { link: invite.link }).catch((error) => {
    watch.stop();
    throw error;
  });
  if (inviter) watch.inviter(inviter);

  toast(t(invite.group ? 'join.group' : 'join.connecting'));
  if (!invite.group) {
    await attempt(refreshChats);
    openChat(chatId);
  }
  follow(watch, { ...invite, meeting: invite.meeting || Boolean(meeting), at: meeting?.at ?? 0 }, chatId);
}
