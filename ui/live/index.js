// Where the chat client meets livestreams: "Live" in "New", "tavrin-live:" links, and the engine's events.

import { req } from '../core/bridge.js';
import { copyText } from '../core/clipboard.js';
import { onEngine } from '../core/events.js';
import { tr } from '../core/i18n.js';
import { pref, prefOn } from '../core/prefs.js';
import { qrImage } from '../core/qr.js';
import { hooks, slots } from '../core/slots.js';
import { myName } from '../core/state.js';
import { toast } from '../core/toast.js';
import { installBuffer } from './buffer.js';
import { LIVE_PREFIX, splitLiveLink } from './glue.js';
import { createLiveScreen } from './screen.js';

/** @type {any} */
let glue = null;

/** Engine requests whose failures keep the engine's code word ("ENGINE" when it has none). */
async function request(/** @type {string} */ method, /** @type {object} */ params = {}) {
  try {
    return await req(method, params);
  } catch (failure) {
    const error = /** @type {any} */ (failure);
    const [, code, message] = /^([A-Z][A-Z_]+):\s?(.*)$/s.exec(String(error?.message ?? '')) ?? [];
    throw Object.assign(new Error(message ?? String(error?.message ?? error)), { code: code ?? 'ENGINE' });
  }
}

/**
 * The audience sizes at which a stream of mine sends joiners beyond its core to the edge tier, and at which I take
 * the swarm rather than the edge tier, when set lower than the usual ones (for trying the tiers with few people).
 */
function limits() {
  const [overflowAt, swarmAbove] = ['liveOverflowAt', 'liveSwarmAbove'].map((key) => Number.parseInt(pref(key), 10));
  return {
    ...(overflowAt >= 2 ? { overflowAt } : {}),
    ...(swarmAbove >= 0 ? { swarmAbove } : {}),
  };
}

/** The session module and the media tap, loaded on first use; a page without the tap still runs comments. */
async function load() {
  installBuffer();
  const [session, edge, tapModule] = await Promise.all([
    import('./glue.js'),
    import('./nativeEdge.js'),
    import(/* @vite-ignore */ new URL('live/tap.js', document.baseURI).href).catch(() => null),
  ]);
  const tap = tapModule ? { mediaTap: tapModule.mediaTap, swarm: tapModule.swarm } : null;
  glue ??= session.createLiveGlue({ request, tap, Edge: edge.NativeEdge, ...limits() });
  return { glue, tap: tapModule?.tap ?? null };
}

/** Hands an engine event to the session once it is loaded. @param {any} event */
export function onLiveEngineEvent(event) {
  if (!glue) return;
  if (event.type === 'meet') glue.onMeetFrame(event);
  else if (event.type === 'edge') glue.onEdgeEvent(event);
  else if (event.type === 'guestSession') glue.emit('guestSession', event);
}

/** @type {ReturnType<typeof createLiveScreen> | null} */
let screen = null;
/** @type {HTMLElement | null} */
let container = null;

function open() {
  if (!container) {
    container = document.createElement('div');
    container.id = 'live';
    document.body.append(container);
  }
  const shown = container;
  shown.hidden = false;
  screen ??= createLiveScreen({
    el: shown,
    req: request,
    toast,
    qr: (text) => qrImage(text),
    myName: () => myName() || 'Tavrin',
    relayOff: () => !prefOn('relayStreams'),
    onClose: () => {
      shown.hidden = true;
      document.documentElement.classList.remove('in-live');
    },
    card: (link) => hooks.openInviteCard?.({ kind: 'live', link }),
    md: navigator.mediaDevices,
    tr: (key, variables) => tr('live', key, variables),
    load,
    copy: (text, confirmation) => copyText(text, confirmation),
  });
  document.documentElement.classList.add('in-live');
  return screen;
}

/** Opens the host's pre-live screen. Called inside the click, so the camera prompt belongs to it. */
function goLive() {
  if (screen?.active()) {
    toast(tr('live', 'alreadyOpen'));
    return;
  }
  open().start({ host: true });
}

/** @param {string} url */
function watch(url) {
  const { invite } = splitLiveLink(url.trim());
  if (!invite) {
    toast(tr('live', 'incomplete'));
    return;
  }
  if (screen?.active()) screen.close();
  open().start({ host: false, invite: url.trim().slice(LIVE_PREFIX.length) });
}

export function installLive() {
  slots.newActions.add(() => ({ icon: 'video', label: tr('live', 'newLive'), quick: true, run: goLive }), 65);
  slots.links.add((url) => url.trim().startsWith(LIVE_PREFIX) && (() => watch(url)));
  for (const type of ['meet', 'edge', 'guestSession']) onEngine(type, onLiveEngineEvent);
  slots.inCall.add(() => Boolean(screen?.active()));
  slots.shutdown.add(() => (screen?.active() ? Promise.resolve(screen.close()) : null));
  addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !screen?.active()) return;
    const state = screen.state();
    if (state.modal) {
      state.modal = null;
      screen.render();
    }
  });
}
