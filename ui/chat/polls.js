// Polls: making one, showing its tally and voting.

import { html } from 'lit-html';
import { req } from '../core/bridge.js';
import { fe, toastErr } from '../core/errors.js';
import { chatSwitched } from '../core/events.js';
import { t } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { sendBody } from '../core/send.js';
import { sheet } from '../core/sheets.js';
import { me } from '../core/state.js';
import { onSubmit, redraw, redrawNow, textOf } from '../core/view.js';
import { POLL_OPTIONS_MAX } from '../shared/bodies.js';
import { nextChoices, pollBody, pollProblem } from '../shared/compose.js';

/** @typedef {import('../shared/fold.js').Message} Message */
/** @typedef {NonNullable<Message['poll']>} Poll */

/** By poll id and creator. A tally is fetched again only when a vote has changed its poll's revision. @type {Map<string, {revision: number, tally?: import('../shared/records.js').Tally}>} */
const tallies = new Map();

/** @param {Message} message @param {Poll} poll */
function tallyOf({ conv, id, author }, { revision }) {
  const key = `${id}.${author}`;
  const known = tallies.get(key);
  if (known?.revision === revision) return known.tally;
  const entry = { revision, tally: known?.tally };
  tallies.set(key, entry);
  req('poll.tally', { conv, poll: id, author }).then((tally) => {
    entry.tally = tally;
    redraw();
  }, console.warn);
  return entry.tally;
}

/** @param {Message} message @param {Poll} poll @param {import('../shared/records.js').Chat} chat */
export function pollView(message, poll, chat) {
  const { counts = [], voters = [], total = 0, closed = false } = tallyOf(message, poll) ?? {};
  const chosen = voters.flatMap((identities, option) => (identities.includes(me()) ? option : []));
  const vote = (/** @type {number} */ option) =>
    sendBody({ t: 'vote', poll: message.id, c: nextChoices(chosen, option, poll.multiple) }, message.conv).catch(
      toastErr(),
    );
  const option = (/** @type {string} */ text, /** @type {number} */ at) =>
    html`<button
      class="poll-option"
      aria-pressed=${chosen.includes(at)}
      ?disabled=${closed || chat.left}
      @click=${() => vote(at)}
    >
      <span class="poll-mark">${icon('check')}</span>
      <bdi class="grow">${text}</bdi>
      <span>${counts[at] ?? ''}</span>
      <span class="poll-bar"
        ><span style="width: ${Math.round(((counts[at] ?? 0) / Math.max(1, total)) * 100)}%"></span
      ></span>
    </button>`;
  return html`<div class="poll">
    <b dir="auto">${poll.question}</b>
    <span class="tile-detail"
      >${t(poll.multiple ? 'poll.chooseMany' : 'poll.chooseOne')}${closed ? ` · ${t('poll.closed')}` : ''}</span
    >
    ${poll.options.map(option)}
    <span class="tile-detail">${t('poll.voted', { n: total })}</span>
  </div>`;
}

/** @param {string} conv */
export function openPoll(conv) {
  let optionCount = 2;
  let problem = '';
  let sending = false;

  function addOption() {
    optionCount += 1;
    redrawNow();
    /** @type {NodeListOf<HTMLElement>} */ (card.el.querySelectorAll('[name=option]'))[optionCount - 1].focus();
  }

  const send = onSubmit(async (fields) => {
    const [question, options] = [textOf(fields, 'question'), fields.getAll('option').map(String)];
    const body = pollBody(question, options, fields.has('multiple'));
    problem = body ? '' : t(`poll.${pollProblem(question, options) ?? 'incomplete'}`);
    sending = Boolean(body);
    redrawNow();
    if (body) await sendBody(body, conv).then(card.close, (error) => (problem = fe(error)));
    sending = false;
    redraw();
  });

  const optionField = (/** @type {unknown} */ _, /** @type {number} */ at) => {
    const label = t('poll.option', { n: at + 1 });
    return html`<input name="option" maxlength="80" autocomplete="off" placeholder=${label} aria-label=${label} />`;
  };
  const card = sheet(
    () =>
      html`<form class="stack" @submit=${send}>
        <h2>${t('poll.title')}</h2>
        <label class="field">${t('poll.question')}<input name="question" maxlength="200" autocomplete="off" /></label>
        ${Array.from({ length: optionCount }, optionField)}
        <button type="button" ?disabled=${optionCount >= POLL_OPTIONS_MAX} @click=${addOption}>
          ${icon('plus')}${t('poll.add')}
        </button>
        <label class="check"><input type="checkbox" name="multiple" />${t('poll.multiple')}</label>
        <p class="problem" role="alert">${problem}</p>
        <div class="actions">
          <button type="button" data-close>${t('common.cancel')}</button>
          <button class="primary" ?disabled=${sending}>${t('composer.send')}</button>
        </div>
      </form>`,
  );
}

export function installPolls() {
  // Who may vote changes with the group's members, which no revision shows.
  chatSwitched.on(() => tallies.clear());
}
