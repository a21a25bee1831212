// What the composer makes of the user's input.

import { clip } from './values.js';

export const LOCATION_LABEL_MAX = 60;
const SUGGESTIONS_MAX = 6;
const LOCATION_ACCURACY = 1000;

/**
 * @param {string} text
 * @param {string | null} replyTo
 * @param {{identity: string, name: string}[] | null} members null outside groups
 * @returns {import('./bodies.js').Body}
 */
export function textBody(text, replyTo, members) {
  const mentioned = (members ?? []).filter(({ name }) => name && text.includes(`@${name}`));
  return {
    t: 'text',
    text,
    r: replyTo,
    ...(mentioned.length > 0 && { m: mentioned.map((member) => member.identity) }),
    ...(members && /(?:^|\s)@all\b/.test(text) && { all: true }),
  };
}

/**
 * The names that complete an "@" just before the caret, and where that "@" stands.
 * @param {string} beforeCaret
 * @param {string[]} names
 */
export function mentionChoices(beforeCaret, names) {
  const typed = /(?:^|\s)@([^\s@]{0,20})$/.exec(beforeCaret)?.[1];
  if (typed === undefined) return null;
  const choices = [...new Set([...names, 'all'])].filter((name) => name.toLowerCase().startsWith(typed.toLowerCase()));
  return choices.length > 0
    ? { at: beforeCaret.length - typed.length - 1, names: choices.slice(0, SUGGESTIONS_MAX) }
    : null;
}

/**
 * Null without a question and two different options: the engine counts no poll that repeats an option.
 * @param {string} question
 * @param {string[]} options
 * @param {boolean} multiple
 */
export function pollBody(question, options, multiple) {
  const q = question.trim();
  const o = [...new Set(options.map((option) => option.trim()).filter(Boolean))];
  return q && o.length >= 2 ? { t: 'poll', q, o, ...(multiple && { m: true }) } : null;
}

/**
 * Why a poll cannot be sent, as a text key of "poll.", or null when it can.
 * @param {string} question @param {string[]} options
 */
export function pollProblem(question, options) {
  const filled = options.map((option) => option.trim()).filter(Boolean);
  if (!question.trim() || filled.length < 2) return 'incomplete';
  return new Set(filled).size < 2 ? 'repeated' : null;
}

/** The choices after pressing an option. @param {number[]} chosen @param {number} option @param {boolean} multiple */
export function nextChoices(chosen, option, multiple) {
  if (chosen.includes(option)) return multiple ? chosen.filter((other) => other !== option) : [];
  return multiple ? [...chosen, option] : [option];
}

/** Reads "latitude, longitude". @param {string} text */
export function parseCoordinates(text) {
  const match = /^([+-]?\d+(?:\.\d+)?)\s*,\s*([+-]?\d+(?:\.\d+)?)$/.exec(text.trim());
  if (!match) return null;
  const [lat, lon] = [Number(match[1]), Number(match[2])];
  return Math.abs(lat) <= 90 && Math.abs(lon) <= 180 ? { lat, lon } : null;
}

/** A point blurred to about a kilometre. @param {{lat: number, lon: number}} point @param {string} label */
export function locationBody({ lat, lon }, label) {
  const blur = (/** @type {number} */ degrees) => Math.round(degrees * 100) / 100;
  const name = clip(label.trim(), LOCATION_LABEL_MAX);
  return { t: 'loc', lat: blur(lat), lon: blur(lon), acc: LOCATION_ACCURACY, ...(name && { label: name }) };
}

/** The name a pasted file is sent under. @param {{name?: string, type: string}} file @param {number} now */
export function pastedName({ name, type }, now) {
  if (name && name !== 'image.png') return name;
  const subtype = (type.split('/')[1] ?? '').toLowerCase().replace(/[^a-z\d]/g, '');
  return `paste-${now}.${subtype || 'bin'}`;
}
