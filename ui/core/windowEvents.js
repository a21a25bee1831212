// What the desktop asks of the page: opening a link, and closing the window.

import { invoke, listen, startLinks } from './bridge.js';
import { appEntered, attempt } from './events.js';
import { t } from './i18n.js';
import { confirmBox } from './sheets.js';
import { slots } from './slots.js';
import { withTimeLimit } from './timing.js';
import { toast } from './toast.js';

const EARLY_LINKS_MAX = 4;
const LIVE_PREFIX = 'tavrin-live:';
const SHUTDOWN_LIMIT_MS = 15_000;

/** Links that came before the chat screen; null once it is up. @type {string[] | null} */
let pendingLinks = [];

/** @param {string} url */
async function openDeepLink(url) {
  const open = slots.links.first(url, false);
  if (!open) toast(t('link.unknown'));
  // Watching shows the user's name to the host, so a link from outside asks first.
  else if (
    !url.trim().startsWith(LIVE_PREFIX) ||
    (await confirmBox(t('live.ask.title'), t('live.ask.body'), t('live.ask.confirm')))
  )
    await attempt(open);
}

async function replayDeepLinks() {
  const early = pendingLinks ?? [];
  pendingLinks = null;
  // One after another: each asks a question, and a second sheet would dismiss the first.
  for (const url of new Set([...(await startLinks().catch(() => [])), ...early])) await openDeepLink(url);
}

/** @param {string} url */
function onDeepLink(url) {
  if (!url) return;
  if (!pendingLinks) openDeepLink(url);
  else if (pendingLinks.length < EARLY_LINKS_MAX) pendingLinks.push(url);
}

/** @param {boolean} quit the program ends, rather than only its window */
async function onCloseRequested(quit) {
  if (!quit && slots.inCall.first() && !(await confirmBox(t('close.title'), t('close.body'), t('close.confirm'))))
    return;
  await attempt(() =>
    withTimeLimit(Promise.allSettled(slots.shutdown.all()), SHUTDOWN_LIMIT_MS, 'calls did not end in time'),
  );
  await invoke('app_close', { quit });
}

/** A click on a security-code lock hides the codes, or shows them again. @param {MouseEvent} event */
function onCodeClick(event) {
  const target = /** @type {Element | null} */ (event.target);
  if (target?.closest?.('.call-code:not(.warn)')) document.body.classList.toggle('codes-hidden');
}

export function installWindowEvents() {
  document.addEventListener('click', onCodeClick);
  listen('deep-link', onDeepLink);
  listen('close-requested', onCloseRequested);
  appEntered.on(replayDeepLinks);
}
