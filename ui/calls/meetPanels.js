// The meeting's side panel: who is in it, with what a host may do to each of them, the meeting's chat, and its polls.

import { html, nothing } from 'lit-html';
import { avatar } from '../core/avatar.js';
import { tr } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { askText } from '../core/sheets.js';
import { me, myName, nameOf } from '../core/state.js';
import { toastErr } from '../core/errors.js';
import { onSubmit, redraw, textOf } from '../core/view.js';
import { canRecord, canSend, isHostish, pollTally } from '../shared/call/control.js';

/** @typedef {ReturnType<typeof import('./meetings.js').createMeetings>} Meetings */
/** @typedef {((chatId: string) => void) | null} Invite the invite sheet of a meeting's group, when the chat lends one */

/** The host actions under way, by what they do and to whom: their buttons wait until each is done. */
const busy = new Set();

/**
 * A host action's button: pressed, it waits until the action is done, and a failure shows in plain words.
 * @param {string} key what it does, and to whom @param {string} label @param {() => Promise<unknown>} run
 * @param {string} [kind]
 */
function actButton(key, label, run, kind = '') {
  const press = async () => {
    if (busy.has(key)) return;
    busy.add(key);
    redraw();
    try {
      await run();
    } catch (error) {
      toastErr('generic')(error);
    } finally {
      busy.delete(key);
      redraw();
    }
  };
  const waiting = busy.has(key);
  return html`<button class=${kind} ?disabled=${waiting} aria-busy=${waiting ? 'true' : 'false'} @click=${press}>
    ${label}
  </button>`;
}

/**
 * The panel asked for: "people", "chat" or "polls".
 * @param {string} which @param {Meetings} meetings @param {Invite} invite
 */
export function meetPanel(which, meetings, invite) {
  if (which === 'people') return peoplePanel(meetings, invite);
  return which === 'chat' ? chatPanel(meetings) : pollsPanel(meetings);
}

/** @param {Meetings} meetings @param {Invite} invite */
function peoplePanel(meetings, invite) {
  const state = meetings.state();
  const room = /** @type {import('../shared/call/control.js').Room} */ (state.room);
  const mine = isHostish(room, me());
  const host = room.host === me();
  const ids = [me(), ...Object.keys(room.roles).filter((id) => id !== me())];
  const rooms = () => breakout(meetings);
  const webinar = room.mode === 'webinar';
  return html`<h3>${tr('ms', webinar ? 'stageViewers' : 'people')}</h3>
    ${
      mine
        ? html`<div class="meet-switches">
            <label class="check"
              ><input
                type="checkbox"
                .checked=${room.locked}
                @change=${(/** @type {Event} */ e) => meetings.hostActions.lock(/** @type {HTMLInputElement} */ (e.target).checked)}
              />
              ${tr('ms', 'lock')}</label
            >
            <label class="check"
              ><input
                type="checkbox"
                .checked=${state.waitingRoom}
                @change=${(/** @type {Event} */ e) => meetings.hostActions.setWaitingRoom(/** @type {HTMLInputElement} */ (e.target).checked)}
              />
              ${tr('ms', 'waitingRoom')}</label
            >
            ${actButton('mute-all', tr('ms', 'muteAll'), () => meetings.hostActions.muteAll(false))}
            ${actButton('breakout', tr('ms', room.breakout.open ? 'closeRooms' : 'breakout'), rooms)}
          </div>`
        : nothing
    }
    ${
      mine && room.lobby.length
        ? html`<h4>${tr('ms', 'waitingHead')}</h4>
            <ul class="meet-people">
              ${room.lobby.map(
                (one) =>
                  html`<li>
                    <bdi>${one.name}</bdi>
                    ${actButton(`admit ${one.id}`, tr('ms', 'admit'), () => meetings.hostActions.admit(one.id))}
                    ${actButton(`deny ${one.id}`, tr('ms', 'deny'), () => meetings.hostActions.deny(one.id))}
                  </li>`,
              )}
            </ul>`
        : nothing
    }
    ${
      invite && state.chatId
        ? html`<button class="meet-invite" @click=${() => invite(/** @type {string} */ (state.chatId))}>
            ${icon('personAdd')}${tr('mk', 'invite')}
          </button>`
        : nothing
    }
    <h4>${tr('ms', webinar ? 'onStageWatching' : 'inMeeting', { n: ids.length })}</h4>
    <ul class="meet-people">
      ${ids.map((id) => {
        const role = room.roles[id];
        const peer = state.peers[id];
        const name = id === me() ? tr('ms', 'you') : nameOf(id);
        return html`<li data-id=${id}>
          ${avatar(id, id === me() ? myName() : nameOf(id), { size: 'small' })}
          <bdi>${name}</bdi>
          ${role === 'host' ? html`<span class="tag">${tr('ms', 'host')}</span>` : role === 'cohost' ? html`<span class="tag">${tr('ms', 'cohost')}</span>` : nothing}
          ${
            mine && id !== me() && role !== 'host'
              ? html`<span class="meet-person-actions">
                  ${
                    peer?.muted
                      ? actButton(`ask-unmute ${id}`, tr('ms', 'askToUnmute'), () => meetings.hostActions.askUnmute(id))
                      : actButton(`mute ${id}`, tr('ms', 'mute'), () => meetings.hostActions.mute(id))
                  }
                  ${
                    // Who is on stage is the host's alone to say: every copy refuses a co-host's change.
                    room.mode === 'webinar' && host
                      ? actButton(`stage ${id}`, tr('ms', canSend(room, id) ? 'toViewers' : 'toStage'), () =>
                          meetings.hostActions.toStage(id, !canSend(room, id)),
                        )
                      : nothing
                  }
                  ${actButton(`spotlight ${id}`, tr('ms', room.spotlight === id ? 'unspotlight' : 'spotlight'), () =>
                    meetings.hostActions.spotlight(room.spotlight === id ? null : id),
                  )}
                  ${
                    host
                      ? actButton(`cohost ${id}`, tr('ms', role === 'cohost' ? 'removeCohost' : 'makeCohost'), () =>
                          meetings.hostActions.cohost(id, role !== 'cohost'),
                        )
                      : nothing
                  }
                  ${
                    !canRecord(room, id)
                      ? actButton(`allow-recording ${id}`, tr('ms', 'allowRecording'), () =>
                          meetings.hostActions.allowRecording(id),
                        )
                      : nothing
                  }
                  ${actButton(`remove ${id}`, tr('ms', 'remove'), () => meetings.hostActions.remove(id), 'danger')}
                </span>`
              : nothing
          }
        </li>`;
      })}
    </ul>`;
}

/** @param {Meetings} meetings */
async function breakout(meetings) {
  const room = /** @type {import('../shared/call/control.js').Room} */ (meetings.state().room);
  if (room.breakout.open) return meetings.hostActions.breakout(null);
  const answer = await askText(tr('ms', 'howManyRooms'), '2');
  const count = Number(answer);
  if (!Number.isInteger(count) || count < 2 || count > 10) return undefined;
  const everyone = [me(), ...Object.keys(room.roles).filter((id) => id !== me())];
  for (let i = everyone.length - 1; i > 0; i--) {
    const j = Math.floor(Math.random() * (i + 1));
    [everyone[i], everyone[j]] = [everyone[j], everyone[i]];
  }
  /** @type {Record<string, string[]>} */
  const rooms = {};
  everyone.forEach((id, i) => (rooms[String((i % count) + 1)] ??= []).push(id));
  return meetings.hostActions.breakout(rooms);
}

/** @param {Meetings} meetings */
function chatPanel(meetings) {
  const room = /** @type {import('../shared/call/control.js').Room} */ (meetings.state().room);
  const webinar = room.mode === 'webinar';
  return html`<h3>${tr('ms', webinar ? 'comments' : 'chat')}</h3>
    <ol class="meet-chat">
      ${
        room.chat.length
          ? room.chat.map(
              (line) =>
                html`<li>
                  <strong
                    >${line.from === me() ? tr('ms', 'you') : nameOf(line.from)}${line.to ? tr('ms', 'privately') : ''}</strong
                  >
                  <span>${line.text}</span>
                </li>`,
            )
          : html`<li class="muted">${tr('ms', 'noMessages')}</li>`
      }
    </ol>
    <form
      class="meet-say"
      @submit=${onSubmit((fields) => {
        const text = textOf(fields, 'text');
        if (text) void meetings.say(text);
      })}
    >
      <input
        name="text"
        maxlength="4000"
        placeholder=${tr('ms', webinar ? 'writeComment' : 'messageAll')}
        autocomplete="off"
      />
    </form>`;
}

/** @param {Meetings} meetings */
function pollsPanel(meetings) {
  const room = /** @type {import('../shared/call/control.js').Room} */ (meetings.state().room);
  const mine = isHostish(room, me());
  const newPoll = async () => {
    const q = (await askText(tr('ms', 'question')))?.trim();
    if (!q) return;
    const opts = ((await askText(tr('ms', 'options'), tr('ms', 'optionsDefault'))) ?? '')
      .split(',')
      .map((one) => one.trim())
      .filter(Boolean);
    if (opts.length >= 2) await meetings.hostActions.poll(q, opts);
  };
  return html`<h3>${tr('ms', 'polls')}</h3>
    ${mine ? html`<button @click=${newPoll}>${tr('ms', 'newPoll')}</button>` : nothing}
    ${Object.values(room.polls).map((poll) => {
      const { counts, voters } = pollTally(room.polls, poll.id);
      const chosen = poll.votes[me()] ?? [];
      return html`<section class="meet-poll" data-poll=${poll.id}>
        <h4>${poll.q}</h4>
        ${poll.opts.map(
          (opt, i) =>
            html`<button
              class=${chosen.includes(i) ? 'chosen' : ''}
              ?disabled=${poll.closed}
              @click=${() => meetings.vote(poll.id, [i])}
            >
              ${opt} <span class="count">${counts[i]}</span>
            </button>`,
        )}
        <p class="muted">${tr('ms', 'voted', { n: voters })}${poll.closed ? tr('ms', 'closed') : ''}</p>
        ${mine && !poll.closed ? html`<button @click=${() => meetings.hostActions.closePoll(poll.id)}>${tr('ms', 'closePoll')}</button>` : nothing}
      </section>`;
    })}`;
}
