import assert from 'node:assert/strict';
import { test } from 'node:test';
import { appEntered } from '../../ui/core/events.js';
import { installGroups, nfFlush, nfRemind } from '../../ui/screens/groups.js';
import { addEvent, dueReminders, groupName, MAX_EVENTS, mayRemoveMember, reminderId } from '../../ui/shared/groups.js';
import { numberedWords, recoveryProblem, waitSeconds, wordsFrom } from '../../ui/shared/recovery.js';
import { useClock } from './support/clock.js';
import { settle, startPage } from './support/page.js';

test('a group made without a name is named after the first words of the first two people', () => {
  assert.equal(groupName('  ', ['Ana Maria', 'Budi Santoso', 'Citra'], 'New group'), 'Ana, Budi');
  assert.equal(groupName('', [], 'New group'), 'New group');
  assert.equal(groupName(' Trip ', ['Ana'], 'New group'), 'Trip');
});

test('the event list: newest first, one entry an id, at most 50, "No end" kept as 0', () => {
  let stored = 'not json';
  for (let i = 0; i <= MAX_EVENTS; i += 1) {
    stored = JSON.stringify(addEvent(stored, { id: `e${i}`, name: `E${i}`, created: i, hours: 3 }));
  }
  const list = JSON.parse(stored);
  assert.equal(list.length, MAX_EVENTS);
  assert.deepEqual([list[0].id, list.at(-1).id], [`e${MAX_EVENTS}`, 'e1']);
  const again = addEvent(stored, { id: 'e7', name: 'Again', created: 100, hours: 0 });
  assert.deepEqual(again[0], { id: 'e7', name: 'Again', created: 100, until: 0, mine: true });
  assert.equal(again.filter((entry) => entry.id === 'e7').length, 1);
  assert.equal(addEvent(undefined, { id: 'x', name: 'X', created: 1000, hours: 6 })[0].until, 1000 + 6 * 3600_000);
});

test('reminders: what was due while the computer was off goes at once, the rest waits in order', () => {
  const queue = [
    { id: 'a', chatId: 'c', text: 'late', at: 5 },
    { id: 'b', chatId: 'c', text: 'later', at: 300 },
    { id: 'c', chatId: 'c', text: 'soon', at: 200 },
    { id: 'd', chatId: 'c', at: 1 },
    null,
  ];
  const { due, waiting } = dueReminders(queue, 100);
  assert.deepEqual(
    due.map((r) => r.text),
    ['late'],
  );
  assert.deepEqual(
    waiting.map((r) => r.text),
    ['soon', 'later'],
  );
  assert.deepEqual(dueReminders('nonsense', 0), { due: [], waiting: [] });
  assert.match(
    reminderId(36 ** 3, () => 0.5),
    /^1000iiii$/,
  );
});

test('a reminder added while an earlier one is being sent is kept', async (t) => {
  // The reminder round is a timer: simulated, it never runs by itself.
  useClock(t);
  const store = new Map([['nf.remind', JSON.stringify([{ id: 'a', chatId: 'c1', text: 'due', at: 0 }])]]);
  let release;
  const page = await startPage({
    'meta.get': ({ key }) => ({ value: store.get(key) ?? null }),
    'meta.put': ({ key, value }) => (store.set(key, value), {}),
    send: () => new Promise((resolve) => (release = () => resolve({ id: 'm1', state: 'queued' }))),
  });
  installGroups();
  appEntered.emit();
  await settle();
  assert.equal(page.calls('send').length, 1);
  const added = nfRemind({ chatId: 'c2', text: 'later', at: Date.now() + 60_000 });
  await settle();
  release();
  await Promise.all([added, nfFlush()]);
  assert.deepEqual(
    JSON.parse(store.get('nf.remind')).map((entry) => entry.text),
    ['later'],
  );
});

test('Recovery Key words are read from what people paste', () => {
  const words = Array.from({ length: 24 }, (_, i) => `word${String.fromCharCode(97 + i)}`);
  const cases = [
    words.join(' '),
    `Tavrin-Recovery:1: ${words.join(' ')}`,
    words.map((word, i) => `${i + 1}. ${word}`).join('\n'),
    words.map((word, i) => `${i + 1}) ${word}`).join(', '),
  ];
  for (const text of cases) assert.deepEqual(wordsFrom(text), words, text);
  assert.equal(numberedWords(['a', 'b']), '1. a\n2. b');
});

test('Recovery Key errors: a wait of at least one second, and a text for each code', () => {
  assert.equal(waitSeconds('RATE_LIMITED: too many wrong keys; try again at 1000400', 1000000), 1);
  assert.equal(waitSeconds('RATE_LIMITED: try again at 1000000000000', 1000000000000 - 4200), 5);
  const table = [
    ['RATE_LIMITED: x', 'key', 'wait'],
    ['MIXED_LANG: x', 'backup', 'mixed'],
    ['BAD_KEY: x', 'backup', 'invalid'],
    ['WRONG_SECRET: x', 'backup', 'wrongKey'],
    ['WRONG_SECRET: x', 'key', null],
    ['NO_ROOT: x', 'key', 'noRoot'],
    ['AUTH_CANCELLED', 'key', 'stillHidden'],
    ['AUTH_FAILED: wrong password', 'key', 'authFailed'],
    ['TRUNCATED: x', 'backup', 'badFile'],
    ['BAD_BACKUP: x', 'backup', 'badFile'],
    ['io: no such file', 'backup', null],
  ];
  for (const [text, use, key] of table) assert.equal(recoveryProblem(text, use), key, text);
});

test('status posts reach the audience that the privacy record names, and live for 24 hours', async () => {
  const { statusAudience, statusCard, statusPrivacy, STATUS_MS } = await import('../../ui/shared/status.js');
  const [a, b, c] = ['a', 'b', 'c'].map((letter) => ({ identity: letter.repeat(64) }));
  const people = [a, b, c];
  const audience = (stored) => statusAudience(people, statusPrivacy(stored)).map((p) => p.identity[0]);
  assert.deepEqual(audience(undefined), ['a', 'b', 'c']);
  assert.deepEqual(audience(JSON.stringify({ mode: 'except', ids: [a.identity] })), ['b', 'c']);
  assert.deepEqual(audience(JSON.stringify({ mode: 'only', ids: [b.identity, 'not hex'] })), ['b']);
  assert.deepEqual(audience(JSON.stringify({ mode: 'only', ids: [] })), []);
  assert.deepEqual(audience(JSON.stringify({ mode: 'nobody' })), ['a', 'b', 'c']);
  const where = { chatId: 'c1', id: 'm1', ts: 1000 };
  assert.deepEqual(statusCard({ t: 'status', text: 'hi', bg: 9 }, where, 2000), {
    key: 'c1.m1',
    text: 'hi',
    bg: 0,
    ts: 1000,
    media: false,
  });
  assert.equal(statusCard({ t: 'status', text: 'hi' }, where, 1000 + STATUS_MS), null);
});

test('the stories row puts people with an unseen status first, then the latest, and plays each oldest first', async () => {
  const { storyCells } = await import('../../ui/shared/status.js');
  const item = (author, ts, seen, mine = false) => ({ author, who: author, ts, seen, mine, key: `${author}${ts}` });
  const cells = storyCells([
    item('me', 90, true, true),
    item('ann', 50, true),
    item('ann', 10, false),
    item('ben', 80, true),
    item('cai', 30, false),
  ]);
  assert.deepEqual(
    cells.map((cell) => [cell.author, cell.unseen, cell.items.map((one) => one.ts)]),
    [
      ['ann', true, [10, 50]],
      ['cai', true, [30]],
      ['ben', false, [80]],
    ],
  );
});

test('who could have taken whom out of a group, as the engine allows a commit to', () => {
  const group = { members: ['owner', 'admin', 'member', 'other'] };
  const named = { admins: ['admin'] };
  const none = { version: 0, admins: [] };
  const cases = [
    // policy, author, who, shown
    [named, 'owner', 'member', true],
    [named, 'admin', 'member', true],
    [named, 'member', 'other', false],
    [named, 'member', 'admin', false],
    [named, 'owner', 'admin', false],
    [named, 'admin', 'owner', false],
    [none, 'member', 'other', true],
    [none, 'member', 'owner', false],
    [none, 'member', 'member', false],
    [none, 'member', '', false],
  ];
  for (const [policy, author, who, shown] of cases)
    assert.equal(mayRemoveMember(group, policy, author, who), shown, `${author} ${who} ${JSON.stringify(policy)}`);
  // Another device of an account stands for that account's creator or admin, as the engine counts it.
  const accounts = { admin: 'al', adminLaptop: 'al', ownerPhone: 'olga', owner: 'olga' };
  const accountOf = (/** @type {string} */ device) => accounts[device];
  const devices = [
    ['adminLaptop', 'member', true],
    ['adminLaptop', 'admin', false],
    ['ownerPhone', 'admin', false],
    ['member', 'adminLaptop', false],
    ['other', 'member', false],
  ];
  for (const [author, who, shown] of devices)
    assert.equal(mayRemoveMember(group, named, author, who, accountOf), shown, `${author} ${who}`);
  assert.equal(mayRemoveMember({ members: [] }, { admins: [], creator: 'owner' }, 'member', 'other'), true);
  assert.equal(mayRemoveMember({ members: [] }, { admins: [], creator: 'owner' }, 'member', 'owner'), false);
});
