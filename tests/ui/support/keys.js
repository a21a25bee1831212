// The text keys that the page's modules name outright, found the way the page looks them up.

import { readFile, readdir } from 'node:fs/promises';

/** @returns {Promise<{file: string, section: string, key: string}[]>} */
export async function keysThePageNames() {
  const root = new URL('../../../ui/', import.meta.url);
  const found = [];
  for (const file of await readdir(root, { recursive: true })) {
    const source = file.endsWith('.js') ? await readFile(new URL(file, root), 'utf8') : '';
    // A key, or a choice between two keys.
    const calls = /(?<![\w.])(?:t\(|tr\('(\w+)', )(?:[\w.!]+ \? '([\w.]+)' : )?'([\w.]+)'[,)]/g;
    for (const [, section = 'core', ...keys] of source.includes('i18n.js') ? source.matchAll(calls) : []) {
      for (const key of keys) if (key) found.push({ file, section, key });
    }
  }
  return found;
}
