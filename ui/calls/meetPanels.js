// The meeting's side panel: who is in it, with what a host may do to each of them, the meeting's chat, and its polls.

import { html, nothing } from 'lit-html';
import { avatar } from '../core/avatar.js';
import { tr } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { askText } from '../core/sheets.js';
import { me, myName, nameOf } from '../core/state.js';
import { toast } from '../core/toast.js';
import { onSubmit, textOf } from '../core/view.js';
import { canRecord, canSend, isHostish, pollTally } from '../shared/call/control.js';

/** @typedef {ReturnType<typeof import('./meetings.js').createMeetings>} Meetings */
/** @typedef {((chatId: string) => void) | null} Invite the invite sheet of a meeting's group, when the chat lends one */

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
  const act = (/** @type {() => Promise<unknown>} */ run) => () =>
    run().catch((error) => toast(String(error?.message ?? error)));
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
            <button @click=${act(() => meetings.hostActions.muteAll(false))}>${tr('ms', 'muteAll')}</button>
            <button @click=${act(rooms)}>${tr('ms', room.breakout.open ? 'closeRooms' : 'breakout')}</button>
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
                    <button @click=${act(() => meetings.hostActions.admit(one.id))}>${tr('ms', 'admit')}</button>
                    <button @click=${act(() => meetings.hostActions.deny(one.id))}>${tr('ms', 'deny')}</button>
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
                      ? html`<button @click=${act(() => meetings.hostActions.askUnmute(id))}>
                          ${tr('ms', 'askToUnmute')}
                        </button>`
                      : html`<button @click=${act(() => meetings.hostActions.mute(id))}>${tr('ms', 'mute')}</button>`
                  }
                  ${
                    room.mode === 'webinar'
                      ? html`<button @click=${act(() => meetings.hostActions.toStage(id, !canSend(room, id)))}>
                          ${tr('ms', canSend(room, id) ? 'toViewers' : 'toStage')}
                        </button>`
                      : nothing
                  }
                  <button @click=${act(() => meetings.hostActions.spotlight(room.spotlight === id ? null : id))}>
                    ${tr('ms', room.spotlight === id ? 'unspotlight' : 'spotlight')}
                  </button>
                  ${
                    host
                      ? html`<button @click=${act(() => meetings.hostActions.cohost(id, role !== 'cohost'))}>
                          ${tr('ms', role === 'cohost' ? 'removeCohost' : 'makeCohost')}
                        </button>`
                      : nothing
                  }
                  ${
                    !canRecord(room, id)
                      ? html`<button @click=${act(() => meetings.hostActions.allowRecording(id))}>
                          ${tr('ms', 'allowRecording')}
                        </button>`
                      : nothing
                  }
                  <button class="danger" @click=${act(() => meetings.hostActions.remove(id))}>
                    ${tr('ms', 'remove')}
                  </button>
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
      <input name="text" maxlength="4000" placeholder=${tr('ms', webinar ? 'writeComment' : 'messageAll')} autocomplete="off" />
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
