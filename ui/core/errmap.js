// Turns any failure into a calm text. The engine's and the web view's own words never reach the screen.

/** @typedef {'generic' | 'media' | 'share' | 'record' | 'voice'} ErrorKind */

const KINDS = ['generic', 'media', 'share', 'record', 'voice'];
const DEVICE_ERROR = /NotAllowed|NotFound|NotReadable|Overconstrained|Security/;
/** How the shell refuses a file that was moved or deleted since it was saved. */
const FILE_GONE = 'the file is no longer there';

/** An error whose message is written for people. @param {string} message @param {object} [fields] */
export const userError = (message, fields = {}) => Object.assign(new Error(message), fields, { user: true });

/** The raw text of a failure, to look for code words in. @param {any} error @returns {string} */
export const errorText = (error) => String(error?.message ?? error);

/** Whether the shell refused a file that was moved or deleted since it was saved. @param {any} error */
export const isFileGone = (error) => errorText(error).includes(FILE_GONE);

/**
 * The text to show; "" when the user only cancelled.
 * @param {any} error
 * @param {ErrorKind} kind
 * @param {(key: string) => string} translate
 * @returns {string}
 */
export function friendly(error, kind, translate) {
  if (error?.user && error.message) return error.message;
  if (isFileGone(error)) return translate('uxerr.fileGone');
  const name = String(error?.name ?? '');
  if (name === 'AbortError' || (kind === 'share' && name === 'NotAllowedError' && !error.denied)) return '';
  if (kind === 'generic' && DEVICE_ERROR.test(name)) return translate('uxerr.media');
  return translate(`uxerr.${KINDS.includes(kind) ? kind : 'generic'}`);
}
