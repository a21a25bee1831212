import assert from 'node:assert/strict';
import { test } from 'node:test';
import './support/globals.js';
import { S } from '../../ui/core/state.js';
import { contactsOnline, saveName } from '../../ui/screens/settings.js';
import { identity, lastToast, startPage } from './support/page.js';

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
