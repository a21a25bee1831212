// The Settings sheet: the name, the look, privacy switches, notifications, wallpapers, chat backups, the
// connection, and removing the account from this computer, with the backup that can be made first. The shell asks once more,
// and only it clears the web view's storage, once the account is gone: a "Cancel" there must change nothing.

import { html, nothing } from 'lit-html';
import { live } from 'lit-html/directives/live.js';
import { refreshNet } from '../core/chats.js';
import { errorText } from '../core/errmap.js';
import { attempt } from '../core/events.js';
import { icon } from '../core/icons.js';
import { pref, prefOn, setPref } from '../core/prefs.js';
import { sendToEach } from '../core/send.js';
import { applyTheme } from '../core/theme.js';
import { fieldOf, redraw } from '../core/view.js';
import { openBackup, openRecoveryKey } from './recovery.js';
import { blockedContacts, openBlocked } from '../chat/blocking.js';
import { devicesView } from './devices.js';
import { openRequests } from './requests.js';
import { openStarred } from '../chat/stars.js';
import { requestRows, starredRows } from '../shared/lists.js';
import { removalWarning } from '../shared/account.js';
import { formatSize } from '../shared/preview.js';
import { invoke, req } from '../core/bridge.js';
import { fe, toastErr } from '../core/errors.js';
import { t, tr } from '../core/i18n.js';
import { iconButton } from '../core/icons.js';
import { setMeta } from '../core/meta.js';
import { closeSheet, confirmBox, sheet } from '../core/sheets.js';
import { hooks, slots } from '../core/slots.js';
import { S, acceptedContacts, myName, refreshInfo } from '../core/state.js';
import { toast } from '../core/toast.js';

/** Saves a backup locked with the account's Recovery Key where the user chooses. @returns {Promise<boolean>} */
export async function createBackup() {
  const day = new Date().toISOString().slice(0, 10);
  const path = await invoke('save_path', { name: `Tavrin backup ${day}.tvbak` });
  if (!path) return false;
  const { size } = await req('backup.export', { path });
  await setMeta('profile.backedUp', String(Date.now()));
  toast(t('backup.saved', { size: formatSize(Number(size) || 0) }));
  return true;
}

/** @param {boolean} canBackUp only a device that holds the account key can make one @returns {Promise<'cancel' | 'backup' | 'remove'>} */
function askWithoutBackup(canBackUp) {
  return new Promise((resolve) => {
    /** @param {'backup' | 'remove'} choice */
    const choose = (choice) => () => {
      resolve(choice);
      closeSheet();
    };
    sheet(
      html`<h2>${t('remove.noBackupTitle')}</h2>
        <div class="actions">
          <button data-close>${t('common.cancel')}</button>
          ${canBackUp ? html`<button @click=${choose('backup')}>${t('remove.makeBackup')}</button>` : nothing}
          <button class="destructive" @click=${choose('remove')}>${t('remove.anyway')}</button>
        </div>`,
      () => resolve('cancel'),
      'cdlg',
    );
  });
}

export async function removeAccount() {
  const devices = await req('devices').catch(() => []);
  const holdsRoot = Boolean(S.info?.holdsRoot);
  const warning = removalWarning({
    backedUp: Boolean(S.meta['profile.backedUp']),
    holdsRoot,
    linked: devices.some((/** @type {{this: boolean, revoked: boolean}} */ device) => !device.this && !device.revoked),
  });
  if (warning !== 'backedUp') {
    const choice = await askWithoutBackup(holdsRoot);
    if (choice === 'cancel') return;
    if (choice === 'backup') {
      await createBackup().catch(toastErr());
      return;
    }
  }
  const body = `${t(`remove.${warning}`)} ${t('remove.fresh')}`;
  if (!(await confirmBox(t('remove.title'), body, t('remove.confirm'), true))) return;
  try {
    await invoke('account_remove');
  } catch (error) {
    if (!(error instanceof Error && error.message === 'cancelled')) toast(fe(error));
  }
}

const WALLPAPERS = ['none', 'mist', 'sky', 'sand', 'mint', 'dots'];

/** @param {string} key @param {string} value */
function choose(key, value) {
  setPref(key, value);
  if (key === 'theme') applyTheme();
  redraw();
}

/**
 * A row of choices kept in local storage.
 * @param {string} label @param {string} key @param {[string, string][]} options value and label
 */
const segmented = (label, key, options) =>
  html`<div class="segmented" role="radiogroup" aria-label=${label} data-pref=${key}>
    ${options.map(
      ([value, text]) =>
        html`<button role="radio" aria-checked=${pref(key) === value} @click=${() => choose(key, value)}>
          ${text}
        </button>`,
    )}
  </div>`;

/** The wallpapers to choose from, kept under `key`: "wall" for every chat, "wall." and an id for one. @param {string} key */
export const wallpaperPicker = (key) =>
  segmented(
    t('settings.wallpaper'),
    key,
    WALLPAPERS.map((id) => [id, t(`wall.${id}`)]),
  );

/** A chat's own wallpaper wins over the default. @param {string} chatId */
export const wallpaperOf = (chatId) => {
  const own = pref(`wall.${chatId}`);
  return WALLPAPERS.includes(own) ? own : WALLPAPERS.includes(pref('wall')) ? pref('wall') : 'none';
};

/** @param {string} label @param {string} note @param {boolean} on @param {(on: boolean) => unknown} change */
const toggle = (label, note, on, change) =>
  html`<label class="switch-row">
    <span class="grow">${label}${note ? html`<span class="hint">${note}</span>` : nothing}</span>
    <input
      type="checkbox"
      role="switch"
      .checked=${live(on)}
      @change=${(/** @type {Event} */ e) => change(fieldOf(e).checked)}
    />
  </label>`;

/** Tells every contact whether this one shows online and last seen. @param {boolean} on */
async function setPresence(on) {
  choose('presence', on ? 'all' : 'none');
  const body = { t: 'priv', p: on ? 'all' : 'none' };
  await sendToEach(
    body,
    acceptedContacts().map((contact) => contact.chatId),
  );
}

/** Sends a new name; only a name that the engine took is called saved. @param {string} name */
export async function saveName(name) {
  const trimmed = name.trim();
  if (!trimmed || trimmed === myName()) return;
  try {
    await req('setName', { name: trimmed });
  } catch (error) {
    toastErr()(error);
    return;
  }
  await refreshInfo();
  toast(t('settings.nameSaved'));
}

/** Online among the contacts the chat list counts: not requests, not blocked, not revoked, not deleted, not own devices. */
export function contactsOnline() {
  const people = acceptedContacts();
  return { online: people.filter((contact) => contact.online).length, total: people.length };
}

/** A label, with the count after it when there is any. @param {string} label @param {number} count */
const counted = (label, count) => (count > 0 ? `${label} (${count})` : label);

export function openSettings() {
  /** @type {{on: boolean} | null} */
  let protect = null;
  /** @type {import('../shared/records.js').Device[] | null} */
  let devices = null;
  req('devices').then(
    (answer) => ((devices = Array.isArray(answer) ? answer : []), redraw()),
    () => ((devices = []), redraw()),
  );
  /** @type {boolean | null} */
  let autostart = null;
  let name = myName();
  /** A name field left empty shows the name that holds again. */
  const restoreBlankName = () => {
    if (name.trim()) return;
    name = myName();
    redraw();
  };
  req('protect.get').then(
    (answer) => ((protect = answer), redraw()),
    () => {},
  );
  invoke('autostart_get').then(
    (on) => ((autostart = Boolean(on)), redraw()),
    () => {},
  );
  attempt(refreshNet);

  /** @param {boolean} on */
  async function setProtect(on) {
    try {
      await req('protect.set', { on });
      protect = { on };
      toast(t(on ? 'settings.ipOn' : 'settings.ipOff'));
    } catch (error) {
      toastErr()(error);
    }
    redraw();
  }

  /** @param {boolean} on */
  async function setAutostart(on) {
    try {
      autostart = Boolean(await invoke('autostart_set', { on }));
    } catch (error) {
      toast(errorText(error));
    }
    redraw();
  }

  const notifyChoice = () => (!prefOn('notify') ? 'off' : prefOn('notifyPreview') ? 'show' : 'hide');
  /** @param {string} value */
  const setNotify = (value) => {
    setPref('notify', value === 'off' ? 'off' : 'on');
    setPref('notifyPreview', value === 'hide' ? 'off' : 'on');
    redraw();
  };
  const net = S.net ?? {};
  const { online, total } = contactsOnline();

  sheet(
    () =>
      html`<h2>${t('settings.title')}</h2>
        ${slots.settingsProfile.all()}
        <label class="field" @change=${restoreBlankName}
          >${t('settings.name')}<input
            maxlength="60"
            .value=${live(name)}
            @input=${(/** @type {Event} */ e) => (name = fieldOf(e).value)}
            @change=${() => saveName(name)}
        /></label>

        <h3>${t('settings.appearance')}</h3>
        ${segmented(t('settings.appearance'), 'theme', [
          ['system', t('settings.theme.system')],
          ['light', t('settings.theme.light')],
          ['dark', t('settings.theme.dark')],
        ])}
        ${slots.settingsSections.all()}

        <h3>${t('settings.privacy')}</h3>
        ${toggle(tr('micro', 'typingSetting'), '', prefOn('typing'), (on) => choose('typing', on ? 'on' : 'off'))}
        ${toggle(t('settings.presence'), t('settings.presenceSub'), pref('presence') !== 'none', (on) => attempt(() => setPresence(on)))}
        ${toggle(t('settings.receipts'), t('settings.receiptsSub'), prefOn('receipts'), (on) => choose('receipts', on ? 'on' : 'off'))}
        ${protect ? toggle(t('settings.ip'), t('settings.ipSub'), protect.on, setProtect) : nothing}
        ${toggle(t('settings.relay'), t('settings.relaySub'), prefOn('relayStreams'), (on) => choose('relayStreams', on ? 'on' : 'off'))}

        <h3>${t('settings.notifications')}</h3>
        <div class="segmented" role="radiogroup" aria-label=${t('settings.notifications')}>
          ${[
            ['show', t('settings.notify.show')],
            ['hide', t('settings.notify.hide')],
            ['off', t('settings.notify.off')],
          ].map(
            ([value, text]) =>
              html`<button role="radio" aria-checked=${notifyChoice() === value} @click=${() => setNotify(value)}>
                ${text}
              </button>`,
          )}
        </div>
        ${autostart === null ? nothing : toggle(t('settings.autostart'), '', autostart, setAutostart)}

        <h3>${t('settings.wallpaper')}</h3>
        ${segmented(
          t('settings.wallpaper'),
          'wall',
          WALLPAPERS.map((id) => [id, t(`wall.${id}`)]),
        )}

        <h3>${t('settings.chats')}</h3>
        <button class="menu-item" @click=${openBackup}>
          ${icon('archive')}<span class="grow">${t('settings.backup')}</span>
        </button>
        <button class="menu-item" @click=${() => openRecoveryKey()}>
          ${icon('lock')}<span class="grow">${tr('recov', 'keyRow')}</span>
        </button>
        <button class="menu-item" data-row="blocked" @click=${openBlocked}>
          ${icon('block')}<span class="grow">${t('block.list')} (${blockedContacts().length})</span>
        </button>
        <button class="menu-item" data-row="starred" @click=${openStarred}>
          ${icon('star')}<span class="grow"
            >${counted(tr('ux', 'starredTitle'), starredRows(S.meta, S.chats).length)}</span
          >
        </button>
        <button class="menu-item" data-row="requests" @click=${openRequests}>
          ${icon('personAdd')}<span class="grow"
            >${counted(tr('ux', 'requestsTitle'), requestRows(S.chats).length)}</span
          >
        </button>

        <h3>${t('settings.devices')}</h3>
        ${devices === null ? html`<p class="muted">${t('common.loading')}</p>` : devicesView(devices)}

        <h3>${t('settings.connection')}</h3>
        <dl class="facts">
          <dt>${t('settings.status')}</dt>
          <dd>${net.diag ?? t('settings.unknown')}</dd>
          <dt>${t('settings.online')}</dt>
          <dd>${online} ${t('settings.of')} ${total}</dd>
          <dt>${t('settings.natType')}</dt>
          <dd>${net.natType ?? t('settings.unknown')}</dd>
          <dt>${t('settings.helping')}</dt>
          <dd>${t('settings.helpingOn')}</dd>
        </dl>

        <h3>${t('settings.account')}</h3>
        <button class="menu-item danger" @click=${() => removeAccount().catch(toastErr())}>
          ${t('settings.remove')}
        </button>`,
    undefined,
    'wide',
  );
}

export function installSettings() {
  hooks.openSettings = openSettings;
  hooks.wallpaperOf = wallpaperOf;
  /** @param {string} chatId */
  const chatWallpaper = (chatId) =>
    html`<h3>${t('settings.chatWallpaper')}</h3>
      ${wallpaperPicker(`wall.${chatId}`)}`;
  slots.groupInfo.add((chat) => chatWallpaper(chat.id), 90);
  slots.contactSections.add((contact) => contact.chatId && chatWallpaper(contact.chatId), 90);
  slots.sideButtons.add(() => iconButton('settings', t('settings.title'), openSettings));
}
