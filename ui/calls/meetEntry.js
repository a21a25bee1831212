// Where the chat client meets group meetings: the meeting sheet of a group, joining by a link, scheduled meetings
// with their calendar files, and the banners of running and scheduled meetings in a group's conversation.

import { html, nothing } from 'lit-html';
import { saveBytes } from '../core/bridge.js';
import { copyText } from '../core/clipboard.js';
import { fe, mediaErr } from '../core/errors.js';
import { onEngine } from '../core/events.js';
import { debounce } from '../core/timing.js';
import { tr } from '../core/i18n.js';
import { icon, iconButton } from '../core/icons.js';
import { askText, closeSheet, sheet } from '../core/sheets.js';
import { slots } from '../core/slots.js';
import { me, nameOf } from '../core/state.js';
import { toast } from '../core/toast.js';
import { onSubmit, textOf } from '../core/view.js';
import { meetingIcs, meetingLink, parseMeetingLink } from '../shared/call/meetlink.js';
import { calendarFileName, sessionLook } from '../shared/call/meetkind.js';
import { meetings } from './meet.js';
import { openMeetCard } from './meetInvite.js';

const MEET_VIDEO_MAX = 6;

/** @param {import('../shared/records.js').Chat} chat */
export function openMeetingSheet(chat) {
  const banner = meetings.state().live[chat.id];
  /** "Start meeting" or "Go live": the same room, with everyone on stage or only its hosts. */
  const start = async (/** @type {SubmitEvent} */ event) => {
    event.preventDefault();
    const fields = new FormData(/** @type {HTMLFormElement} */ (event.currentTarget));
    const mode = /** @type {HTMLButtonElement | null} */ (event.submitter)?.value === 'webinar' ? 'webinar' : 'meeting';
    closeSheet();
    const passcode = textOf(fields, 'passcode').slice(0, 32);
    await meetings
      .start(chat.id, { mode, video: true, passcode, waitingRoom: fields.get('waiting') === 'on' })
      .catch((error) => toast(mediaErr(error)));
  };
  sheet(
    html`<h2>${tr('mg', 'sheetTitle', { name: chat.name })}</h2>
      <p class="muted">${tr('mg', 'sheetHint', { n: MEET_VIDEO_MAX })}</p>
      ${
        banner
          ? html`<button class="primary" @click=${() => (closeSheet(), joinRunning(chat.id))}>
              ${tr('mk', 'join')}
            </button>`
          : nothing
      }
      <form @submit=${start}>
        <label class="check"><input type="checkbox" name="waiting" /> ${tr('mg', 'waitingRoom')}</label>
        <label>${tr('mg', 'passcode')}<input name="passcode" maxlength="32" autocomplete="off" /></label>
        <p class="muted">${tr('mk', 'meetHint')} ${tr('mk', 'liveHint')}</p>
        <!-- Enter in a field submits with the first button: a meeting, not a livestream. -->
        <div class="actions">
          <button class="primary" type="submit" value="meeting">${tr('mk', 'startMeet')}</button>
          <button type="submit" value="webinar">${tr('mk', 'goLive')}</button>
        </div>
      </form>
      <form @submit=${onSubmit((fields) => joinByLink(textOf(fields, 'link')))}>
        <label>${tr('mg', 'joinLink')}<input name="link" autocomplete="off" placeholder="tavrin://meet/…" /></label>
        <div class="actions"><button type="submit">${tr('mk', 'join')}</button></div>
      </form>
      <h3>${tr('mg', 'schedule')}</h3>
      <form @submit=${onSubmit((fields) => scheduleMeeting(chat, fields))}>
        <label>${tr('mg', 'title')}<input name="title" maxlength="120" .value=${defaultTitle(chat)} /></label>
        <label>${tr('mg', 'starts')}<input name="at" type="datetime-local" required /></label>
        <label
          >${tr('mg', 'length')}
          <select name="minutes">
            <option value="30">${tr('mg', 'min30')}</option>
            <option value="60" selected>${tr('mg', 'hour1')}</option>
            <option value="90">${tr('mg', 'hour15')}</option>
          </select>
        </label>
        <div class="actions"><button type="submit">${tr('mg', 'scheduleSave')}</button></div>
      </form>`,
    undefined,
    'meet-sheet',
  );
}

/** @param {import('../shared/records.js').Chat} chat */
const defaultTitle = (chat) => tr('mg', 'defaultTitle', { name: chat.name });

/** @param {import('../shared/records.js').Chat} chat @param {FormData} fields */
async function scheduleMeeting(chat, fields) {
  const at = new Date(textOf(fields, 'at')).getTime();
  if (!(at > Date.now())) {
    toast(tr('nf', 'past'));
    return;
  }
  closeSheet();
  const title = (textOf(fields, 'title') || defaultTitle(chat)).slice(0, 120);
  const minutes = Number(textOf(fields, 'minutes')) || 60;
  const entry = await meetings.schedule(chat.id, { title, at, minutes });
  await saveCalendar(chat.id, entry);
}

/** @param {string} chatId @param {{m: string, title: string, startAt: number, dur: number, pc: boolean}} entry */
export async function saveCalendar(chatId, entry) {
  const link = meetingLink(chatId, entry.m, entry.pc);
  const ics = meetingIcs({
    uid: entry.m,
    title: entry.title,
    start: entry.startAt,
    minutes: entry.dur,
    link,
    ...(entry.pc ? { note: tr('mg', 'icsPasscode') } : {}),
  });
  const saved = await saveBytes(calendarFileName(entry.title), new TextEncoder().encode(ics)).catch(() => null);
  if (saved) toast(tr('mg', 'calendarSaved'));
}

/** @param {string} text */
async function joinByLink(text) {
  const link = parseMeetingLink(text.slice(0, 600));
  if (!link || link.chatId.length >= 200 || /[\s"'`<>]/.test(link.chatId)) {
    toast(tr('mg', 'notALink'));
    return;
  }
  const banner = meetings.state().live[link.chatId];
  if (!banner || banner.m !== link.meetingId) {
    toast(tr('mg', 'notStarted'));
    return;
  }
  closeSheet();
  await joinRunning(link.chatId);
}

/** @param {string} chatId */
export async function joinRunning(chatId) {
  const banner = meetings.state().live[chatId];
  if (!banner) return;
  let passcode = '';
  if (banner.pc) {
    passcode = (await askText(tr('mg', 'askPasscode'))) ?? '';
    if (!passcode) return;
  }
  await meetings
    .join(chatId, banner.m, banner.host, { video: true, passcode })
    .catch((error) => toast(mediaErr(error)));
}

/** @param {import('../shared/records.js').Chat} chat */
function meetingBanner(chat) {
  const state = meetings.state();
  const banner = state.live[chat.id];
  const look = sessionLook(banner?.mode);
  const running =
    banner && state.meetingId !== banner.m
      ? html`<div class="banner meet-live">
          ${icon('video')}
          <span
            >${tr('mk', look.banner, { name: nameOf(banner.host) })}${banner.pc ? tr('mg', 'withPasscode') : ''}</span
          >
          <button class="primary" @click=${() => joinRunning(chat.id)}>${tr('mk', look.action)}</button>
        </div>`
      : nothing;
  // Soonest first, mine before others': one row shows, the rest fold away so the conversation keeps its room.
  const ahead = Object.values(state.scheduled)
    .filter((one) => one.chatId === chat.id && one.startAt + one.dur * 60_000 > Date.now())
    .sort((a, b) => Number(b.host === me()) - Number(a.host === me()) || a.startAt - b.startAt);
  if (running === nothing && !ahead.length) return null;
  const [first, ...more] = ahead;
  return html`${running} ${first ? scheduledRow(chat.id, first) : nothing}
  ${
    more.length
      ? html`<details class="banner meet-more">
          <summary>${tr('mg', 'moreScheduled', { n: more.length })}</summary>
          <div class="meet-more-list">${more.map((one) => scheduledRow(chat.id, one))}</div>
        </details>`
      : nothing
  }`;
}

/** One meeting scheduled in a group, with what can be done with it. @param {string} chatId @param {any} one */
function scheduledRow(chatId, one) {
  const state = meetings.state();
  return html`<div class="banner meet-scheduled">
    ${icon('calendar')}
    <span>${one.title} · ${new Date(one.startAt).toLocaleString()}${one.pc ? tr('mg', 'withPasscode') : ''}</span>
    <button @click=${() => saveCalendar(chatId, one)}>${tr('mg', 'addCalendar')}</button>
    <button @click=${() => copyMeetLink(chatId, one)}>${tr('mk', 'copyMeetLink')}</button>
    <button @click=${() => openMeetCard(chatId).catch((error) => toast(fe(error)))}>${tr('mk', 'card')}</button>
    ${
      one.host === me() && !state.meetingId
        ? html`<button
            class="primary"
            @click=${() => meetings.start(chatId, { meetingId: one.m, passcode: one.passcode ?? '' }).catch((error) => toast(mediaErr(error)))}
          >
            ${tr('mg', 'start')}
          </button>`
        : nothing
    }
  </div>`;
}

/** @param {string} chatId @param {{m: string, pc: boolean}} entry */
const copyMeetLink = (chatId, entry) =>
  copyText(meetingLink(chatId, entry.m, entry.pc), tr('mk', entry.pc ? 'linkCopiedPc' : 'linkCopied'));

/** Several members joining at once hear one announcement. */
const announceSoon = debounce(1000, () => void meetings.announceAgain());

/** Someone may have joined the group of the meeting I host: they learn that it runs. @param {import('../core/events.js').EngineEvent} event */
function onGroupChanged({ conv }) {
  const state = meetings.state();
  if (conv && conv === state.chatId && state.host === me()) announceSoon();
}

export function installMeetingEntry() {
  onEngine('groupChanged', onGroupChanged);
  slots.headButtons.add(
    (chat) =>
      chat.kind === 'group' && !chat.left
        ? iconButton('video', tr('ms', 'meeting'), () => openMeetingSheet(chat))
        : null,
    20,
  );
  slots.banners.add(meetingBanner, 10);
}
