// A meeting from "New": a room of its own, then either the lobby that starts it now or a scheduled meeting with
// its reminder, calendar file and invitations.

import { html, nothing } from 'lit-html';
import { fe, mediaErr } from '../core/errors.js';
import { tr } from '../core/i18n.js';
import { openChat } from '../core/navigation.js';
import { closeSheet, sheet } from '../core/sheets.js';
import { slots } from '../core/slots.js';
import { fmtDateTime } from '../core/time.js';
import { toast } from '../core/toast.js';
import { onSubmit, redraw, textOf } from '../core/view.js';
import { createGroup, nfRemind } from '../screens/groups.js';
import { meetingLink } from '../shared/call/meetlink.js';
import { fill, nextQuarter } from '../shared/call/meetkind.js';
import { meetings } from './meet.js';
import { saveCalendar } from './meetEntry.js';
import { openMeetInvite } from './meetInvite.js';
import { saveRoom } from './rooms.js';

const NAME_MAX = 80;
const LENGTHS = [30, 60, 90];
const REMIND_BEFORE_MS = 10 * 60_000;

/** A time as a local date-time field shows it. @param {number} ms */
function localField(ms) {
  const at = new Date(ms);
  const two = (/** @type {number} */ n) => String(n).padStart(2, '0');
  return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}T${two(at.getHours())}:${two(at.getMinutes())}`;
}

/** @param {number} minutes */
const lengthLabel = (minutes) => (minutes < 60 ? `${minutes} min` : `${minutes / 60} h`);

/** The lobby of a new room: the devices to start with, invitations, and the start. @param {string} chatId @param {string} name */
export function openLobby(chatId, name) {
  const chosen = { cam: true, mic: true };
  async function begin() {
    closeSheet();
    try {
      // The devices are asked for inside the click: the controller opens them before it waits for anything.
      const started = meetings.start(chatId, { video: chosen.cam });
      if ((await started) && !chosen.mic && !meetings.state().muted) meetings.toggleMute();
    } catch (error) {
      toast(mediaErr(error));
    }
  }
  const tick = (/** @type {'cam' | 'mic'} */ kind) => (/** @type {Event} */ event) => {
    chosen[kind] = /** @type {HTMLInputElement} */ (event.target).checked;
  };
  sheet(
    html`<h2 id="sheet-title" dir="auto">${name}</h2>
      <p class="muted">${tr('mk', 'lobbyHint')}</p>
      <form class="meet-lobby" @submit=${onSubmit(begin)}>
        <label class="check"
          ><input type="checkbox" name="cam" checked @change=${tick('cam')} />${tr('mk', 'cam')}</label
        >
        <label class="check"
          ><input type="checkbox" name="mic" checked @change=${tick('mic')} />${tr('mk', 'mic')}</label
        >
        <div class="actions">
          <button
            type="button"
            data-invite
            @click=${() => openMeetInvite(chatId, { label: tr('mk', 'start'), run: begin })}
          >
            ${tr('mk', 'invite')}
          </button>
          <button class="primary" type="submit">${tr('mk', 'start')}</button>
        </div>
      </form>`,
  );
}

/** @param {string} chatId @param {string} name @param {number} at @param {number} minutes */
async function scheduleRoom(chatId, name, at, minutes) {
  await saveRoom({ id: chatId, name, created: Date.now(), at, minutes, mine: true });
  const entry = await meetings.schedule(chatId, { title: name, at, minutes });
  toast(tr('nf', 'scheduled', { when: fmtDateTime(at) }));
  const text = fill(tr('nf', 'reminder'), { name, link: meetingLink(chatId, entry.m, entry.pc) });
  await nfRemind({ chatId, text, at: Math.max(Date.now(), at - REMIND_BEFORE_MS) });
  await saveCalendar(chatId, entry);
  openMeetInvite(chatId);
}

export function openNewMeeting() {
  let later = false;
  let busy = false;
  let problem = '';
  const go = onSubmit(async (fields) => {
    if (busy) return;
    const name = (textOf(fields, 'name') || tr('nf', 'meeting')).slice(0, NAME_MAX);
    const at = later ? new Date(textOf(fields, 'at')).getTime() : 0;
    const minutes = Number(textOf(fields, 'minutes')) || 60;
    if (later && !(at > Date.now())) {
      problem = tr('nf', 'past');
      redraw();
      return;
    }
    busy = true;
    redraw();
    try {
      const id = await createGroup(name, 'meeting', []);
      if (!later) await saveRoom({ id, name, created: Date.now(), mine: true });
      closeSheet();
      await openChat(id);
      if (later) await scheduleRoom(id, name, at, minutes);
      else openLobby(id, name);
    } catch (error) {
      problem = fe(error);
    } finally {
      busy = false;
      redraw();
    }
  });
  const offered = localField(nextQuarter(Date.now()));
  sheet(
    () =>
      html`<h2 id="sheet-title">${tr('nf', 'meeting')}</h2>
        <p class="muted">${tr('nf', 'meetHint')}</p>
        <form class="new-meeting stack" @submit=${go}>
          <label class="field"
            >${tr('nf', 'meetName')}<input
              name="name"
              maxlength=${NAME_MAX}
              autocomplete="off"
              placeholder=${tr('nf', 'meeting')}
          /></label>
          <div class="chips" role="radiogroup" aria-label=${tr('nf', 'meeting')}>
            ${[false, true].map(
              (value) =>
                html`<button
                  type="button"
                  class="chip"
                  role="radio"
                  aria-checked=${later === value}
                  @click=${() => ((later = value), (problem = ''), redraw())}
                >
                  ${tr('nf', value ? 'schedule' : 'startNow')}
                </button>`,
            )}
          </div>
          ${
            later
              ? html`<label class="field"
                    >${tr('nf', 'when')}<input name="at" type="datetime-local" .value=${offered} required
                  /></label>
                  <label class="field"
                    >${tr('nf', 'length')}
                    <select name="minutes">
                      ${LENGTHS.map((one) => html`<option value=${one} ?selected=${one === 60}>${lengthLabel(one)}</option>`)}
                    </select>
                  </label>`
              : nothing
          }
          <p class="problem" role="alert">${problem || nothing}</p>
          <div class="actions">
            <button class="primary" type="submit" ?disabled=${busy}>
              ${tr('nf', later ? 'schedule' : 'startNow')}
            </button>
          </div>
        </form>`,
  );
}

export function installNewMeeting() {
  slots.newActions.add(() => ({ icon: 'video', label: tr('nf', 'meeting'), quick: true, run: openNewMeeting }), 60);
}
