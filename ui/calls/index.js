// Where the chat client meets one-to-one calls: the buttons in a contact's head, the call overlay, and the
// "call" bodies that arrive in a chat.

import { html, nothing } from 'lit-html';
import { live } from 'lit-html/directives/live.js';
import { avatar } from '../core/avatar.js';
import { channel, invoke, req } from '../core/bridge.js';
import { fromContact, refreshChats } from '../core/chats.js';
import { fe, mediaErr, permHelp, permPlace, shareErr } from '../core/errors.js';
import { onBody, onEngine } from '../core/events.js';
import { t } from '../core/i18n.js';
import { icon, iconButton } from '../core/icons.js';
import { notify } from '../core/notify.js';
import { sendBody } from '../core/send.js';
import { isSheetOpen, sheet, trapTab } from '../core/sheets.js';
import { slots } from '../core/slots.js';
import { S, contactOf, contactOfChat, me, nameOf } from '../core/state.js';
import { toast } from '../core/toast.js';
import { afterDraw, redraw } from '../core/view.js';
import { createRelays } from '../shared/call/relays.js';
import { createCalls } from './calls.js';
import { createIntercom } from './intercom.js';

/** One relay per contact, shared by calls and meetings. */
export const relays = createRelays(req);

const PRIVATE_V4 = /^(10\.|192\.168\.|172\.(1[6-9]|2\d|3[01])\.)/;

/** This machine's private IPv4 addresses as the engine reports them, without port or brackets. */
export function privateIps() {
  const found = (S.info?.addrs ?? []).map((address) => address.replace(/^\[/, '').replace(/\]?:\d+$/, ''));
  return [...new Set(found.filter((address) => PRIVATE_V4.test(address)))];
}

/** @param {string} chatId */
async function peerOf(chatId) {
  if (!contactOfChat(chatId)) await refreshChats();
  return contactOfChat(chatId)?.identity ?? null;
}

/** @param {string} chatId */
function mayRing(chatId) {
  const contact = contactOfChat(chatId);
  return Boolean(contact && !contact.request && !contact.blocked && !contact.keyChanged && !contact.revoked);
}

/** @type {ReturnType<typeof setInterval> | undefined} */
let ticking;
/** @type {string | null} */
let helpedFor = null;

/** @param {import('./calls.js').CallState} state */
function onChange(state) {
  // Toasts rise above the call's controls while the call screen is up.
  document.documentElement.classList.toggle('in-call', state.phase !== 'idle');
  const running = state.phase === 'active';
  if (running && !ticking) ticking = setInterval(redraw, 1000);
  if (!running && ticking) {
    clearInterval(ticking);
    ticking = undefined;
  }
  if (state.phase === 'incoming' && !document.hasFocus())
    notify(state.name, phaseText(state), state.chatId ?? undefined);
  if (state.phase === 'ended' && state.reason === 'noPermission' && helpedFor !== state.callId) {
    helpedFor = state.callId;
    permHelp('microphone');
  }
  redraw();
}

export const calls = createCalls({
  sendBody: (chatId, body) => sendBody(/** @type {any} */ (body), chatId),
  nameOfPeer: (peer) => nameOf(peer),
  peerOf,
  mayRing,
  onChange,
  relays,
  localIps: privateIps,
  capture: (constraints) => navigator.mediaDevices.getUserMedia(constraints),
  captureScreen: navigator.mediaDevices?.getDisplayMedia
    ? (constraints) => navigator.mediaDevices.getDisplayMedia(constraints)
    : undefined,
  log: (...args) => console.warn(...args),
});

/** @param {number} ms */
const elapsed = (ms) => {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
};

const ENDED = {
  hangup: 'call.endedCall',
  remote: 'call.endedCall',
  declined: 'call.declined',
  busy: 'call.busy',
  missed: 'call.missed',
  failed: 'call.failed',
};

/** @param {import('./calls.js').CallState} state */
export function phaseText(state) {
  switch (state.phase) {
    case 'outgoing':
      return t('call.calling');
    case 'incoming':
      return t(state.video ? 'call.incomingVideo' : 'call.incomingVoice');
    case 'connecting':
      return t('call.connecting');
    case 'active':
      return state.reconnecting ? t('call.reconnecting') : elapsed(Date.now() - state.startedAt);
    case 'ended':
      if (state.reason === 'noPermission') return t('call.noPermission', { place: permPlace('microphone') });
      return t(ENDED[/** @type {keyof typeof ENDED} */ (state.reason)] ?? 'call.endedCall');
    default:
      return '';
  }
}

/** @param {MediaStream | null} stream */
const liveVideo = (stream) => stream?.getVideoTracks().some((track) => track.readyState === 'live' && !track.muted);

/** Whether the other side's picture has a frame: its track is live and unmuted before the first one arrives. */
const remotePainted = () =>
  Number(/** @type {HTMLVideoElement | null} */ (document.querySelector('.call-overlay .call-remote'))?.videoWidth) > 0;

/** @param {string} label @param {string} name @param {() => unknown} action @param {string} [kind] */
const control = (label, name, action, kind = '') =>
  html`<button type="button" class="call-control ${kind}" aria-label=${label} title=${label} @click=${action}>
    ${icon(name)}<span>${label}</span>
  </button>`;

function controls() {
  const state = calls.state();
  if (state.phase === 'ended') return nothing;
  if (state.phase === 'incoming') {
    return html`${control(t('call.decline'), 'phoneOff', () => calls.decline(), 'danger')}
    ${control(t('call.accept'), state.video ? 'video' : 'phone', () => calls.accept().catch(toastMedia), 'accept')}`;
  }
  return html`${control(t(state.muted ? 'call.unmute' : 'call.mute'), state.muted ? 'micOff' : 'mic', () => calls.toggleMute(), state.muted ? 'on' : '')}
  ${
    state.video
      ? control(
          t(state.cameraOff ? 'call.cameraOn' : 'call.cameraOff'),
          state.cameraOff ? 'videoOff' : 'video',
          () => calls.toggleCamera().catch(toastMedia),
          state.cameraOff ? 'on' : '',
        )
      : nothing
  }
  ${
    state.phase === 'active'
      ? control(
          t(state.sharing ? 'call.stopShare' : 'call.share'),
          'screen',
          () => calls.toggleShare().catch(shareErr),
          state.sharing ? 'on' : '',
        )
      : nothing
  }
  ${control(t('call.end'), 'phoneOff', () => calls.hangup(), 'danger')}`;
}

/** @param {unknown} error */
const toastMedia = (error) => toast(mediaErr(error));

function overlay() {
  const state = calls.state();
  if (state.phase === 'idle') return null;
  const { local, remote, screen } = calls.streams();
  const contact = state.peer ? contactOf(state.peer) : undefined;
  // A voice call shows pictures too once a screen is shared, from either side.
  const hasRemote = liveVideo(remote);
  // Until the first frame the person's picture stays in front, not an empty black screen.
  const showRemote = hasRemote && remotePainted();
  const own = state.sharing ? screen : local;
  const showOwn = (state.sharing || (state.video && !state.cameraOff)) && liveVideo(own);
  let status = phaseText(state);
  if (state.poor && state.phase === 'active') status += t('call.weak');
  const code = state.phase === 'active' && state.code;
  return html`<section
    class="call-overlay media-surface"
    role="dialog"
    tabindex="-1"
    aria-label=${state.name}
    data-phase=${state.phase}
  >
    <video
      class="call-remote ${showRemote ? '' : 'unpainted'}"
      ?hidden=${!hasRemote}
      autoplay
      playsinline
      .srcObject=${live(remote ?? null)}
      @resize=${() => redraw()}
    ></video>
    ${showRemote ? nothing : html`<div class="call-who">${avatar(state.peer ?? '', state.name, { size: 'large' })}</div>`}
    <video
      class="call-own"
      ?hidden=${!showOwn}
      autoplay
      playsinline
      muted
      .muted=${true}
      .srcObject=${live(own ?? null)}
    ></video>
    <header class="call-head">
      <h2 class="call-name"><bdi>${state.name}</bdi></h2>
      <p class="call-status" role="status">${status}</p>
      ${state.peerSilent && state.phase !== 'ended' ? html`<p class="call-note">${t('call.silent', { name: state.name })}</p>` : nothing}
      ${state.notice ? html`<p class="call-note">${t(state.notice)}</p>` : nothing}
      ${
        code
          ? html`<p class="call-code" title=${t('call.codeHint', { name: state.name })}>
              ${icon('lock')}<span>${t('call.code', { code })}</span>
            </p>`
          : nothing
      }
      ${code && contact?.keyChanged ? html`<p class="call-note warn">${t('call.keyChanged', { name: state.name })}</p>` : nothing}
    </header>
    <div class="call-controls">${controls()}</div>
  </section>`;
}

/** @param {import('../shared/records.js').Chat} chat */
function headButtons(chat) {
  if (!chat.contact || chat.saved || chat.contact.identity === me()) return null;
  const busy = calls.active();
  const start = (/** @type {boolean} */ video) => () => calls.start(chat.id, video).catch(toastMedia);
  return html`${iconButton('phone', t('call.voice'), start(false), { disabled: busy })}
  ${iconButton('video', t('call.video'), start(true), { disabled: busy })}`;
}

/** The call screen on top, when one is open: the call overlay or the meeting screen. */
const topScreen = () =>
  /** @type {HTMLElement | undefined} */ ([...document.querySelectorAll('.call-overlay, .meet-screen')].at(-1));

/** A call screen covers the chat: the keyboard stays on it, not on rows and buttons out of sight behind it. */
function keepFocusOnScreen() {
  document.addEventListener(
    'keydown',
    (event) => {
      const screen = topScreen();
      if (screen && !isSheetOpen()) trapTab(event, screen);
    },
    { capture: true },
  );
  afterDraw.on(() => {
    const screen = topScreen();
    if (screen && !isSheetOpen() && !screen.contains(document.activeElement)) screen.focus({ preventScroll: true });
  });
}

export function installCalls() {
  keepFocusOnScreen();
  onBody('call', async ({ conv, from, body }) => {
    if (await fromContact(conv, from)) void calls.onSignal(conv, body);
  });
  slots.headButtons.add(headButtons, 20);
  slots.overlays.add(overlay, 20);
  slots.inCall.add(() => calls.active());
  slots.shutdown.add(() => (calls.active() ? calls.hangupAll() : null));
}

export const intercom = createIntercom({
  req,
  tr: (key, vars) => t(key, vars),
  icon,
  invoke,
  Channel: channel,
  nameOf: (identity) => nameOf(identity),
  me,
  friendly: (error) => fe(error),
  onEvent: (handler) => onEngine('ptt.*', handler),
  show: (view, onClose) => sheet(view, onClose, 'intercom-card'),
  redraw,
  workletUrl: new URL('calls/pcm.worklet.js', document.baseURI).href,
});

export function installIntercom() {
  slots.chatActions.add((chat) =>
    chat.kind === 'group' && !chat.left
      ? { label: t('ic.title'), icon: 'mic', run: () => void intercom.open({ id: chat.id, name: chat.name }) }
      : null,
  );
  slots.shutdown.add(() => (intercom.state() ? intercom.close() : null));
}
