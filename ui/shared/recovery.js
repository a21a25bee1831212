// Reading Recovery Key words that a person typed or pasted, and naming what went wrong with them.

export const WORD_COUNT = 24;

/**
 * The words in a typed text: a leading "tavrin-recovery:" with its version is dropped, numbering and punctuation too.
 * @param {string} text
 */
export function wordsFrom(text) {
  const bare = text.trim().replace(/^tavrin-recovery:\s*(\d+\s*:)?/i, '');
  return bare
    .split(/[\s,.\-)]+/)
    .map((piece) => piece.replace(/^\d+/, ''))
    .filter((piece) => /\p{L}/u.test(piece));
}

/**
 * Whole seconds until the time in an error's text (its first run of ten or more digits, in milliseconds), at least 1.
 * @param {string} text @param {number} now
 */
export function waitSeconds(text, now) {
  const until = Number(/\d{10,}/.exec(text)?.[0] ?? 0);
  return Math.max(1, Math.ceil((until - now) / 1000));
}

/**
 * The text key of a Recovery Key error, or null for the general failure text.
 * @param {string} text the error's text
 * @param {'key' | 'backup'} use showing the key, or reading a backup with it
 */
export function recoveryProblem(text, use) {
  const code = /\b(RATE_LIMITED|MIXED_LANG|BAD_KEY|NO_ROOT|WRONG_SECRET|BAD_BACKUP|TRUNCATED|AUTH_[A-Z_]+)\b/.exec(
    text,
  )?.[1];
  const common = { RATE_LIMITED: 'wait', MIXED_LANG: 'mixed', BAD_KEY: 'invalid', NO_ROOT: 'noRoot' };
  if (!code) return null;
  if (code in common) return common[/** @type {keyof typeof common} */ (code)];
  if (code === 'AUTH_CANCELLED') return use === 'key' ? 'stillHidden' : null;
  if (use === 'key') return code.startsWith('AUTH_') ? 'authFailed' : null;
  if (code === 'WRONG_SECRET') return 'wrongKey';
  return code === 'BAD_BACKUP' || code === 'TRUNCATED' ? 'badFile' : null;
}

/** The text of the saved key file: one numbered word a line. @param {string[]} words */
export const numberedWords = (words) => words.map((word, at) => `${at + 1}. ${word}`).join('\n');
