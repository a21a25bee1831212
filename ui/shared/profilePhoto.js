// Rules of profile photos and the Info line. Pure: no I/O.

/** Who sees my photo and Info: all contacts, verified contacts only, or nobody. */
export const PRIVACY_VALUES = /** @type {const} */ (['all', 'verified', 'none']);

/** Any value that is not one of ours reads as "all". @param {unknown} value @returns {'all' | 'verified' | 'none'} */
export const asPrivacy = (value) =>
  PRIVACY_VALUES.includes(/** @type {any} */ (value)) ? /** @type {'all' | 'verified' | 'none'} */ (value) : 'all';
