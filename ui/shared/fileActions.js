// What a file message offers. That depends on who holds the bytes, never on whether the message counts as ours.

import { previewKind } from './preview.js';

const AUTO_IMAGE_MAX_BYTES = 8 * 1024 * 1024;
const AUTO_VOICE_MAX_BYTES = 64 * 1024 * 1024;
const PROGRAM =
  /\.(?:exe|msi|bat|cmd|ps1|vbs|js|jar|scr|com|app|pkg|dmg|command|sh|apk|xapk|apks|lnk|desktop|appimage|run|deb|rpm)$/i;

/** @param {string | undefined} author @param {string | undefined} me */
export const fromThisDevice = (author, me) => Boolean(author) && author === me;

/**
 * "none" when this device sent the file and its copy is gone: there is nobody to ask for it.
 * @param {{local: boolean, busy: boolean, author?: string, me?: string}} file
 */
export function fileAction({ local, busy, author, me }) {
  if (local) return 'open';
  if (busy) return 'busy';
  return fromThisDevice(author, me) ? 'none' : 'download';
}

/** @param {string} name @param {string} author @param {string | undefined} me */
export const isRisky = (name, author, me) => PROGRAM.test(name) && !fromThisDevice(author, me);

/** Whether a file is fetched without being asked for. @param {import('./bodies.js').SharedFile} file */
export function downloadsItself({ name, mime, size, voice }) {
  if (size <= 0 || PROGRAM.test(name)) return false;
  return voice ? size <= AUTO_VOICE_MAX_BYTES : previewKind(name, mime) === 'image' && size <= AUTO_IMAGE_MAX_BYTES;
}
