// The kinds of message body, and the checks that turn a peer's body into fields that are safe to draw.

import { withoutControls } from './preview.js';
import { asAmount, asIdentities, asList, asText, asTime, clip, isRecord, parseRecord } from './values.js';

/** @typedef {{t: string, [key: string]: any}} Body */

/**
 * @typedef {object} SharedFile
 * @property {string} name
 * @property {number} size
 * @property {string} mime
 * @property {string} manifest
 * @property {number} seconds
 * @property {string[]} holders other devices that have the bytes
 * @property {string} wave
 * @property {string} effect
 * @property {boolean} voice whether it is a voice note
 * @property {boolean} listened
 */

/**
 * What a bubble or a system line shows.
 * @typedef {object} Content
 * @property {string} [text]
 * @property {string[]} [mentions]
 * @property {object} [linkPreview] never drawn, only passed on by a forward
 * @property {string} [sticker]
 * @property {SharedFile} [file]
 * @property {{link: string, name: string, meeting: boolean, meetingId: string, at: number, mode: string}} [ginv]
 * @property {{question: string, options: string[], multiple: boolean, revision: number}} [poll]
 * @property {{identity: string, name: string}} [card]
 * @property {{lat: number, lon: number, acc: number, label: string, live: boolean}} [loc]
 * @property {{what: string, who?: string, on?: boolean, video?: boolean}} [sys]
 * @property {boolean} [unknown]
 */

/**
 * @typedef {object} Kind
 * @property {(body: Body) => Content | null} [read] absent for hidden kinds; null drops the body
 * @property {boolean} [counts] becomes the chat's preview, and is unread until seen
 * @property {boolean} [notifies]
 * @property {boolean} [replies] may quote another message (`r`)
 * @property {boolean} [disappears] may carry a lifetime (`x`)
 * @property {boolean} [forwards] may be forwarded and carry the forwarding keys
 */

export const POLL_OPTIONS_MAX = 12;
const POLL_OPTIONS_MIN = 2;
const POLL_QUESTION_MAX = 200;
const POLL_OPTION_MAX = 80;
const MENTIONS_MAX = 256;
const HOLDERS_MAX = 15;
const NAME_MAX = 255;

/** A file name that cannot name a folder, or disguise its ending with direction marks. @param {unknown} value */
const fileName = (value) => withoutControls(asText(value)).split(/[/\\]/).at(-1)?.slice(-NAME_MAX).trim() || 'file';

/** @param {Body} body @returns {Content | null} */
function readFile(body) {
  const name = fileName(body.name);
  const mime = asText(body.mime, NAME_MAX);
  const wave = asText(body.w, 64);
  const file = {
    name,
    mime,
    size: Math.floor(asAmount(body.size)),
    manifest: asText(body.manifest),
    seconds: asAmount(body.d),
    holders: asIdentities(body.h, HOLDERS_MAX),
    wave: /^\d+$/.test(wave) ? wave : '',
    effect: ['deep', 'chipmunk'].includes(body.vx) ? body.vx : 'normal',
    voice: mime.startsWith('audio/') && name.startsWith('voice-'),
    listened: false,
  };
  return { file };
}

/** @param {Body} body @returns {Content | null} */
function readInvite(body) {
  const link = asText(body.link);
  const meeting = body.mt === 1 || /[?&]m=1(?:&|$)/.test(link);
  const name = asText(body.name, 80);
  return { ginv: { link, name, meeting, meetingId: asText(body.m, 64), at: asTime(body.at), mode: asText(body.mode) } };
}

/** @param {Body} body @returns {Content | null} */
function readPoll(body) {
  if (typeof body.q !== 'string' || !Array.isArray(body.o)) return null;
  // The engine numbers the options after skipping what is not text; votes must agree with it.
  const options = asList(body.o).filter((option) => typeof option === 'string');
  if (options.length < POLL_OPTIONS_MIN) return null;
  return {
    poll: {
      question: clip(body.q, POLL_QUESTION_MAX),
      options: options.slice(0, POLL_OPTIONS_MAX).map((option) => clip(option, POLL_OPTION_MAX)),
      multiple: body.m === true,
      revision: 0,
    },
  };
}

/** @param {Body} body @returns {Content | null} */
function readLocation({ lat, lon, acc, label, lv }) {
  if (typeof lat !== 'number' || typeof lon !== 'number' || Math.abs(lat) > 90 || Math.abs(lon) > 180) return null;
  return { loc: { lat, lon, acc: asAmount(acc), label: asText(label, 60), live: Boolean(lv) } };
}

/** @param {Body} body @returns {Content | null} */
const readText = (body) => ({
  text: asText(body.text),
  mentions: asIdentities(body.m, MENTIONS_MAX),
  linkPreview: isRecord(body.lp) ? body.lp : undefined,
});

const BUBBLE = { counts: true, notifies: true };
/** @type {Kind} */
const HIDDEN = {};
/** @type {Kind} */
const UNKNOWN = { ...BUBBLE, read: (body) => ({ unknown: true, text: asText(body.text) }) };

/** @type {Record<string, Kind>} */
const KINDS = {
  text: { ...BUBBLE, read: readText, replies: true, disappears: true, forwards: true },
  file: { ...BUBBLE, read: readFile, disappears: true, forwards: true },
  sticker: {
    ...BUBBLE,
    read: (body) => ({ sticker: asText(body.id, 80) }),
    replies: true,
    disappears: true,
    forwards: true,
  },
  ginv: { ...BUBBLE, read: readInvite },
  poll: { ...BUBBLE, read: readPoll },
  card: {
    ...BUBBLE,
    read: (body) => ({ card: { identity: asText(body.identity, 64), name: asText(body.name, 80) } }),
    forwards: true,
  },
  loc: { ...BUBBLE, read: readLocation, forwards: true },

  left: { notifies: true, read: () => ({ sys: { what: 'left' } }) },
  removed: { notifies: true, read: (body) => ({ sys: { what: 'removed', who: asText(body.who, 64) } }) },
  timer: { read: (body) => ({ sys: { what: 'timer', on: Boolean(body.s) } }) },
  call: { ...BUBBLE, read: (body) => (body.k === 'offer' ? { sys: { what: 'call', video: body.v !== false } } : null) },

  react: HIDDEN,
  edit: HIDDEN,
  del: HIDDEN,
  vote: HIDDEN,
  pollclose: HIDDEN,
  status: HIDDEN,
  priv: HIDDEN,
  prof: HIDDEN,
  gpfp: HIDDEN,
  chan: HIDDEN,
  chanadm: HIDDEN,
  chandig: HIDDEN,
  meet: HIDDEN,
  feed: HIDDEN,
  devlink: HIDDEN,
  hist: HIDDEN,
  locstop: { notifies: true },
  comm: { notifies: true },
  sos: { notifies: true },
};

/** The rules of a kind; one from a newer version shows as a placeholder bubble. @param {string} name */
export const kindOf = (name) => (Object.hasOwn(KINDS, name) ? KINDS[name] : UNKNOWN);

/** The body in a message's text, or null when it is no JSON object with a kind. @param {string} text */
export function parseBody(text) {
  const body = parseRecord(text);
  return typeof body?.t === 'string' ? /** @type {Body} */ (body) : null;
}

/** Whether a body only carries call or meeting signalling, which the chat itself never shows. @param {Body} body */
export const signalsOnly = (body) => body.t === 'meet' || (body.t === 'call' && body.k !== 'offer');

/** Whether the arrival of a body is worth a desktop notification. @param {Body} body */
export function notifies(body) {
  const kind = kindOf(body.t);
  return Boolean(kind.notifies) && kind.read?.(body) !== null;
}
