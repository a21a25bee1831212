// The host's answer to each person who used an invite on which the host admits each person. Knocks that came
// while Tavrin was closed are waiting in the engine and are read when the chat screen opens.

import { html } from 'lit-html';
import { addKnocks, knockWords } from '../shared/lobby.js';
import { asList } from '../shared/values.js';
import { req } from '../core/bridge.js';
import { softRefresh } from '../core/chats.js';
import { toastErr } from '../core/errors.js';
import { appEntered, onEngine } from '../core/events.js';
import { t } from '../core/i18n.js';
import { slots } from '../core/slots.js';
import { S } from '../core/state.js';
import { redraw } from '../core/view.js';

/** @typedef {import('../shared/lobby.js').Knock} Knock */

/** @type {Knock[]} */
let waiting = [];
/** The people whose answer is on its way, so that a second click sends nothing. @type {Set<string>} */
const answering = new Set();

/** The people waiting for an answer, the earliest first. */
export const knocks = () => waiting;

/** @param {unknown} heard */
function hear(heard) {
  waiting = addKnocks(waiting, asList(heard));
  redraw();
}

/** @param {Knock} knock @param {boolean} admit */
export async function answerKnock(knock, admit) {
  if (answering.has(knock.identity)) return;
  answering.add(knock.identity);
  redraw();
  try {
    // A false "ok" means that nobody waits under that name any more: the knock is gone either way.
    await req(admit ? 'invite.approve' : 'invite.deny', { identity: knock.identity });
    waiting = waiting.filter((known) => known.identity !== knock.identity);
    if (admit) softRefresh();
  } catch (error) {
    toastErr()(error);
  } finally {
    answering.delete(knock.identity);
    redraw();
  }
}

/** @param {Knock} knock */
function knockBanner(knock) {
  const { who, group } = knockWords(knock, S.contacts, S.groups);
  const busy = answering.has(knock.identity);
  return html`<div class="banner request" data-knock=${knock.identity}>
    <span class="grow" dir="auto">${group ? t('lobby.asks', { who, group }) : t('lobby.asksInvite', { who })}</span>
    <button class="danger" ?disabled=${busy} @click=${() => answerKnock(knock, false)}>${t('lobby.deny')}</button>
    <button class="primary" ?disabled=${busy} @click=${() => answerKnock(knock, true)}>${t('lobby.admit')}</button>
  </div>`;
}

export function installLobby() {
  onEngine('joinRequest', (event) => hear([event]));
  appEntered.on(async () => hear(await req('invite.lobby')));
  slots.sideBanners.add(() => waiting.length > 0 && waiting.map(knockBanner));
}
