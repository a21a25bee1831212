// The group meeting controller as the page builds it, the meeting screen, and the "meet" bodies that arrive in a
// group or, with passcode material, in a one-to-one chat.

import { html, nothing } from 'lit-html';
import { live } from 'lit-html/directives/live.js';
import { invoke, req, revealFile } from '../core/bridge.js';
import { mediaErr, shareErr, toastErr } from '../core/errors.js';
import { onBody } from '../core/events.js';
import { t, tr } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { sendBody } from '../core/send.js';
import { closeSheet, sheet } from '../core/sheets.js';
import { slots } from '../core/slots.js';
import { S, contactOf, me, myName, nameOf } from '../core/state.js';
import { toast } from '../core/toast.js';
import { afterDraw, redraw } from '../core/view.js';
import { canSend, isHostish } from '../shared/call/control.js';
import { floatingHearts, stageFocus } from '../shared/call/meetkind.js';
import { galleryPage, headCount } from '../shared/call/stage.js';
import { addProxyCandidates, stripCandidates, waitGathering } from '../shared/call/sdp.js';
import { applyBackground, backgroundMode } from './background.js';
import { backgroundControl } from './bgmenu.js';
import { privateIps, relays } from './index.js';
import { createMeetings, signalChat } from './meetings.js';
import { createPresenter } from './present.js';
import { menuKeys, menuOpen, menuView, setMenu, toggleMenu, closeMenusOutside } from './barMenu.js';
import { createWhiteboard } from './board.js';
import { meetPanel } from './meetPanels.js';
import { startComposition } from './meetComposition.js';

const REACTIONS = ['👍', '👏', '😂', '❤️', '🎉', '😮'];

/** @param {string} identity @param {object} body */
async function sendDirect(identity, body) {
  const contact = contactOf(identity);
  if (!contact || contact.blocked || contact.revoked) throw new Error('no 1:1 chat');
  return sendBody(/** @type {any} */ (body), contact.chatId);
}

/** @type {ReturnType<typeof setInterval> | undefined} */
let ticking;

/** The one-to-one chat with a contact who may send into it. @param {string} identity */
function contactChat(identity) {
  const contact = contactOf(identity);
  return contact && !contact.request && !contact.blocked && !contact.revoked ? contact.chatId : null;
}

export const meetings = createMeetings({
  groupExporter: async (conv, label) => {
    const answer = await req('group.exporter', { conv, label });
    return answer?.key ?? answer?.secret ?? null;
  },
  sendDirect,
  req,
  sendBody: (chatId, body) => sendBody(/** @type {any} */ (body), chatId),
  me,
  nameOf: (id) => nameOf(id),
  myName,
  calls: { stripCandidates, waitGathering, addProxyCandidates },
  localIps: privateIps,
  relays,
  onChange: (state) => {
    const running = state.meetingId !== null;
    document.documentElement.classList.toggle('in-meeting', running);
    if (running && !ticking) ticking = setInterval(redraw, 1000);
    if (!running && ticking) {
      clearInterval(ticking);
      ticking = undefined;
    }
    if (state.toast) {
      toast(/^\w+\.\w+$/.test(state.toast) ? t(state.toast) : state.toast);
      meetings.clearToast();
    }
    redraw();
  },
  relayCap: () => (localStorage.getItem('relayStreams') === 'off' ? 0 : 4),
  capture: (constraints) => navigator.mediaDevices.getUserMedia(constraints),
  applyBackground,
  backgroundMode,
  captureScreen: navigator.mediaDevices?.getDisplayMedia
    ? (constraints) => navigator.mediaDevices.getDisplayMedia(constraints)
    : undefined,
});

/** What the chat client lends the screen: the invite sheet of a meeting's group. */
export const screenDeps = { invite: /** @type {((chatId: string) => void) | null} */ (null) };

/** Side panel: "people", "chat", "polls" or none. @type {string | null} */
let panel = null;
/** Whether the whiteboard covers the stage. */
let boardShown = false;
/** The picture being recorded. @type {{canvas: HTMLCanvasElement, stop: () => void} | null} */
let composition = null;
/** The finished recording whose notice was dismissed. @type {string | null} */
let savedSeen = null;
/** The device notice dismissed: a new one shows again. @type {string | null} */
let noticeSeen = null;

/**
 * A press on a device control: when it still finds that device missing, the notice shows again, even if it was
 * dismissed before. @param {'mic' | 'cam'} kind @param {() => Promise<unknown> | unknown} run
 */
const tryDevice = (kind, run) => () =>
  Promise.resolve(run()).then(() => {
    const { notice } = meetings.state();
    if (!notice || notice !== noticeSeen || !notice.toLowerCase().includes(kind)) return;
    noticeSeen = null;
    redraw();
  });

/** @param {string} name */
const initials = (name) =>
  name
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((word) => word[0].toUpperCase())
    .join('');

/** @param {MediaStream | null | undefined} stream */
const hasLiveVideo = (stream) => Boolean(stream?.getVideoTracks().some((track) => track.readyState === 'live'));

/** @param {number} ms */
function clock(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(s / 3600);
  const mm = String(Math.floor((s % 3600) / 60));
  const ss = String(s % 60).padStart(2, '0');
  return h ? `${h}:${mm.padStart(2, '0')}:${ss}` : `${mm}:${ss}`;
}

async function toggleRecording() {
  // A start under way keeps its picture; a further press does nothing.
  if (meetings.recordingStarts()) return;
  if (!meetings.state().recording) {
    composition?.stop();
    let starting = true;
    const started = startComposition(() => starting || meetings.state().recording);
    composition = started;
    try {
      await meetings.toggleRecording(invoke, started.canvas);
    } finally {
      starting = false;
    }
    if (!meetings.state().recording) started.stop();
    // A new recording is told of when it ends, even into the same file.
    else savedSeen = null;
  } else await meetings.toggleRecording(invoke, /** @type {any} */ (composition?.canvas));
}

/** @param {string} label @param {string} name @param {() => unknown} action @param {string} [kind] */
const control = (label, name, action, kind = '') =>
  html`<button type="button" class="call-control ${kind}" aria-label=${label} title=${label} @click=${action}>
    ${icon(name)}<span>${label}</span>
  </button>`;

/**
 * @param {string} id @param {string} name @param {MediaStream | null | undefined} stream
 * @param {{muted?: boolean, hand?: boolean, note?: string, self?: boolean, pin?: boolean, present?: boolean}} flags
 *   `present`: the tile shows a shared screen on the large stage
 */
function tile(
  id,
  name,
  stream,
  { muted = false, hand = false, note = '', self = false, pin = false, present = false },
) {
  const video = hasLiveVideo(stream);
  const speaking = meetings.state().speaker === id;
  return html`<figure class="meet-tile ${speaking ? 'speaking' : ''} ${present ? 'presenting' : ''}" data-id=${id}>
    ${
      present
        ? presenter.view(stream, self)
        : html`<video
            ?hidden=${!video}
            autoplay
            playsinline
            ?muted=${self}
            .muted=${self}
            .srcObject=${live(stream ?? null)}
          ></video>`
    }
    ${video ? nothing : html`<span class="meet-initials">${initials(self ? myName() : name)}</span>`}
    <figcaption>
      ${hand ? html`<span aria-label=${tr('ms', 'handRaised')}>✋</span>` : nothing}
      ${muted ? html`<span class="meet-muted">${icon('micOff')}</span>` : nothing}
      <bdi>${name}</bdi>${note}
    </figcaption>
    ${
      self
        ? nothing
        : html`<button class="meet-pin ${pin ? 'on' : ''}" @click=${() => meetings.setPin(pin ? null : id)}>
            ${tr('ms', pin ? 'unpin' : 'pin', { name })}
          </button>`
    }
  </figure>`;
}

const FILMSTRIP_MAX = 8;
const presenter = createPresenter(meetings);
const whiteboard = createWhiteboard(meetings, me);
/** The gallery page shown, and the size of the stage it is laid out for. */
let page = 0;
let stageBox = { width: 1280, height: 720 };
/** Whose shared screen the large tile shows, if anyone's. @type {string | null} */
let presented = null;

const stageWatch = new ResizeObserver(([entry]) => {
  const { width, height } = entry.contentRect;
  if (Math.round(width) === stageBox.width && Math.round(height) === stageBox.height) return;
  stageBox = { width: Math.round(width), height: Math.round(height) };
  redraw();
});
/** @type {Element | null} */
let watchedStage = null;

const IDLE_MS = 3000;
/** @type {ReturnType<typeof setTimeout> | undefined} */
let idleTimer;

/** Input shows the header and the bar again; after a while without any they fade, unless a menu is open. */
function wake() {
  clearTimeout(idleTimer);
  const screen = document.querySelector('.meet-screen');
  idleTimer = undefined;
  if (!screen) return;
  screen.classList.remove('idle');
  idleTimer = setTimeout(() => {
    if (document.querySelector('.meet-menu, .meet-reactions')) wake();
    else screen.classList.add('idle');
  }, IDLE_MS);
}

/** Keeps the stage's size known to the layout, and the pen's canvas over the shared screen. */
function afterStageDrawn() {
  const screen = document.querySelector('.meet-screen');
  if (screen && idleTimer === undefined) wake();
  if (!screen && idleTimer !== undefined) {
    clearTimeout(idleTimer);
    idleTimer = undefined;
  }
  const shown = document.querySelector('.meet-stage.gallery');
  if (shown !== watchedStage) {
    if (watchedStage) stageWatch.unobserve(watchedStage);
    if (shown) stageWatch.observe(shown);
    watchedStage = shown;
  }
  presenter.paint();
}

/** @param {string} id @param {ReturnType<typeof meetings.state>} state */
const isSharing = (id, state) => (id === me() ? state.sharing : Boolean(state.peers[id]?.sharing));

function stage() {
  const state = meetings.state();
  const { local, screen, streams } = meetings.media();
  const room = /** @type {import('../shared/call/control.js').Room} */ (state.room);
  // In a webinar only the stage is shown, whoever's link brought it.
  const shows = (/** @type {string} */ id) => room.mode !== 'webinar' || canSend(room, id);
  const others = Object.values(state.peers).filter((peer) => peer.state !== 'elsewhere' && shows(peer.id));
  const focus = stageFocus({
    spotlight: room.spotlight,
    pin: state.pin,
    sharer: state.sharing ? me() : (others.find((peer) => peer.sharing)?.id ?? null),
    speaker: state.speaker,
    view: state.view,
    webinar: room.mode === 'webinar',
    tiles: [...(shows(me()) ? [me()] : []), ...others.map((peer) => peer.id)],
    me: me(),
  });
  const presenting = focus && isSharing(focus, state) ? focus : null;
  if (presenting !== presented) {
    presented = presenting;
    presenter.reset();
  }
  /** @type {[string, unknown][]} */
  const tiles = [
    ...(shows(me())
      ? [
          /** @type {[string, unknown]} */ ([
            me(),
            tile(me(), tr('ms', 'you'), state.sharing ? screen : local, {
              muted: state.muted,
              hand: state.raised,
              self: true,
              present: presenting === me(),
            }),
          ]),
        ]
      : []),
    ...others.map(
      (peer) =>
        /** @type {[string, unknown]} */ ([
          peer.id,
          tile(peer.id, peer.name, streams.get(peer.id), {
            muted: peer.muted,
            hand: peer.hand,
            pin: state.pin === peer.id,
            present: presenting === peer.id,
            note: peer.sharing
              ? tr('ms', 'sharing')
              : peer.state === 'connecting'
                ? tr('ms', 'connecting')
                : peer.state === 'failed'
                  ? tr('ms', 'notConnected')
                  : '',
          }),
        ]),
    ),
  ];
  if (focus) {
    const strip = tiles.filter(([id]) => id !== focus).slice(0, FILMSTRIP_MAX);
    return html`<div class="meet-stage focused">
      <div class="meet-focus">${tiles.find(([id]) => id === focus)?.[1]}</div>
      ${presenting ? presenter.tools(isHostish(room, me())) : nothing}
      ${strip.length ? html`<div class="meet-strip">${strip.map(([, one]) => one)}</div>` : nothing}
    </div>`;
  }
  const shown = galleryPage(tiles, page, stageBox.width, stageBox.height);
  page = shown.page;
  const turn = (/** @type {number} */ step) => () => {
    page += step;
    redraw();
  };
  return html`<div
    class="meet-stage gallery"
    style="--columns: ${shown.columns}; --tile-w: ${shown.tileWidth}px; --row-h: ${shown.rowHeight}px"
  >
    <div class="meet-grid">${shown.shown.map(([, one]) => one)}</div>
    ${
      shown.pages > 1
        ? html`<nav class="meet-pager">
            <button aria-label=${tr('mk', 'prevPage')} ?disabled=${page === 0} @click=${turn(-1)}>
              ${icon('previous')}
            </button>
            <span>${tr('mk', 'page', { n: page + 1, total: shown.pages })}</span>
            <button aria-label=${tr('mk', 'nextPage')} ?disabled=${page + 1 >= shown.pages} @click=${turn(1)}>
              ${icon('next')}
            </button>
          </nav>`
        : nothing
    }
  </div>`;
}

function banners() {
  const state = meetings.state();
  const room = /** @type {import('../shared/call/control.js').Room} */ (state.room);
  const out = [];
  if (state.knocking) out.push(html`<p class="meet-banner">${tr('ms', 'knocking')}</p>`);
  if (state.notice && state.notice !== noticeSeen) {
    const notice = state.notice;
    out.push(
      html`<p class="meet-banner notice" role="status">
        <span>${t(notice)}</span>
        <button @click=${() => ((noticeSeen = notice), redraw())}>${t('common.dismiss')}</button>
      </p>`,
    );
  }
  const recorders = Object.keys(room.recording).filter((id) => room.recording[id]);
  if (recorders.length) {
    const who = recorders.map((id) => (id === me() ? tr('ms', 'recYou') : tr('ms', 'recOther', { name: nameOf(id) })));
    out.push(html`<p class="meet-banner rec">${tr('ms', 'recBanner', { who: who.join(', ') })}</p>`);
  }
  const saved = state.recording ? null : state.recPath;
  if (saved && saved !== savedSeen) {
    out.push(
      html`<p class="meet-banner saved" role="status">
        <span>${tr('ms', 'recSaved', { path: saved })}</span>
        <button @click=${() => revealFile(saved).catch(toastErr())}>${t('file.reveal')}</button>
        <button @click=${() => ((savedSeen = saved), redraw())}>${t('common.dismiss')}</button>
      </p>`,
    );
  }
  if (state.askUnmute && state.muted) {
    out.push(
      html`<p class="meet-banner">
        ${tr('ms', 'askUnmute')}
        <button @click=${tryDevice('mic', () => meetings.toggleMute())}>${tr('ms', 'unmute')}</button>
        <button @click=${() => meetings.stayMuted()}>${tr('ms', 'stayMuted')}</button>
      </p>`,
    );
  }
  if (isHostish(room, me()) && room.lobby.length) {
    const names = room.lobby.map((one) => one.name).join(', ');
    out.push(
      html`<p class="meet-banner">
        ${tr('ms', 'waiting', { n: room.lobby.length, names })}
        <button @click=${() => room.lobby.forEach((one) => meetings.hostActions.admit(one.id))}>
          ${tr('ms', 'admitAll')}
        </button>
        <button @click=${() => ((panel = 'people'), redraw())}>${tr('ms', 'seeWho')}</button>
      </p>`,
    );
  }
  return out;
}

/** What the bar's "More" menu holds. @param {ReturnType<typeof meetings.state>} state */
function moreItems(state) {
  const open = (/** @type {string} */ which) => () => {
    panel = panel === which ? null : which;
    redraw();
  };
  /** @type {import('./barMenu.js').MenuItem[]} */
  const items = [
    {
      label: tr('ms', state.view === 'speaker' ? 'galleryView' : 'speakerView'),
      run: () => {
        page = 0;
        meetings.setView(state.view === 'speaker' ? 'gallery' : 'speaker');
      },
    },
    { label: tr('ms', 'polls'), run: open('polls'), on: panel === 'polls' },
  ];
  // A viewer of a livestream only watches.
  if (!state.room || !canSend(state.room, me())) return items;
  items.push({ label: tr('ms', boardShown ? 'closeBoard' : 'board'), run: toggleBoard, on: boardShown });
  if (presented) {
    const on = presenter.penOn();
    items.push({ label: tr('mk', on ? 'stopAnnotate' : 'annotate'), run: presenter.togglePen, on });
  }
  items.push({
    label: tr('ms', state.recording ? 'stopRecording' : 'record'),
    run: () => toggleRecording().catch((error) => toast(mediaErr(error))),
    on: state.recording,
  });
  return items;
}

/**
 * The security code, or the warning that someone's key changed or a link is not the one its owner announced.
 * @param {ReturnType<typeof meetings.state>} state
 */
function codeBadge(state) {
  const changed = Object.keys(state.peers).some((id) => contactOf(id)?.keyChanged);
  if (state.mitm || changed)
    return html`<p class="call-code warn" role="alert" title=${tr('ms', 'codeChangedWhy')}>
      ${icon('warning')}<span>${tr('ms', 'codeChanged')}</span>
    </p>`;
  return state.code
    ? html`<p class="call-code" title=${tr('ms', 'e2e')}>${icon('lock')}<span>${state.code}</span></p>`
    : nothing;
}

function toggleBoard() {
  boardShown = !boardShown;
  redraw();
}

/** Starting a share asks what to share; here the web view offers the whole screen only. */
function shareItems() {
  return [{ label: tr('ms', 'shareGo'), run: () => meetings.toggleShare().catch(shareErr) }];
}

/** A control's action, whose failure is told. */
const safe = (/** @type {() => Promise<unknown> | unknown} */ run) => () =>
  Promise.resolve(run()).catch((error) => toast(mediaErr(error)));

/** What only someone who may send has: the microphone, the camera, its background and the screen share. */
function senderControls(/** @type {ReturnType<typeof meetings.state>} */ state) {
  return html`${control(
      tr('ms', state.muted ? 'unmute' : 'mute'),
      state.muted ? 'micOff' : 'mic',
      tryDevice('mic', () => meetings.toggleMute()),
      state.muted ? 'on' : '',
    )}
    ${control(
      tr('ms', state.camOff ? 'camOn' : 'camOff'),
      state.camOff ? 'videoOff' : 'video',
      tryDevice(
        'cam',
        safe(() => meetings.toggleCam()),
      ),
      state.camOff ? 'on' : '',
    )}
    ${backgroundControl(state.bg, (choice) => meetings.setBackground(choice))}
    <span class="meet-share meet-menu-anchor" @keydown=${menuKeys}>
      ${menuView('share', shareItems(), tr('ms', 'shareWhat'))}
      ${control(
        tr('ms', state.sharing ? 'stopShare' : 'share'),
        'screen',
        state.sharing ? () => meetings.toggleShare().catch(shareErr) : () => toggleMenu('share'),
        state.sharing || menuOpen('share') ? 'on' : '',
      )}
    </span>`;
}

function meetScreen() {
  const state = meetings.state();
  if (!state.meetingId || !state.room) {
    boardShown = false;
    noticeSeen = null;
    return null;
  }
  const room = state.room;
  const chat = S.chats.find((one) => one.id === state.chatId);
  const count = headCount(room, me());
  const hostLine = room.host === me() ? tr('ms', 'youHost') : tr('ms', 'hostIs', { name: nameOf(room.host) });
  const webinar = room.mode === 'webinar';
  const toggle = (/** @type {string} */ which) => () => {
    panel = panel === which ? null : which;
    redraw();
  };
  const sub = state.sub ? tr('ms', 'room', { name: state.sub }) : '';
  const headLine = [
    tr('ms', 'here', { n: count }),
    room.locked ? tr('ms', 'locked') : '',
    state.full ? tr('ms', 'full') : '',
    ` · ${hostLine}`,
  ].join('');
  return html`<section class="meet-screen media-surface" role="dialog" tabindex="-1" aria-label=${tr('ms', 'meeting')}>
    <header class="meet-head">
      <div>
        <h2>${chat?.name ?? tr('ms', 'meeting')}${sub}</h2>
        <p class="muted">
          ${room.mode === 'webinar' ? html`<span class="pill">${tr('live', 'liveBadge')}</span> ` : nothing}${headLine}
        </p>
      </div>
      ${codeBadge(state)}
    </header>
    <div class="meet-banners">${banners()}</div>
    <ol class="meet-floating" aria-live="polite">
      ${floatingHearts(room.reactions, Date.now()).map(
        (one) => html`<li>${one.emoji} <span>${one.from === me() ? tr('ms', 'you') : nameOf(one.from)}</span></li>`,
      )}
    </ol>
    <div class="meet-body">
      ${boardShown ? whiteboard.view(isHostish(room, me()), toggleBoard) : stage()}
      ${panel ? html`<aside class="meet-panel">${meetPanel(panel, meetings, screenDeps.invite)}</aside>` : nothing}
    </div>
    <footer class="call-controls meet-controls">
      <span class="meet-clock">${clock(Date.now() - state.startedAt)}</span>
      ${canSend(room, me()) ? senderControls(state) : nothing}
      ${control(tr('ms', state.raised ? 'lowerHand' : 'raiseHand'), 'hand', () => meetings.toggleHand(), state.raised ? 'on' : '')}
      <span class="meet-react meet-menu-anchor" @keydown=${menuKeys}>
        ${
          menuOpen('react')
            ? html`<span class="meet-reactions" role="menu" data-menu="react" aria-label=${tr('ms', 'react')}>
                ${REACTIONS.map(
                  (emoji) =>
                    html`<button role="menuitem" @click=${() => (setMenu(null), meetings.react(emoji))}>
                      ${emoji}
                    </button>`,
                )}
              </span>`
            : nothing
        }
        ${control(tr('ms', 'react'), 'smile', () => toggleMenu('react'), menuOpen('react') ? 'on' : '')}
      </span>
      ${control(tr('ms', webinar ? 'stageViewers' : 'people'), 'group', toggle('people'), panel === 'people' ? 'on' : '')}
      ${control(tr('ms', webinar ? 'comments' : 'chat'), 'chat', toggle('chat'), panel === 'chat' ? 'on' : '')}
      <span class="meet-more meet-menu-anchor" @keydown=${menuKeys}>
        ${menuView('more', moreItems(state))}
        ${control(tr('ms', 'more'), 'more', () => toggleMenu('more'), menuOpen('more') ? 'on' : '')}
      </span>
      ${control(tr('ms', 'leave'), 'phoneOff', () => leaveMeeting(), 'danger')}
    </footer>
  </section>`;
}

async function leaveMeeting() {
  const state = meetings.state();
  if (state.host !== me()) return meetings.leave(false);
  sheet(
    html`<h2>${tr('ms', 'youHost')}</h2>
      <div class="actions column">
        <button @click=${() => (closeSheet(), meetings.leave(false))}>${tr('ms', 'leaveGoesOn')}</button>
        <button class="destructive" @click=${() => (closeSheet(), meetings.leave(true))}>${tr('ms', 'endAll')}</button>
      </div>`,
  );
  return undefined;
}

export function installMeetings() {
  onBody('meet', ({ conv, from, body }) => {
    const group = signalChat(conv, from, body, { groups: S.groups, contactChat });
    if (group) void meetings.onSignal(group, from, from === me(), body);
  });
  afterDraw.on(whiteboard.paint);
  afterDraw.on(afterStageDrawn);
  closeMenusOutside();
  for (const kind of ['pointermove', 'pointerdown', 'keydown'])
    document.addEventListener(kind, wake, { passive: true });
  slots.overlays.add(meetScreen, 30);
  slots.inCall.add(() => meetings.state().meetingId !== null);
  slots.shutdown.add(() => (meetings.state().meetingId ? meetings.shutdown() : null));
}
