import assert from 'node:assert/strict';
import { test } from 'node:test';
import { friendly, userError, writeFailure } from '../../ui/core/errmap.js';
import { initI18n, matchLocale, t, tr } from '../../ui/core/i18n.js';
import { keysThePageNames } from './support/keys.js';
import { loadLocale } from './support/page.js';

const files = {
  'locales/_list.json': [['en'], ['ru'], ['nb'], ['he'], ['sw']],
  'locales/en.json': { core: { both: '{a} and {b}', onlyEnglish: 'English' } },
  'locales/ru.json': { core: { files: { one: '{n} файл', few: '{n} файла', other: '{n} файлов' } } },
};
const load = async (path) => files[path] ?? Promise.reject(new Error('no such file'));

test('the language is the first preferred one that is known, and English when it has no file', async () => {
  assert.equal(await initI18n('auto', { load, preferred: ['tlh', 'ru-RU'] }), 'ru');
  assert.equal(await initI18n('', { load, preferred: ['sw'] }), 'en');
  const tags = {
    zh_Hant_TW: 'zh-TW',
    'zh-Hant-HK': 'zh-HK',
    zh: 'zh-CN',
    pt: 'pt-BR',
    'pt-PT': 'pt-PT',
    'nn-NO': 'nb',
    IW: 'he',
    xx: null,
  };
  for (const [tag, code] of Object.entries(tags)) assert.equal(matchLocale(tag), code, tag);
});

test('plural forms, fallbacks and placeholders', async () => {
  await initI18n('ru', { load, preferred: [] });
  assert.deepEqual(
    [21, 3, 5].map((n) => t('files', { n })),
    ['21 файл', '3 файла', '5 файлов'],
  );
  assert.deepEqual([t('onlyEnglish'), tr('nowhere', 'missing')], ['English', 'missing']);
  assert.equal(t('both', { a: '{b} $&', b: 'Bob' }), '{b} $& and Bob');
});

test('failures become calm texts', () => {
  const cases = [
    [new Error('io: /home/secret'), 'generic', 'uxerr.generic'],
    [userError('Save the file first'), 'generic', 'Save the file first'],
    [{ name: 'AbortError' }, 'record', ''],
    [{ name: 'NotAllowedError' }, 'share', ''],
    [{ name: 'NotAllowedError', denied: true }, 'share', 'uxerr.share'],
    [{ name: 'NotFoundError' }, 'generic', 'uxerr.media'],
    [null, 'unheard of', 'uxerr.generic'],
    ['the file is no longer there', 'generic', 'uxerr.fileGone'],
    [new Error('the file is no longer there'), 'media', 'uxerr.fileGone'],
  ];
  for (const [error, kind, text] of cases) assert.equal(friendly(error, kind, String), text);
});

test("a disk's refusal to take a file is told in the page's own words", async () => {
  const cases = [
    ['No space left on device', 'file.why.full'],
    ['Disk quota exceeded', 'file.why.full'],
    ['There is not enough space on the disk.', 'file.why.full'],
    ['Permission denied', 'file.why.denied'],
    ['Read-only file system', 'file.why.denied'],
    ['Access is denied.', 'file.why.denied'],
    ['File too large', 'file.why.tooLarge'],
    ['Input/output error', 'file.why.other'],
    ['Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden.', 'file.why.other'],
  ];
  const english = await loadLocale('locales/en.json');
  for (const [reason, key] of cases) {
    assert.equal(writeFailure(reason), key, reason);
    assert.ok(english.core[key], key);
  }
});

test('every key that the page names outright has an English text', async () => {
  const english = await loadLocale('locales/en.json');
  const missing = (await keysThePageNames()).filter(({ section, key }) => !english[section]?.[key]);
  assert.deepEqual(missing, []);
});
