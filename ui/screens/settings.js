// The Settings sheet, so far its account section: removing the account from this computer, and the backup
// that can be made first. The shell asks once more,
// and only it clears the web view's storage, once the account is gone: a "Cancel" there must change nothing.

import { html, nothing } from 'lit-html';
import { removalWarning } from '../shared/account.js';
import { formatSize } from '../shared/preview.js';
import { invoke, req } from '../core/bridge.js';
import { fe, toastErr } from '../core/errors.js';
import { t } from '../core/i18n.js';
import { iconButton } from '../core/icons.js';
import { setMeta } from '../core/meta.js';
import { closeSheet, confirmBox, sheet } from '../core/sheets.js';
import { hooks, slots } from '../core/slots.js';
import { S } from '../core/state.js';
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

export function openSettings() {
  sheet(
    () =>
      html`<h2>${t('settings.title')}</h2>
        ${slots.settingsSections.all()}
        <h3>${t('settings.account')}</h3>
        <button class="menu-item danger" @click=${() => removeAccount().catch(toastErr())}>
          ${t('settings.remove')}
        </button>`,
  );
}

export function installSettings() {
  hooks.openSettings = openSettings;
  slots.sideButtons.add(() => iconButton('settings', t('settings.title'), openSettings));
}
