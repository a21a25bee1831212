// Rules of voice notes shared by every edition: speeds, effects, the waveform and the "listened" receipt.

export const SPEEDS = [1, 1.5, 2];
export const EFFECTS = ['normal', 'deep', 'chipmunk'];
/** @type {Record<string, number>} */
const FACTORS = { normal: 1, deep: 0.8, chipmunk: 1.35 };
export const WAVE_MAX = 64;
export const MIN_SECONDS = 1;

/** A recording shorter than a second is never sent, however its length rounds. @param {number} ms */
export const longEnough = (ms) => Number.isFinite(ms) && ms >= MIN_SECONDS * 1000;

/** @param {unknown} speed @returns {number} */
export const asSpeed = (speed) => (SPEEDS.includes(/** @type {number} */ (speed)) ? /** @type {number} */ (speed) : 1);

/** @param {unknown} speed */
export const nextSpeed = (speed) => SPEEDS[(SPEEDS.indexOf(asSpeed(speed)) + 1) % SPEEDS.length];

/** @param {unknown} value @returns {'normal' | 'deep' | 'chipmunk'} */
export const asEffect = (value) =>
  EFFECTS.includes(/** @type {string} */ (value)) ? /** @type {'normal' | 'deep' | 'chipmunk'} */ (value) : 'normal';

/** @param {unknown} speed @param {unknown} effect */
export const playRate = (speed, effect) => Math.round(asSpeed(speed) * FACTORS[asEffect(effect)] * 100) / 100;

/** "Deep" and "chipmunk" are meant to change the pitch. @param {unknown} effect */
export const correctsPitch = (effect) => asEffect(effect) === 'normal';

/** @param {number} seconds */
export function clock(seconds) {
  const whole = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

/** The hidden body that tells a note's author it was heard. @param {string} id */
export const playedBody = (id) => ({ t: 'feed', o: 'vp', p: id });

/** The note that a body says was heard, or null. @param {unknown} body @returns {string | null} */
export function playedTarget(body) {
  const value = /** @type {Record<string, unknown> | null} */ (body && typeof body === 'object' ? body : null);
  const target = value?.p;
  return value?.t === 'feed' &&
    value.o === 'vp' &&
    typeof target === 'string' &&
    target.length >= 1 &&
    target.length <= 128
    ? target
    : null;
}

/**
 * The heights 0-9 of `n` bars drawn from a waveform; a missing or broken one is flat at 2.
 * @param {unknown} wave @param {number} [n]
 */
export function bars(wave, n = 40) {
  const digits = typeof wave === 'string' ? wave.slice(0, WAVE_MAX) : '';
  if (!/^\d+$/.test(digits)) return Array.from({ length: n }, () => 2);
  return Array.from({ length: n }, (_, i) =>
    Number(digits[Math.min(digits.length - 1, Math.floor((i * digits.length) / n))]),
  );
}

/**
 * The waveform of a recording from its meter levels: at most 64 digits, the loudest level of the note being 9.
 * @param {number[]} levels
 */
export function waveOf(levels) {
  const count = Math.min(WAVE_MAX, levels.length);
  const step = Math.max(1, levels.length / WAVE_MAX);
  const loudest = Math.max(1, ...levels);
  return Array.from({ length: count }, (_, i) =>
    Math.min(9, Math.round((levels[Math.floor(i * step)] / loudest) * 9)),
  ).join('');
}

/**
 * The next note to play on after one ends: the message right after it, when that is a note someone else sent.
 * @param {{id: string, mine: boolean, voice: boolean}[]} list @param {string} id
 */
export function nextVoice(list, id) {
  const at = list.findIndex((entry) => entry.id === id);
  const next = at >= 0 ? list[at + 1] : undefined;
  return next && next.voice && !next.mine ? next.id : null;
}
