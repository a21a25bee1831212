// Which viewer a file gets, and the limits that keep a stranger's file harmless.

/** @typedef {'image' | 'video' | 'audio' | 'pdf' | 'text' | 'office' | 'other'} PreviewKind */

export const IMAGE_MAX_BYTES = 40 * 1024 * 1024;
export const TEXT_MAX_BYTES = 256 * 1024;
export const TEXT_MAX_LINES = 5000;
const IMAGE_MAX_PIXELS = 100_000_000;
const BINARY_PROBE_BYTES = 8192;
const UNKNOWN_TYPE = 'application/octet-stream';
const OFFICE_XML = 'application/vnd.openxmlformats-officedocument';

const TYPES = new Map(
  Object.entries({
    pdf: 'application/pdf',
    png: 'image/png',
    jpg: 'image/jpeg',
    jpeg: 'image/jpeg',
    gif: 'image/gif',
    webp: 'image/webp',
    heic: 'image/heic',
    heif: 'image/heif',
    mp4: 'video/mp4',
    m4v: 'video/mp4',
    mov: 'video/quicktime',
    webm: 'video/webm',
    m4a: 'audio/mp4',
    aac: 'audio/aac',
    mp3: 'audio/mpeg',
    ogg: 'audio/ogg',
    opus: 'audio/ogg',
    wav: 'audio/wav',
    txt: 'text/plain',
    csv: 'text/csv',
    zip: 'application/zip',
    doc: 'application/msword',
    docx: `${OFFICE_XML}.wordprocessingml.document`,
    xls: 'application/vnd.ms-excel',
    xlsx: `${OFFICE_XML}.spreadsheetml.sheet`,
    ppt: 'application/vnd.ms-powerpoint',
    pptx: `${OFFICE_XML}.presentationml.presentation`,
  }),
);

/** @param {string} words */
const setOf = (words) => new Set(words.split(/\s+/));
const TEXT_EXTENSIONS = setOf(`txt md markdown log csv tsv json xml yaml yml toml ini conf cfg html htm svg css js mjs
  ts tsx jsx py rb go rs java kt swift c h cpp hpp cs php sh bat ps1 sql srt vtt ics vcf gradle properties env lua
  dart r`);
const PLAIN_EXTENSIONS = setOf('txt md markdown log srt vtt');
const MARKUP_EXTENSIONS = setOf('html htm svg xml');
const OFFICE_EXTENSIONS = setOf('doc docx xls xlsx ppt pptx odt ods odp rtf pages numbers key');
const IMAGE_TYPES = setOf('image/png image/jpeg image/gif image/webp image/heic image/heif image/bmp');

/** @param {string} name */
export const extensionOf = (name) => (name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '');

/** The declared type when it is a usable one, else the type of the extension. @param {string} name */
export function mimeOf(name, given = '') {
  const declared = given.trim().toLowerCase();
  if (declared !== UNKNOWN_TYPE && /^[a-z]+\/[a-z\d.+-]+$/.test(declared)) return declared;
  return TYPES.get(extensionOf(name)) ?? UNKNOWN_TYPE;
}

/** @param {string} name @param {string} [mime] @returns {PreviewKind} */
export function previewKind(name, mime) {
  if (TEXT_EXTENSIONS.has(extensionOf(name))) return 'text';
  if (OFFICE_EXTENSIONS.has(extensionOf(name))) return 'office';
  const type = mimeOf(name, mime);
  if (type === 'application/pdf') return 'pdf';
  if (IMAGE_TYPES.has(type)) return 'image';
  if (type.startsWith('video/')) return 'video';
  if (type.startsWith('audio/')) return 'audio';
  if (/^(?:text\/|application\/(?:json|xml)$)/.test(type)) return 'text';
  return /officedocument|^application\/(?:msword$|vnd\.ms-|vnd\.oasis)/.test(type) ? 'office' : 'other';
}

/** @param {string} name */
export function textFlavour(name) {
  const extension = extensionOf(name);
  if (extension === 'json') return 'json';
  if (extension === 'csv' || extension === 'tsv') return 'csv';
  return PLAIN_EXTENSIONS.has(extension) ? 'plain' : 'code';
}

/** Whether a browser would have run or drawn this file. @param {string} name */
export const isMarkup = (name) => MARKUP_EXTENSIONS.has(extensionOf(name));

/** @param {number} size */
export const imageAllowed = (size, width = 0, height = 0) =>
  size > 0 && size <= IMAGE_MAX_BYTES && width * height <= IMAGE_MAX_PIXELS;

/** @param {Uint8Array} bytes */
export const looksBinary = (bytes) => bytes.subarray(0, BINARY_PROBE_BYTES).includes(0);

/** The sender's word that a file is a PDF is not enough to put it into a frame. @param {Uint8Array} bytes */
export const hasPdfSignature = (bytes) => String.fromCharCode(...bytes.subarray(0, 5)) === '%PDF-';

// eslint-disable-next-line no-control-regex
const CONTROLS = /[\0-\x08\v\f\x0e-\x1f\x7f-\x9f\u200b-\u200f\u202a-\u202e\u2060-\u2069\ufeff]/g;

/** Drops control, invisible and direction characters; tabs and line ends stay. @param {string} text */
export const withoutControls = (text) => text.replace(CONTROLS, '');

/** @param {string | Uint8Array} input */
export function sanitizeText(input) {
  const cut = input.length > TEXT_MAX_BYTES;
  const head = input.slice(0, TEXT_MAX_BYTES);
  let text = typeof head === 'string' ? head : new TextDecoder().decode(head);
  if (cut && text.endsWith('\ufffd')) text = text.slice(0, -1);
  const lines = withoutControls(text.replace(/\r\n?/g, '\n')).split('\n');
  return { text: lines.slice(0, TEXT_MAX_LINES).join('\n'), truncated: cut || lines.length > TEXT_MAX_LINES };
}

/** @param {string} text */
export function prettyJson(text) {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

/** "m:ss", or "h:mm:ss" from an hour on. @param {number | null | undefined} seconds */
export function formatDuration(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return '';
  const whole = Math.round(seconds);
  const [hours, minutes] = [Math.floor(whole / 3600), Math.floor(whole / 60) % 60];
  const two = (/** @type {number} */ n) => String(n).padStart(2, '0');
  return `${hours > 0 ? `${hours}:${two(minutes)}` : minutes}:${two(whole % 60)}`;
}

/** @param {number} bytes */
export function formatSize(bytes) {
  if (bytes < 2 ** 10) return `${bytes} B`;
  if (bytes < 2 ** 20) return `${(bytes / 2 ** 10).toFixed(0)} KB`;
  return bytes < 2 ** 30 ? `${(bytes / 2 ** 20).toFixed(1)} MB` : `${(bytes / 2 ** 30).toFixed(2)} GB`;
}

/** The images among the items, and the place of `id` there. @template {{id: string, kind: PreviewKind}} T @param {T[]} items @param {string} id */
export function gallery(items, id) {
  const images = items.filter((item) => item.kind === 'image');
  return {
    images,
    index: Math.max(
      0,
      images.findIndex((image) => image.id === id),
    ),
  };
}
