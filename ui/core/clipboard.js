import { invoke } from './bridge.js';
import { toastErr } from './errors.js';
import { attempt } from './events.js';
import { t } from './i18n.js';
import { toast } from './toast.js';

/** Copies a text and says so. @param {string} text @param {string} [confirmation] */
export function copyText(text, confirmation = t('common.copied')) {
  return navigator.clipboard.writeText(text).then(
    () => toast(confirmation),
    // A refused clipboard has the same error name as a refused microphone, whose text would mislead.
    (error) => toastErr()(String(error)),
  );
}

/**
 * Copies a secret for a while: afterwards the shell empties the clipboard, unless something else was copied since.
 * The page itself may not read the clipboard back.
 * @param {string} text @param {string} confirmation @param {number} keepMs
 */
export function copyForAWhile(text, confirmation, keepMs) {
  return navigator.clipboard.writeText(text).then(
    () => {
      toast(confirmation);
      setTimeout(() => attempt(() => invoke('clipboard_clear', { text })), keepMs);
    },
    (error) => toastErr()(String(error)),
  );
}
