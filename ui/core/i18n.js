// Translated texts. English holds every key; another language falls back to it key by key.

import { loadAsset } from './bridge.js';

/** @typedef {Record<string, Record<string, string | Record<string, string>>>} Dictionary */
/** @typedef {Record<string, string | number>} Variables */

const RIGHT_TO_LEFT = ['ar', 'he', 'fa', 'ur', 'ug', 'ps', 'sd', 'yi'];
const RENAMED = new Map(Object.entries({ in: 'id', iw: 'he', jw: 'jv', tl: 'fil', no: 'nb', nn: 'nb' }));

/** @type {Dictionary} */
let english = {};
let active = english;
let activeCode = 'en';
let plurals = new Intl.PluralRules('en');
/** @type {[code: string, nativeName: string, englishName: string, quality: string][]} */
let table = [];

export const locales = () => table;
export const currentLocale = () => activeCode;
export const isRightToLeft = () => RIGHT_TO_LEFT.includes(activeCode);

/** Our code for a language tag, or null. @param {string} tag */
export function matchLocale(tag) {
  const [first, ...rest] = tag.toLowerCase().split(/[-_]/);
  const language = RENAMED.get(first) ?? first;
  if (language === 'zh') {
    if (rest.includes('hk')) return 'zh-HK';
    return rest.includes('hant') || rest.includes('tw') ? 'zh-TW' : 'zh-CN';
  }
  if (language === 'pt') return rest.includes('pt') ? 'pt-PT' : 'pt-BR';
  return table.some(([code]) => code === language) ? language : null;
}

/**
 * Loads the chosen language, or with "" or "auto" the first one the user prefers, and returns its code.
 * @param {string} chosen
 * @param {{load?: typeof loadAsset, preferred?: readonly string[]}} [sources]
 */
export async function initI18n(chosen, { load = loadAsset, preferred = navigator.languages } = {}) {
  [english, table] = await Promise.all([load('locales/en.json'), load('locales/_list.json')]);
  const wanted = chosen && chosen !== 'auto' ? chosen : (preferred.map(matchLocale).find(Boolean) ?? 'en');
  const dictionary = wanted === 'en' ? english : await load(`locales/${wanted}.json`).catch(() => null);
  active = dictionary ?? english;
  activeCode = dictionary ? wanted : 'en';
  plurals = new Intl.PluralRules([activeCode === 'yue' ? 'zh-HK' : activeCode, 'en']);
  return activeCode;
}

/**
 * @param {string} section @param {string} key
 * @param {Variables} [variables] `n`, or else the first number among them, also picks the plural form
 */
export function tr(section, key, variables = {}) {
  let text = active[section]?.[key] ?? english[section]?.[key] ?? key;
  if (typeof text !== 'string') {
    const count = 'n' in variables ? variables.n : Object.values(variables).find((value) => typeof value === 'number');
    text = text[count === undefined ? 'other' : plurals.select(Number(count))] ?? text.other;
  }
  if (!text.includes('{')) return text;
  // One pass, so that braces inside a peer's name are not taken for placeholders.
  return text.replace(/\{(\w+)\}/g, (whole, name) =>
    Object.hasOwn(variables, name) ? String(variables[name]) : whole,
  );
}

/** A text of the section "core". @param {string} key @param {Variables} [variables] */
export const t = (key, variables) => tr('core', key, variables);
