// Display preferences, kept in the web view's local storage.

/** @type {Record<string, string>} */
const DEFAULTS = {
  theme: 'system',
  notify: 'on',
  notifyPreview: 'on',
  receipts: 'on',
  presence: 'all',
  typing: 'on',
  relayStreams: 'on',
  wall: 'none',
};

/** @param {string} key */
export function pref(key) {
  try {
    return localStorage.getItem(key) || (DEFAULTS[key] ?? '');
  } catch {
    return DEFAULTS[key] ?? '';
  }
}

/** For the switches that are on unless set to "off". @param {string} key */
export const prefOn = (key) => pref(key) !== 'off';

/** @param {string} key @param {string} value "" restores the default */
export function setPref(key, value) {
  try {
    if (value) localStorage.setItem(key, value);
    else localStorage.removeItem(key);
  } catch (error) {
    console.warn(`cannot store the preference ${key}`, error);
  }
}
