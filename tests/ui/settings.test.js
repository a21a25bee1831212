import assert from 'node:assert/strict';
import { test } from 'node:test';
import './support/globals.js';
import { copyForAWhile } from '../../ui/core/clipboard.js';
import { S } from '../../ui/core/state.js';
import { askWords } from '../../ui/screens/recovery.js';
import { contactsOnline, saveName } from '../../ui/screens/settings.js';
import { useClock } from './support/clock.js';
import { clearToast, identity, lastToast, startPage } from './support/page.js';

test('a name is called saved only when the engine took it', async () => {
  const page = await startPage({
    setName: () => {
      throw new Error('IO_ERROR: disk full');
    },
  });
  await saveName('  Ann  ');
  assert.deepEqual(page.calls('setName'), [{ name: 'Ann' }]);
  assert.notEqual(lastToast(), 'Name saved');
  assert.ok(lastToast());

  page.answers.setName = ({ name }) => ((S.info = { ...S.info, name }), {});
  await saveName('Ann');
  assert.equal(lastToast(), 'Name saved');
});

test('"Contacts online" counts the people the chat list counts', async () => {
  await startPage();
  S.info = { ...S.info, account: 'acc' };
  const person = (digit, fields) => ({ identity: identity(digit), name: digit, online: true, ...fields });
  S.contacts = [
    person('1'),
    person('2', { online: false }),
    person('3', { request: true }),
    person('4', { blocked: true }),
    person('5', { revoked: true }),
    person('6', { account: 'acc' }),
  ];
  assert.deepEqual(contactsOnline(), { online: 1, total: 2 });
});

test('copied Recovery Key words are taken back from the clipboard after a minute by the shell', async (t) => {
  const page = await startPage({ clipboard_clear: () => true });
  const clock = useClock(t);
  const written = [];
  globalThis.navigator = { clipboard: { writeText: async (text) => written.push(text) } };
  t.after(() => delete globalThis.navigator);

  await copyForAWhile('alpha bravo', 'Words copied', 60_000);
  assert.deepEqual([written, lastToast()], [['alpha bravo'], 'Words copied']);
  await clock.advance(59_000);
  assert.deepEqual(page.calls('clipboard_clear'), []);
  await clock.advance(1000);
  // Only the shell can tell whether the clipboard still holds them: the page may not read it.
  assert.deepEqual(page.calls('clipboard_clear'), [{ text: 'alpha bravo' }]);
  assert.deepEqual(written, ['alpha bravo']);
});

test('a wrong password that is refused after a later ask showed the words toasts nothing', async () => {
  const asks = [];
  await startPage({
    recovery_show: () =>
      new Promise((resolve, reject) => asks.push({ show: () => resolve({ words: ['alpha'], qr: 'q' }), reject })),
  });
  const refusal = () => new Error('AUTH_FAILED: not the password');

  const lone = askWords('en');
  asks[0].reject(refusal());
  assert.equal(await lone, null);
  assert.equal(lastToast(), 'The password was not accepted. The key stays hidden.');

  const wrong = askWords('en');
  const right = askWords('en');
  asks[2].show();
  assert.deepEqual(await right, { words: ['alpha'], qr: 'q' });
  clearToast();
  asks[1].reject(refusal());
  assert.equal(await wrong, 'overtaken');
  assert.equal(lastToast(), '');
});
