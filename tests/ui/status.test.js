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

test('seen marks and my statuses with who saw them go once their day is over; those of live statuses stay', async () => {
  const page = await startPage();
  installStatus();
  const ben = { identity: identity('b'), chatId: 'cb', name: 'Ben' };
  S.contacts = [ben];
  const now = Date.now();
  const status = (text, ago) =>
    page.logs.add('cb', { t: 'status', sid: 'ab'.repeat(8), text, bg: 0 }, { author: ben.identity, ts: now - ago });
  const old = status('last week', 7 * 86_400_000);
  const live = status('today', 3_600_000);
  const mine = (ago) => JSON.stringify({ text: 'mine', bg: 0, ts: now - ago });
  Object.assign(S.meta, {
    [`status.seen.cb.${old}`]: '1',
    [`status.seen.cb.${live}`]: '1',
    'status.seen.cb.deletedrow': '1',
    'status.mine.0000000000000001': mine(25 * 3_600_000),
    'status.seenby.0000000000000001': ben.identity,
    'status.mine.0000000000000002': mine(3_600_000),
    'status.seenby.0000000000000002': ben.identity,
    'status.mine.0000000000000003': '{not json',
    'status.seenby.0000000000000004': ben.identity,
  });
  await hooks.refreshStatusRings();
  assert.deepEqual(
    Object.keys(S.meta)
      .filter((key) => key.startsWith('status.'))
      .sort(),
    ['status.mine.0000000000000002', `status.seen.cb.${live}`, 'status.seenby.0000000000000002'],
  );
  assert.equal(hooks.hasStatusRing(ben.identity), false);
});
