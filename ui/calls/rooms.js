// Meeting rooms in the chat client: the stored list of rooms and their rows in the chat list, the one-time
// adoption of meetings that older builds held in plain groups, and the ringing of meeting invites.

import { threadOf } from '../core/conversations.js';
import { attempt, chatsRefreshed, onBody } from '../core/events.js';
import { tr } from '../core/i18n.js';
import { openChat } from '../core/navigation.js';
import { notify } from '../core/notify.js';
import { slots } from '../core/slots.js';
import { S, me, nameOf } from '../core/state.js';
import { fmtDateTime } from '../core/time.js';
import { toast } from '../core/toast.js';
import ringUrl from '../sounds/meet-ring.wav';
import { inviteAction, isMeetInvite, ringKey, roomPhase, roomSortAt, sessionKind } from '../shared/call/meetkind.js';
import { asText } from '../shared/values.js';
import { meetings } from './meet.js';
import { migrateRooms, roomOf, saveRoom } from './roomStore.js';

export { migrateRooms, roomOf, rooms, saveRoom } from './roomStore.js';

/** @typedef {import('../shared/call/meetkind.js').MeetingRoom} MeetingRoom */

const RUNG_KEY = 'mt.rung';
const RUNG_MAX = 200;

/**
 * A room's row: its own kind, "Live now" while its meeting runs, and sorted by its start.
 * @param {import('../shared/records.js').Chat} chat @returns {Partial<import('../shared/records.js').Chat> | null}
 */
function roomFields(chat) {
  const room = chat.kind === 'group' ? roomOf(chat.id) : undefined;
  if (!room) return null;
  const banner = meetings.state().live[chat.id];
  const live = Boolean(banner) && sessionKind(banner?.mode) === 'meeting';
  const ahead = !live && room.at && roomPhase(room, false, Date.now()) !== 'idle';
  return {
    type: 'meeting',
    live,
    sortAt: roomSortAt(room, chat.last?.ts ?? 0),
    ...(ahead ? { sub: tr('mk', 'invAt', { when: fmtDateTime(/** @type {number} */ (room.at)) }) } : {}),
  };
}

/** The invites that rang on this computer, so that one delivered twice rings once. */
function rung() {
  try {
    const list = JSON.parse(localStorage.getItem(RUNG_KEY) ?? '[]');
    return Array.isArray(list) ? list.filter((one) => typeof one === 'string') : [];
  } catch {
    return [];
  }
}

/** Plays the three tones; without a sound device only the toast shows. */
function ringTones() {
  const tones = new Audio(ringUrl);
  tones.play().catch(() => {});
}

/** @param {import('../core/events.js').Arrival} arrival */
function onInvite({ conv, id, from, body }) {
  if (!isMeetInvite(body)) return;
  const invite = { m: asText(body.m, 64) || undefined, at: Number(body.at) > 0 ? Number(body.at) : undefined };
  // Without the time it was sent, an invite that waited in a mailbox for hours could ring: it does not.
  const sentAt = threadOf(conv).byId.get(id)?.ts;
  if (!sentAt) return;
  const muted = Number(S.meta[`muted.${conv}`]) > Date.now();
  const action = inviteAction(invite, sentAt, Date.now(), { mine: from === me(), quiet: false, muted });
  if (action !== 'ring') return;
  const key = ringKey(asText(body.link, 1200), invite.m);
  const before = rung();
  if (before.includes(key)) return;
  localStorage.setItem(RUNG_KEY, JSON.stringify([...before, key].slice(-RUNG_MAX)));
  const text = tr('mk', 'ring', { name: nameOf(from, asText(body.n, 64)) });
  toast(text);
  ringTones();
  if (!document.hasFocus()) notify(text, asText(body.name, 80), conv);
}

export function installRooms() {
  slots.chatFields.add(roomFields);
  // Whoever joins through a meeting invite gets the group as a room of its own.
  slots.joined.add(
    ({ id, meeting, at }) =>
      meeting &&
      (async () => {
        const group = S.groups.find((one) => one.id === id);
        await saveRoom({ id, name: (group?.name ?? '').slice(0, 80), created: Date.now(), ...(at > 0 ? { at } : {}) });
        await openChat(id);
      }),
  );
  onBody('ginv', onInvite);
  chatsRefreshed.on(() => attempt(migrateRooms));
}
