import assert from 'node:assert/strict';
import { readdir } from 'node:fs/promises';
import { test } from 'node:test';
import { keysThePageNames } from './support/keys.js';
import { loadLocale } from './support/page.js';

const files = (await readdir(new URL('../../ui/locales/', import.meta.url))).filter((name) => name !== '_list.json');
const dictionaries = new Map(
  await Promise.all(files.map(async (name) => [name.replace('.json', ''), await loadLocale(`locales/${name}`)])),
);
const english = dictionaries.get('en');
const loadTable = await loadLocale('locales/_list.json');

/** Every text of a dictionary as [section, key, form or "", text]. */
function* texts(dictionary) {
  for (const [section, entries] of Object.entries(dictionary)) {
    if (section === '_meta') continue;
    for (const [key, text] of Object.entries(entries)) {
      if (typeof text === 'string') yield [section, key, '', text];
      else for (const [form, one] of Object.entries(text)) yield [section, key, form, one];
    }
  }
}

const placeholders = (text) => [...text.matchAll(/\{\w+\}/g)].map(([name]) => name).sort();
const markup = (text) => [...text.matchAll(/<\/?\w+[^>]*>/g)].map(([tag]) => tag);
const englishText = (section, key) => {
  const text = english[section][key];
  return typeof text === 'string' ? text : text.other;
};

test('the language table lists 119 languages and agrees with the files', () => {
  const table = /** @type {string[][]} */ (loadTable);
  assert.equal(table.length, 119);
  assert.equal(new Set(table.map(([code]) => code)).size, 119);
  for (const row of table) assert.ok(row.length === 4 && row.every((cell) => cell.trim()), String(row));
  const shipped = table.filter(([, , , quality]) => quality !== 'none').map(([code, , , quality]) => [code, quality]);
  assert.deepEqual(shipped.sort(), [...dictionaries].map(([code, { _meta }]) => [code, _meta.quality]).sort());
  for (const [code, { _meta }] of dictionaries) {
    if (code === 'en') continue;
    assert.ok(['machine', 'machine-low'].includes(_meta.quality) && _meta.reviewed === false, code);
  }
});

test('every key that the page names is in English and Indonesian, and Indonesian holds every key', async () => {
  const indonesian = dictionaries.get('id');
  const missing = (await keysThePageNames())
    .filter(({ section, key }) => !english[section]?.[key] || !indonesian[section]?.[key])
    .map(({ file, section, key }) => `${file}: ${section} ${key}`);
  assert.deepEqual(missing, []);
  const absent = [...texts(english)].filter(([section, key]) => !indonesian[section]?.[key]);
  assert.deepEqual(
    absent.map(([section, key]) => `${section} ${key}`),
    [],
  );
});

test('every other language translates one snapshot of the core section and nothing that English lacks', () => {
  const others = [...dictionaries].filter(([code]) => code !== 'en' && code !== 'id');
  assert.ok(others.length > 0);
  // English keeps gaining core texts; the other languages were all translated from one earlier core.
  const [, first] = others[0];
  const snapshot = Object.keys(first.core ?? {}).sort();
  assert.ok(snapshot.length > 0);
  assert.deepEqual(
    snapshot.filter((key) => !(key in english.core)),
    [],
  );
  for (const [code, dictionary] of others) {
    assert.deepEqual(Object.keys(dictionary.core ?? {}).sort(), snapshot, code);
    for (const [section, key] of texts(dictionary)) assert.ok(english[section]?.[key], `${code}: ${section} ${key}`);
    // A few texts such as "OK" may stay as they are; a file of English copies is no translation.
    const copies = Object.entries(dictionary.core).filter(([key, text]) => text === english.core[key]);
    assert.ok(copies.length < 20, `${code} copies ${copies.length} English texts`);
  }
});

test('every translation keeps the placeholders and markup of its English text', () => {
  const faults = [];
  for (const [code, dictionary] of dictionaries) {
    for (const [section, key, form, text] of texts(dictionary)) {
      const source = englishText(section, key);
      if (placeholders(text).join() !== placeholders(source).join()) faults.push(`${code} ${section} ${key} ${form}`);
      if (markup(text).join() !== markup(source).join()) faults.push(`${code} ${section} ${key} ${form} markup`);
    }
  }
  assert.deepEqual(faults, []);
});

test("every plural text has exactly the forms of its language's plural rules", () => {
  const faults = [];
  for (const [code, dictionary] of dictionaries) {
    // The same rules that the page picks for the language.
    const rules = new Intl.PluralRules([code === 'yue' ? 'zh-HK' : code, 'en']);
    const wanted = rules.resolvedOptions().pluralCategories.sort().join();
    for (const [section, entries] of Object.entries(dictionary)) {
      for (const [key, text] of section === '_meta' ? [] : Object.entries(entries)) {
        if (typeof text !== 'string' && Object.keys(text).sort().join() !== wanted) faults.push(`${code} ${key}`);
      }
    }
  }
  assert.deepEqual(faults, []);
});

test('the count a plural text is given picks its form, whatever the count is called', async () => {
  const { initI18n, tr } = await import('../../ui/core/i18n.js');
  await initI18n('en', { load: loadLocale, preferred: [] });
  assert.equal(tr('recov', 'wait', { s: 1 }), 'Too many wrong tries. Wait 1 second.');
  assert.equal(tr('recov', 'wait', { s: 5 }), 'Too many wrong tries. Wait 5 seconds.');
});
