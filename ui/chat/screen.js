// The chat screen: the side bar and the main pane.

import { html, nothing } from 'lit-html';
import { keyed } from 'lit-html/directives/keyed.js';
import { threadOf } from '../core/conversations.js';
import { t } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { hooks } from '../core/slots.js';
import { S, chatOf } from '../core/state.js';
import { afterDraw, redraw } from '../core/view.js';
import { bannersView, requestBar } from './banners.js';
import { composerView } from './composer.js';
import { headView } from './head.js';
import { openNewChat } from './invites.js';
import { selectionBar } from './selection.js';
import { sidebarView } from './sidebar.js';
import { threadView } from './thread.js';
import { view } from './viewState.js';

/** Mutes end and days change without an event. */
const CLOCK_REDRAW_MS = 60_000;

/** @param {import('../shared/records.js').Chat} chat */
const conversationView = (chat) =>
  html`<section class="conversation" aria-label=${chat.name} data-wall=${hooks.wallpaperOf?.(chat.id) ?? 'none'}>
    ${headView(chat)} ${bannersView(chat)} ${threadView(chat)} ${requestBar(chat)}
    ${view.sel ? selectionBar(chat, view.sel) : composerView(chat)}
  </section>`;

/** The chat of an invite that was just accepted is open before the other side has answered. */
const connectingView = () =>
  html`<div class="empty">
    <div class="progress endless" role="progressbar" aria-label=${t('join.connecting')}></div>
    <h2>${t('join.connecting')}</h2>
    <p>${t('join.connectingBody')}</p>
  </div>`;

const idleView = () =>
  html`<div class="empty">
    <span class="empty-glyph">${icon('chat')}</span>
    <h2>${t('main.title')}</h2>
    <p>${t('main.body')}</p>
    <button class="primary" @click=${openNewChat}>${t('invite.title')}</button>
  </div>`;

function mainView() {
  if (S.pane) return keyed(S.pane.id, S.pane.view());
  const chat = chatOf(S.current);
  if (chat) return keyed(chat.id, conversationView(chat));
  if (S.current) return connectingView();
  return S.entered ? idleView() : nothing;
}

export const chatScreen = () =>
  html`${sidebarView()}
    <main class="main">${mainView()}</main>`;

export function installScreen() {
  /** @type {ReturnType<typeof setTimeout> | undefined} */
  let clock;
  afterDraw.on(() => {
    const disappearances = S.chats.map((chat) => threadOf(chat.id).staleAt - Date.now());
    clearTimeout(clock);
    clock = setTimeout(redraw, Math.min(CLOCK_REDRAW_MS, ...disappearances));
  });
}
