import assert from 'node:assert/strict';
import { test } from 'node:test';
import { S } from '../../ui/core/state.js';
import { hooks } from '../../ui/core/slots.js';
import { installStatus } from '../../ui/screens/status.js';
import { identity, startPage } from './support/page.js';

test('a status behind hundreds of newer messages is still listed and still rings', async () => {
  const page = await startPage();
  installStatus();
  const ben = { identity: identity('b'), chatId: 'cb', name: 'Ben' };
  S.contacts = [ben];
  const now = Date.now();
  page.logs.add('cb', { t: 'text', text: 'yesterday' }, { author: ben.identity, ts: now - 2 * 86_400_000 });
  page.logs.add(
    'cb',
    { t: 'status', sid: 'ab'.repeat(8), text: 'at the beach', bg: 2 },
    { author: ben.identity, ts: now - 3_600_000 },
  );
  for (let n = 0; n < 450; n += 1)
    page.logs.add('cb', { t: 'text', text: `news ${n}` }, { author: ben.identity, ts: now - 1000 });
  const cards = await hooks.statusList();
  assert.deepEqual(
    cards.map((card) => card.text),
    ['at the beach'],
  );
  await hooks.refreshStatusRings();
  assert.equal(hooks.hasStatusRing(ben.identity), true);
});
