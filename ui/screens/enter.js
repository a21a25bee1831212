// Bringing up the chat screen, once there is a profile.

import { chatScreen } from '../chat/screen.js';
import { refreshChats, refreshNet } from '../core/chats.js';
import { toastErr } from '../core/errors.js';
import { appEntered } from '../core/events.js';
import { t } from '../core/i18n.js';
import { setMeta } from '../core/meta.js';
import { closeSheet } from '../core/sheets.js';
import { S } from '../core/state.js';
import { toast } from '../core/toast.js';
import { redrawNow, showScreen } from '../core/view.js';

const NET_REFRESH_MS = 5000;

/** @type {Promise<void> | undefined} */
let entering;
/** @type {Promise<void> | undefined} */
let enteringLinked;

async function enter() {
  showScreen('chat-screen', chatScreen);
  refreshNet();
  setInterval(refreshNet, NET_REFRESH_MS);
  await refreshChats().catch(toastErr());
  S.entered = true;
  redrawNow();
  appEntered.emit();
}

async function enterAsLinked() {
  await setMeta('profile.created', String(Date.now()));
  await setMeta('profile.backedUp', '1');
  closeSheet();
  await enterApp();
  toast(t('link.done'));
}

/** Happens once, however often it is called. */
export const enterApp = () => (entering ??= enter());

/** For a computer that has just become a device of a phone's account. Happens once. */
export const enterLinked = () => (enteringLinked ??= enterAsLinked());
