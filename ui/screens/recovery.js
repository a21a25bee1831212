// The Recovery Key: showing it (the shell asks the computer's owner first), chat backups locked with it, and
// restoring an account or a backup from its words. The page never holds the key itself, only its words.

import { html, nothing } from 'lit-html';
import { invoke, listen, req, saveBytes } from '../core/bridge.js';
import { copyForAWhile } from '../core/clipboard.js';
import { errorText } from '../core/errmap.js';
import { fe } from '../core/errors.js';
import { appEntered, attempt } from '../core/events.js';
import { currentLocale, t, tr } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { qrImage } from '../core/qr.js';
import { setMeta } from '../core/meta.js';
import { closeSheet, sheet } from '../core/sheets.js';
import { slots } from '../core/slots.js';
import { S, refreshInfo } from '../core/state.js';
import { toast } from '../core/toast.js';
import { fieldOf, redraw } from '../core/view.js';
import { numberedWords, recoveryProblem, waitSeconds, WORD_COUNT, wordsFrom } from '../shared/recovery.js';
import { enterApp } from './enter.js';
import { createBackup } from './settings.js';

const CLIPBOARD_CLEAR_MS = 60_000;
const RESTART_AFTER_MS = 1500;
const OFFER_AFTER_MS = 300;

/** @param {unknown} error @param {'key' | 'backup'} use */
function problemText(error, use) {
  const text = errorText(error);
  const key = recoveryProblem(text, use);
  if (!key) return fe(error);
  return tr('recov', key, key === 'wait' ? { s: waitSeconds(text, Date.now()) } : {});
}

/** @param {string[]} words */
const wordColumns = (words) =>
  html`<ol class="key-words">
    ${words.map((word, at) => html`<li value=${at + 1}><span class="muted">${at + 1}.</span> <b>${word}</b></li>`)}
  </ol>`;

/** The shell's asks for the words, counted, and the latest of them that was answered with the words. */
let asks = 0;
let lastShown = 0;

/**
 * The words in a language, once the computer's owner has confirmed; null after a refusal, which is told. The owner
 * may ask again while a wrong password is still being checked: a refusal that settles after a later ask showed the
 * words is no news, and says "overtaken" only.
 * @param {string} lang
 * @returns {Promise<{words: string[], qr: string} | null | 'overtaken'>}
 */
export async function askWords(lang) {
  const number = ++asks;
  try {
    const answer = await invoke('recovery_show', { lang });
    lastShown = Math.max(lastShown, number);
    return { words: Array.isArray(answer?.words) ? answer.words.map(String) : [], qr: String(answer?.qr ?? '') };
  } catch (error) {
    if (lastShown > number) return 'overtaken';
    toast(problemText(error, 'key'));
    return null;
  }
}

/** Opens the Recovery Key sheet; false when the shell would not give the words. */
export async function openRecoveryKey() {
  let lang = currentLocale().startsWith('id') ? 'id' : 'en';
  /** @type {{words: string[], qr: string} | null} */
  let shown = null;
  let showQr = false;
  let saved = false;

  /** While the owner is asked for the words in the other language. */
  let switching = false;

  const first = await askWords(lang);
  // A later ask has opened the sheet already.
  if (first === 'overtaken') return true;
  if (!first) return false;
  shown = first;

  async function otherLanguage() {
    if (switching) return;
    const other = lang === 'id' ? 'en' : 'id';
    switching = true;
    redraw();
    const answer = await askWords(other);
    if (answer && answer !== 'overtaken') {
      shown = answer;
      lang = other;
    }
    switching = false;
    redraw();
  }

  const copy = () => copyForAWhile((shown?.words ?? []).join(' '), tr('recov', 'copied'), CLIPBOARD_CLEAR_MS);

  async function save() {
    const body = `${tr('recov', 'fileBody')}\n\n${numberedWords(shown?.words ?? [])}\n`;
    await saveBytes(`${tr('recov', 'fileName')}.txt`, new TextEncoder().encode(body)).catch((error) =>
      toast(fe(error)),
    );
  }

  async function confirmSaved() {
    await setMeta('profile.backedUp', String(Date.now()));
    await setMeta('profile.keyPending', '');
    toast(tr('recov', 'checkOk'));
    // Only this card: another may have opened while the flags were written.
    card.close();
  }

  const card = sheet(
    () =>
      html`<h2>${tr('recov', 'keyRow')}</h2>
        <p class="muted">${tr('recov', 'keyNote')}</p>
        ${wordColumns(shown?.words ?? [])}
        <p class="warning">${icon('warning')}${tr('recov', 'warn')}</p>
        ${showQr && shown?.qr ? qrImage(shown.qr) : nothing}
        <div class="actions key-tools">
          <button @click=${copy}>${icon('copy')}${tr('recov', 'copy')}</button>
          <button @click=${save}>${icon('download')}${tr('recov', 'save')}</button>
          <button aria-pressed=${showQr} @click=${() => ((showQr = !showQr), redraw())}>
            ${icon('qr')}${tr('recov', 'qr')}
          </button>
          <button ?disabled=${switching} @click=${otherLanguage}>
            ${tr('recov', lang === 'id' ? 'showEn' : 'showId')}
          </button>
        </div>
        <p class="muted">${tr('recov', 'oneKey')}</p>
        <label class="check"
          ><input
            type="checkbox"
            .checked=${saved}
            @change=${(/** @type {Event} */ e) => ((saved = fieldOf(e).checked), redraw())}
          />
          ${tr('recov', 'savedCheck')}</label
        >
        <div class="actions">
          <button data-close>${tr('recov', 'later')}</button>
          <button class="primary" ?disabled=${!saved} @click=${confirmSaved}>${tr('recov', 'saved')}</button>
        </div>`,
    () => {
      shown = null;
      attempt(() => invoke('recovery_hide'));
    },
  );
  return true;
}

/**
 * A field for the 24 words, with their count; `onWords` hears every change.
 * @param {string[]} words @param {(words: string[]) => void} onWords
 */
const wordsField = (words, onWords) =>
  html`<label class="field"
      >${tr('recov', 'wordsLabel')}<textarea
        class="words"
        rows="4"
        autocomplete="off"
        spellcheck="false"
        @input=${(/** @type {Event} */ e) => onWords(wordsFrom(fieldOf(e).value))}
      ></textarea>
    </label>
    <p class="hint" role="status">${tr('recov', 'count', { n: words.length })}</p>`;

/** Chat backup: make one, or restore one with the Recovery Key. */
export function openBackup() {
  /** @type {string[]} */
  let words = [];
  let busy = false;
  let problem = '';
  const canBackUp = Boolean(S.info?.holdsRoot);

  async function make() {
    busy = true;
    redraw();
    await createBackup().catch((error) => toast(problemText(error, 'backup')));
    busy = false;
    redraw();
  }

  async function restore() {
    const [path] = (await invoke('pick_files').catch(() => [])) ?? [];
    if (!path) return;
    busy = true;
    problem = '';
    redraw();
    try {
      const staged = await req('backup.stage', { path, recoveryKey: words.join(' ') });
      toast(tr('recov', 'staged', { chats: staged.chats ?? 0, messages: staged.messages ?? 0 }));
      setTimeout(() => location.reload(), RESTART_AFTER_MS);
    } catch (error) {
      problem = problemText(error, 'backup');
    } finally {
      busy = false;
      redraw();
    }
  }

  sheet(
    () =>
      html`<h2>${tr('recov', 'bkTitle')}</h2>
        <p class="muted">${tr('recov', 'bkIntro')}</p>
        ${
          canBackUp
            ? html`<button class="primary block" ?disabled=${busy} @click=${make}>
                ${icon('download')}${tr('recov', 'bkCreate')}
              </button>`
            : html`<p class="muted">${tr('recov', 'noRoot')}</p>`
        }
        <h3>${tr('recov', 'bkRestore')}</h3>
        <p class="muted">${tr('recov', 'bkRestoreSub')}</p>
        ${wordsField(words, (next) => ((words = next), redraw()))}
        <p class="problem" role="alert">${problem || nothing}</p>
        <div class="actions">
          <button data-close>${t('common.close')}</button>
          <button class="primary" data-restore-file ?disabled=${busy || words.length !== WORD_COUNT} @click=${restore}>
            ${tr('recov', 'bkFromFile')}
          </button>
        </div>`,
  );
}

/** The welcome screen's way back into an account: its Recovery Key and a name. */
export function openRestoreAccount() {
  /** @type {string[]} */
  let words = [];
  let name = '';
  let busy = false;
  let problem = '';

  async function restore() {
    busy = true;
    problem = '';
    redraw();
    try {
      await invoke('recovery_restore', { words: words.join(' '), name });
      await setMeta('profile.created', String(Date.now()));
      await setMeta('profile.backedUp', '1');
      await refreshInfo();
      closeSheet();
      await enterApp();
    } catch (error) {
      problem = problemText(error, 'key');
      busy = false;
      redraw();
    }
  }

  sheet(
    () =>
      html`<h2>${tr('recov', 'restoreTitle')}</h2>
        <p class="muted">${tr('recov', 'restoreBody')}</p>
        <p class="muted">${tr('recov', 'restoreBrings')}</p>
        ${wordsField(words, (next) => ((words = next), redraw()))}
        <label class="field"
          >${t('name.title')}<input
            name="name"
            maxlength="60"
            autocomplete="off"
            @input=${(/** @type {Event} */ e) => ((name = fieldOf(e).value.trim()), redraw())}
        /></label>
        <p class="problem" role="alert">${problem || nothing}</p>
        <div class="actions">
          <button data-close>${t('common.cancel')}</button>
          <button
            class="primary"
            data-restore
            ?disabled=${busy || words.length !== WORD_COUNT || !name}
            @click=${restore}
          >
            ${tr('recov', 'restore')}
          </button>
        </div>`,
    () => (words = []),
  );
}

/** After an account was made here, the key is offered once, until it is saved. */
async function offerKey() {
  if (!S.meta['profile.keyPending'] || S.meta['profile.backedUp']) return;
  if (!S.info?.holdsRoot) {
    await setMeta('profile.keyPending', '');
    return;
  }
  await new Promise((resolve) => setTimeout(resolve, OFFER_AFTER_MS));
  if (await openRecoveryKey()) return;
  sheet(
    html`<h2>${tr('recov', 'keyRow')}</h2>
      <p class="muted">${tr('recov', 'introPc')}</p>
      <p class="hint">${tr('recov', 'laterHint')}</p>
      <div class="actions">
        <button data-close>${tr('recov', 'later')}</button>
        <button class="primary" data-close @click=${() => openRecoveryKey()}>${tr('recov', 'show')}</button>
      </div>`,
  );
}

export function installRecovery() {
  slots.welcomeButtons.add(
    () =>
      html`<button class="quiet" @click=${openRestoreAccount}>${icon('lock')}${tr('recov', 'restoreTitle')}</button>`,
  );
  appEntered.on(() => attempt(offerKey));
  // The login check waits a few seconds before it refuses a wrong password.
  listen('owner-checking', () => toast(tr('recov', 'checking')));
}
