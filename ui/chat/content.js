// What is inside a bubble, by the kind of its message.

import { html, nothing } from 'lit-html';
import { summaryOf } from '../core/describe.js';
import { errorText } from '../core/errmap.js';
import { t, tr } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { slots } from '../core/slots.js';
import { fmtDateTime } from '../core/time.js';
import { toast } from '../core/toast.js';
import { redraw } from '../core/view.js';
import { fileView } from './fileBlock.js';
import { joinByLink } from './joining.js';
import { pollView } from './polls.js';
import { linkView, mentionText } from './text.js';

/** @typedef {import('../shared/fold.js').Message} Message */

/** The invitations whose "Join" is under way. @type {Set<string>} */
const joining = new Set();

/** A glyph beside a title and a second line. @param {string} glyph @param {unknown} title @param {unknown} [detail] */
const tile = (glyph, title, detail = nothing) =>
  html`<div class="tile">
    <span class="tile-glyph">${icon(glyph)}</span>
    <span class="tile-text"><bdi class="tile-title">${title}</bdi><span class="tile-detail">${detail}</span></span>
  </div>`;

/** @param {string} id @param {NonNullable<Message['ginv']>} invite */
async function join(id, invite) {
  joining.add(id);
  redraw();
  try {
    await joinByLink(invite.link, invite.meeting ? { at: invite.at } : undefined);
  } catch (error) {
    toast(t(/used/i.test(errorText(error)) ? 'join.INVITE_USED' : 'join.failed'));
  }
  joining.delete(id);
  redraw();
}

/** @param {NonNullable<Message['ginv']>} invite */
function meetingDetail({ meetingId, at }) {
  if (meetingId) return tr('mk', 'invRunning');
  return at ? tr('mk', 'invAt', { when: fmtDateTime(at) }) : tr('mk', 'invBody');
}

/** @param {Message} message @param {NonNullable<Message['ginv']>} invite */
function inviteView(message, invite) {
  const { id, mine } = message;
  const title = mine && invite.meeting ? tr('mk', 'invMine', { name: invite.name }) : summaryOf(message);
  const label = joining.has(id) ? t('join.joining') : invite.meeting ? tr('mk', 'join') : t('join.join');
  return html`${tile(invite.meeting ? 'video' : 'group', title, invite.meeting && !mine ? meetingDetail(invite) : nothing)}
  ${mine ? nothing : html`<button class="primary block" ?disabled=${joining.has(id)} @click=${() => join(id, invite)}>${label}</button>`}`;
}

/** @param {NonNullable<Message['loc']>} location */
function locationView({ lat, lon, label, live }) {
  const [latitude, longitude] = [lat.toFixed(4), lon.toFixed(4)];
  const map = BUILD_SETTINGS.mapUrl.replaceAll('{lat}', latitude).replaceAll('{lon}', longitude);
  const title = t(live ? 'kind.liveLocation' : 'kind.location');
  return tile('location', label ? `${title} · ${label}` : title, linkView(map, `${latitude}, ${longitude}`));
}

/** @param {Message} message @param {import('../shared/records.js').Chat} chat */
export function contentView(message, chat) {
  if (message.deleted) return html`<span class="placeholder">${t('message.deleted')}</span>`;
  if (message.unknown) return html`<span class="placeholder">${t('message.unknown')}</span>`;
  const special = slots.messageBody.first(message, chat);
  if (special) return special;
  const { sticker, file, ginv, poll, card, loc } = message;
  if (sticker !== undefined)
    return html`<span class="sticker-missing" role="img" aria-label=${t('kind.sticker')}>${icon('sticker')}</span>`;
  if (file) return fileView(message, file);
  if (ginv) return inviteView(message, ginv);
  if (poll) return pollView(message, poll, chat);
  if (card) return tile('person', t('kind.contactCard', { name: card.name }));
  if (loc) return locationView(loc);
  return mentionText(message.text, message.mentions);
}
