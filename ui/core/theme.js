import { pref } from './prefs.js';

const systemDark = matchMedia('(prefers-color-scheme: dark)');

/** Applies the preference "theme"; "system" keeps following the desktop. */
export function applyTheme() {
  const chosen = pref('theme');
  const dark = chosen === 'dark' || (chosen !== 'light' && systemDark.matches);
  document.documentElement.dataset.theme = dark ? 'dark' : 'light';
  systemDark.onchange = applyTheme;
}
