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

/** The operating system's words for a disk that would not take a file, in any of its languages, to a text of ours. */
/** @type {[RegExp, string][]} */
const WRITE_FAILURES = [
  [/no space|not enough space|disk is full|quota/i, 'file.why.full'],
  [/permission|access is denied|read-only|write.protected|not permitted/i, 'file.why.denied'],
  [/too large|exceeds the limit/i, 'file.why.tooLarge'],
];

/** The key of the text that says why a file could not be written. @param {string} reason as the system gave it */
export const writeFailure = (reason) =>
  WRITE_FAILURES.find(([pattern]) => pattern.test(reason))?.[1] ?? 'file.why.other';
