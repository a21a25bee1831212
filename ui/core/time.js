// Dates and times in the user's language. Every `ts` is in milliseconds.

import { currentLocale, t } from './i18n.js';

/** Every draw shows the same few hundred times again; formatting them anew each time costs more than the draw. */
const REMEMBERED_TIMES = 4000;

/** @param {Intl.DateTimeFormatOptions} options */
function formatter(options) {
  /** @type {Intl.DateTimeFormat | undefined} */
  let format;
  /** @type {Map<number, string>} */
  const done = new Map();
  return (/** @type {number} */ ts) => {
    let text = done.get(ts);
    if (text !== undefined) return text;
    // The system's own variant of the language knows whether its clock has 12 or 24 hours.
    const regional = () => navigator.languages.find((tag) => tag.startsWith(`${currentLocale()}-`));
    text = (format ??= new Intl.DateTimeFormat(regional() ?? currentLocale(), options)).format(ts);
    if (done.size >= REMEMBERED_TIMES) done.clear();
    done.set(ts, text);
    return text;
  };
}

export const fmtTime = formatter({ hour: 'numeric', minute: '2-digit' });
export const fmtDateTime = formatter({ dateStyle: 'medium', timeStyle: 'short' });
const fmtShortDate = formatter({ day: 'numeric', month: 'short' });
const fmtLongDate = formatter({ weekday: 'long', day: 'numeric', month: 'long' });

/** @param {number} a @param {number} b */
export const sameDay = (a, b) => new Date(a).setHours(0, 0, 0, 0) === new Date(b).setHours(0, 0, 0, 0);

/** The time today, else the day. @param {number} ts */
export const fmtWhen = (ts) => (sameDay(ts, Date.now()) ? fmtTime(ts) : fmtShortDate(ts));

/** @param {number} ts */
export const fmtDay = (ts) => (sameDay(ts, Date.now()) ? t('time.today') : fmtLongDate(ts));
