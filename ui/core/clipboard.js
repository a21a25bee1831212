import { toastErr } from './errors.js';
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
