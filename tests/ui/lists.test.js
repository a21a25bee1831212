import assert from 'node:assert/strict';
import { test } from 'node:test';
import { chatFlags, dividerBefore, filterRows, listRows } from '../../ui/shared/listing.js';
import { deviceRows, requestRows, starredRows } from '../../ui/shared/lists.js';
import { filterContacts, moveSelection } from '../../ui/shared/newflow.js';
import { ownSources } from '../../ui/shared/saved.js';
import { chatOnFocus, shortcutFor, titleWith, unreadTotal } from '../../ui/shared/shortcuts.js';

const chat = (name, ts, more) => ({ id: name, name, type: 'chat', last: { ts }, unread: 0, ...more });
const names = (rows) => rows.map((row) => row.name).join(' ');

test('Saved Messages, then pinned chats, then the newest; filters leave the archive out', () => {
  const rows = listRows([
    chat('new', 9),
    chat('gone', 8, { deleted: true }),
    chat('team', 7, { type: 'group' }),
    chat('old-team', 6, { type: 'group', archived: true }),
    chat('pinned', 2, { pinned: true }),
    chat('saved', 1, { saved: true }),
    // A meeting room sorts by its own time, here ahead of its newest message.
    chat('standup', 3, { type: 'meeting', sortAt: 8 }),
  ]);
  assert.equal(names(filterRows(rows, 'all', '')), 'saved pinned new standup team');
  assert.equal(names(filterRows(rows, 'meeting', '')), 'standup');
  assert.equal(names(filterRows(rows, 'group', '')), 'team');
  assert.equal(names(filterRows(rows, 'archived', ' TEAM ')), 'old-team');
});

test('a deleted chat or contact returns with a newer message; deleting a chat keeps the contact; a mute ends', () => {
  const flags = (meta, lastTs, now) => {
    const { muted, deleted, contactDeleted } = chatFlags(meta, 'c', lastTs, now);
    return { muted, deleted, contactDeleted };
  };
  const chat = { 'chatdel.c': '100', 'muted.c': '500', 'pin.c': '' };
  assert.deepEqual(flags(chat, 100, 499), { muted: true, deleted: true, contactDeleted: false });
  assert.deepEqual(flags(chat, 101, 500), { muted: false, deleted: false, contactDeleted: false });
  const contact = { 'chatdel.c': '100', 'contactdel.c': '100' };
  assert.deepEqual(flags(contact, 100, 0), { muted: false, deleted: true, contactDeleted: true });
  assert.deepEqual(flags(contact, 101, 0), { muted: false, deleted: false, contactDeleted: false });
});

test('the unread divider skips own messages and lines that do not count', () => {
  const messages = [...'abcde'].map((id) => ({ id, mine: id === 'c', counts: id !== 'd' }));
  assert.deepEqual(
    [0, 2, 9].map((unread) => dividerBefore(messages, unread)),
    [null, 'b', 'a'],
  );
});

test('the title counts only chats that may disturb', () => {
  const quiet = ['muted', 'archived', 'deleted', 'saved'].map((flag) => chat(flag, 0, { unread: 5, [flag]: true }));
  assert.equal(titleWith(unreadTotal([...quiet, chat('a', 0, { unread: 3 })])), '(3) Tavrin');
  assert.deepEqual([titleWith(0), titleWith(1234)], ['Tavrin', '(999+) Tavrin']);
  assert.deepEqual(
    [999, 21_000, 21_001].map((now) => chatOnFocus({ conv: 'c', at: 1000 }, now)),
    [null, 'c', null],
  );
});

test('shortcuts', () => {
  const press = (keys, isMac = false) => {
    const [key, ...held] = keys.split('+').reverse();
    return shortcutFor({ key, ...Object.fromEntries(held.map((name) => [`${name}Key`, true])) }, isMac);
  };
  const cases = {
    'ctrl+k': 'search',
    'ctrl+shift+F': 'search',
    'ctrl+n': 'new',
    'ctrl+,': 'settings',
    'ctrl+shift+K': null,
    'ctrl+f': null,
    'ctrl+alt+n': null,
    'meta+k': null,
  };
  for (const [keys, shortcut] of Object.entries(cases)) assert.equal(press(keys), shortcut, keys);
  assert.deepEqual([press('meta+k', true), press('ctrl+k', true)], ['search', null]);
});

test('contacts rank by match, then recency, then presence; the selection wraps', () => {
  const people = [
    chat('Joanna', 9),
    chat('Li Ann', 8),
    chat('Anna', 1),
    chat('Ánne', 1, { online: true }),
    chat('Annie', 2),
    chat('Bob', 3),
  ];
  assert.equal(names(filterContacts(people, ' AN')), 'Annie Ánne Anna Li Ann Joanna');
  assert.deepEqual(
    [
      [-1, 1],
      [-1, -1],
      [2, 1],
      [0, -1],
    ].map((move) => moveSelection(...move, 3)),
    [0, 2, 0, 2],
  );
});

test('stars of deleted chats, and deleted requests, are not listed', () => {
  const star = (chatId, ts, author) => JSON.stringify({ chatId, id: 'm', text: 'x', author, ts });
  const meta = {
    'star.1': star('Ann', 1, 'Ann'),
    'star.2': star('Ann', 2, 'Me'),
    'star.3': star('Bob', 3, ''),
    'star.4': '{',
  };
  const chats = [
    chat('Ann', 0, { contact: { name: 'Ann', request: true } }),
    chat('Bob', 0, { deleted: true, contact: { name: 'Bob', request: true } }),
  ];
  assert.deepEqual(
    starredRows(meta, chats).map((row) => row.title),
    ['Me · Ann', 'Ann'],
  );
  assert.equal(names(requestRows(chats)), 'Ann');
});

test('own devices: their names, and which of them may hold a saved file', () => {
  const devices = [{ name: 'Desk', this: true }, { name: 'My Android' }, { name: '', revoked: true }];
  assert.deepEqual(
    deviceRows(devices, String).map(({ title, sub }) => [title, sub]),
    [
      ['thisComputer', 'Desk'],
      ['My Android', 'phone'],
      ['computer', 'removed'],
    ],
  );
  const contacts = [
    { identity: 'phone', account: 'mine' },
    { identity: 'lost', account: 'mine', revoked: true },
    { identity: 'ann', account: null },
  ];
  assert.deepEqual(ownSources({ identity: 'me', account: 'mine' }, contacts, 'me'), ['phone']);
  assert.deepEqual(ownSources({ identity: 'me', account: null }, contacts, 'phone'), ['phone']);
});
