// Inviting people to a meeting room: its invite link, the invite bodies that contacts get, and the invite sheet.

import { html, nothing } from 'lit-html';
import { req } from '../core/bridge.js';
import { copyText } from '../core/clipboard.js';
import { fe } from '../core/errors.js';
import { tr } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { sheet } from '../core/sheets.js';
import { hooks } from '../core/slots.js';
import { S } from '../core/state.js';
import { fmtDateTime } from '../core/time.js';
import { toast } from '../core/toast.js';
import { openInviteCard } from '../screens/inviteCard.js';
import { openNewGroup } from '../screens/groups.js';
import { fill, meetInviteBody, withMeetFlag } from '../shared/call/meetkind.js';
import { withGroup } from '../shared/listing.js';
import { meetings, screenDeps } from './meet.js';
import { roomOf } from './rooms.js';

const INVITE_DAYS_MS = 7 * 24 * 3_600_000;

/** A fresh link into the room: a week long, for any number of people, with nobody to approve them. @param {string} chatId */
export async function meetInviteLink(chatId) {
  const { link } = await req('invite.create', { kind: 'group', chatId, ttlMs: INVITE_DAYS_MS, maxUses: 0 });
  return withMeetFlag(withGroup(link, chatId));
}

/** @param {string} chatId */
const roomName = (chatId) =>
  roomOf(chatId)?.name || S.chats.find((chat) => chat.id === chatId)?.name || tr('mk', 'kind');

/** The room's start when one is known: the stored one, else that of a meeting scheduled there. @param {string} chatId */
function startOf(chatId) {
  const scheduled = Object.values(meetings.state().scheduled)
    .filter((one) => one.chatId === chatId && one.startAt > Date.now() - 30 * 60_000)
    .sort((a, b) => a.startAt - b.startAt)[0];
  return roomOf(chatId)?.at ?? scheduled?.startAt ?? 0;
}

/** The invite body of the room as it stands: it names the meeting while one runs. @param {string} chatId @param {string} link */
export function inviteBodyFor(chatId, link) {
  const banner = meetings.state().live[chatId];
  return meetInviteBody(link, roomName(chatId), { m: banner?.m, at: startOf(chatId), mode: banner?.mode });
}

/** The invite card of a fresh link into the room. @param {string} chatId */
export async function openMeetCard(chatId) {
  const link = await meetInviteLink(chatId);
  await openInviteCard({ kind: 'meeting', link, name: roomName(chatId), chatId, until: Date.now() + INVITE_DAYS_MS });
}

/** Chooses contacts, each of whom gets the room's meeting invite. @param {string} chatId */
const pickInvitees = (chatId) =>
  openNewGroup('add', {
    target: chatId,
    title: tr('mk', 'invite'),
    inviteFor: async (group) => inviteBodyFor(group, await meetInviteLink(group)),
  });

/**
 * The invite sheet of a room: choose contacts, copy an invite text, or make an invite card.
 * @param {string} chatId @param {{label: string, run: () => unknown}} [next] what the sheet offers to do next
 */
export function openMeetInvite(chatId, next) {
  const name = roomName(chatId);
  const pick = () => pickInvitees(chatId);
  const copyLink = async () => {
    const link = await meetInviteLink(chatId);
    const at = startOf(chatId);
    const text = fill(tr('mk', at ? 'inviteMsgAt' : 'inviteMsg'), { name, link, when: at ? fmtDateTime(at) : '' });
    await copyText(text, tr('mk', 'copied'));
  };
  const card = () => openMeetCard(chatId);
  const guarded = (/** @type {() => Promise<unknown>} */ run) => () => run().catch((error) => toast(fe(error)));
  sheet(
    html`<h2 id="sheet-title" dir="auto">${tr('mk', 'invite')}</h2>
      <p class="muted" dir="auto">${name}</p>
      <div class="menu-list">
        <button class="menu-item" data-invite="pick" @click=${pick}>${icon('personAdd')}${tr('mk', 'pick')}</button>
        <button class="menu-item" data-invite="copy" @click=${guarded(copyLink)}>
          ${icon('link')}${tr('mk', 'copyLink')}
        </button>
        <button class="menu-item" data-invite="card" @click=${guarded(card)}>${icon('qr')}${tr('mk', 'card')}</button>
      </div>
      ${next ? html`<div class="actions"><button class="primary" @click=${next.run}>${next.label}</button></div>` : nothing}`,
  );
}

export function installMeetInvites() {
  screenDeps.invite = openMeetInvite;
  hooks.pickMeetInvitees = pickInvitees;
}
