import './support/globals.js';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { test } from 'node:test';
import { loadRows } from '../../ui/core/conversations.js';
import { arrivals } from '../../ui/core/events.js';
import { installNotifications } from '../../ui/core/notify.js';
import { S } from '../../ui/core/state.js';
import { notifies, parseBody } from '../../ui/shared/bodies.js';
import { messageSeal } from '../../ui/shared/digest.js';
import { fold } from '../../ui/shared/fold.js';
import { summarize } from '../../ui/shared/listing.js';
import { forwardBody, forwardOrigin } from '../../ui/shared/saved.js';
import { confirmedHits } from '../../ui/shared/search.js';
import { identity, startPage } from './support/page.js';

/** Folds [author, body] pairs; their ids are "0", "1", ... and they are a second apart. */
function thread(entries, context = {}) {
  const rows = entries.map(([author, body], at) => ({
    id: String(at),
    author,
    mine: author === 'me',
    ts: 1000 * (at + 1),
    state: '',
    body: parseBody(typeof body === 'string' ? body : JSON.stringify(body)),
  }));
  return fold(rows, { conv: 'c', saved: false, now: 0, ...context });
}
const text = (words, more) => ({ t: 'text', text: words, ...more });
const only = (body) => thread([['ann', body]]).messages[0];
globalThis.window ??= { addEventListener() {} };
installNotifications();

test('what each sort of body shows, counts and notifies', () => {
  const cases = [
    // body, shown, unread, notifies
    ['plain words', false, 0, false],
    ['{"text":"no kind"}', false, 0, false],
    ['["t"]', false, 0, false],
    [text('hi'), true, 1, true],
    [{ t: 'hologram' }, true, 1, true],
    [{ t: 'constructor' }, true, 1, true],
    [{ t: 'call', k: 'offer' }, true, 1, true],
    [{ t: 'call', k: 'end' }, false, 0, false],
    [{ t: 'timer', s: 1 }, true, 0, false],
    [{ t: 'status', text: 'x' }, false, 0, false],
    [{ t: 'poll', q: 'q', o: 'ab' }, false, 0, false],
    [{ t: 'poll', q: 'q', o: [] }, false, 0, false],
    [{ t: 'poll', q: 'q', o: ['only one', 7] }, false, 0, false],
    [{ t: 'loc', lat: '1', lon: 2 }, false, 0, false],
  ];
  for (const [body, ...expected] of cases) {
    const { messages } = thread([['ann', body]]);
    const actual = [messages.length === 1, summarize(messages, 0).unread, typeof body !== 'string' && notifies(body)];
    assert.deepEqual(actual, expected, JSON.stringify(body));
  }
});

test("what this account's other devices wrote is the user's own: read, and on the user's side", () => {
  const entries = [
    ['phone', text('from my phone')],
    ['ann', text('from Ann')],
  ];
  const { messages } = thread(entries, { own: new Set(['phone']) });
  assert.deepEqual(
    messages.map((message) => message.mine),
    [true, false],
  );
  assert.equal(summarize(messages, 0).unread, 1);
  assert.equal(summarize(thread(entries).messages, 0).unread, 2);
});

test('only what this device wrote can be edited or deleted for everyone here, and anything in Saved Messages', () => {
  const entries = [
    ['me', text('from here')],
    ['phone', text('from my phone')],
    ['ann', text('from Ann')],
  ];
  const changeable = (saved) =>
    thread(entries, { own: new Set(['phone']), saved }).messages.map((message) => Boolean(message.changeable));
  assert.deepEqual(changeable(false), [true, false, false]);
  // An edit from here of what the phone wrote reaches no reader: they take changes only from the author device.
  const edited = thread([...entries, ['me', { t: 'edit', target: '1', text: 'changed' }]], { own: new Set(['phone']) });
  assert.equal(edited.byId.get('1').text, 'from my phone');
  assert.deepEqual(changeable(true), [true, true, true]);
});

test('a message from one of my own devices raises no notification', async () => {
  const page = await startPage({ notify: () => null });
  const [phone, ann] = [identity('p'), identity('a')];
  S.info = { ...S.info, account: 'acc' };
  S.contacts = [
    { identity: phone, name: 'My phone', account: 'acc', chatId: 'c1' },
    { identity: ann, name: 'Ann', chatId: 'c2' },
  ];
  for (const from of [phone, ann]) arrivals.emit({ conv: 'c', id: from, from, body: text('hi') });
  assert.deepEqual(
    page.calls('notify').map(({ title }) => title),
    ['Ann'],
  );
});

test('a notification of a body without a name, such as a leaving, goes by the name its author gave in the chat', async () => {
  const page = await startPage({ notify: () => null });
  const mona = identity('m');
  S.contacts = [];
  page.logs.add('cl', text('hello', { n: 'Mona' }), { author: mona });
  const left = page.logs.add('cl', { t: 'left' }, { author: mona });
  await loadRows('cl');
  arrivals.emit({ conv: 'cl', id: left, from: mona, body: { t: 'left' } });
  assert.deepEqual(
    page.calls('notify').map(({ title }) => title),
    ['Mona'],
  );
});

test('only its author edits or deletes a message, except in Saved Messages', () => {
  const entries = [
    ['ann', text('one')],
    ['ann', text('two', { r: '0' })],
    ['ann', { t: 'edit', target: '1', text: 'first edit' }],
    ['ann', { t: 'edit', target: '1', text: 'last edit' }],
    ['bob', { t: 'edit', target: '1', text: 'by bob' }],
    ['bob', { t: 'del', target: '0' }],
  ];
  assert.deepEqual(
    thread(entries).messages.map((message) => message.text),
    ['one', 'last edit'],
  );
  const [deleted, edited] = thread(entries, { saved: true }).messages;
  assert.deepEqual([deleted.deleted, deleted.text, edited.text, edited.edited], [true, '', 'by bob', true]);
  assert.equal(edited.reply.text, '', 'a quote does not keep deleted words');
});

test('one reaction an author, the last one winning; none before its target', () => {
  const react = (author, e, target = '1') => [author, { t: 'react', target, e }];
  const { byId } = thread([
    react('eve', '👀'),
    ['ann', text('hi')],
    react('ann', '😂'),
    react('ann', '👍'),
    react('bob', '👍'),
    react('me', '❤️'),
    react('me', ''),
  ]);
  assert.deepEqual([...byId.get('1').reactions], [['👍', ['ann', 'bob']]]);
});

test('a disappearing message goes at its time, and the fold says when', () => {
  const entries = [['ann', text('brief', { x: 60 })]];
  assert.equal(thread(entries, { now: 60_999 }).staleAt, 61_000);
  assert.deepEqual(thread(entries, { now: 61_000 }).messages, []);
});

test('votes change a poll’s revision; only another person marks a note as listened', () => {
  const note = { t: 'file', name: 'voice-1.webm', mime: 'audio/webm' };
  const { byId } = thread([
    ['ann', { t: 'poll', q: 'q', o: ['a', 7, 'b'] }],
    ['ann', note],
    ['ann', note],
    ['bob', { t: 'vote', poll: '0', c: [1] }],
    ['ann', { t: 'feed', o: 'vp', p: '1' }],
    ['bob', { t: 'feed', o: 'vp', p: '2' }],
  ]);
  assert.deepEqual(byId.get('0').poll, { question: 'q', options: ['a', 'b'], multiple: false, revision: 1 });
  assert.deepEqual([byId.get('1').file.listened, byId.get('2').file.listened], [false, true]);
});

test('no value of a peer’s choosing gets past the readers as anything but text or a number', () => {
  const keys =
    'text n r x fw fc ff m name size mime manifest d w vx h id link at mode q o lat lon label identity who e';
  const hostile = [
    { _$litType$: 1 },
    [{ _$litType$: 1 }],
    { toString: 1, valueOf: 1, _$litType$: 1 },
    null,
    -1e308,
    1e308,
  ];
  for (const t of ['text', 'file', 'sticker', 'ginv', 'poll', 'card', 'loc', 'removed', 'react', 'future']) {
    for (const key of keys.split(' ')) {
      for (const value of hostile) {
        const body = { t, target: '0', fw: 1, q: 'q', o: ['a'], lat: 1, lon: 1, [key]: value };
        const { messages } = thread([
          ['ann', text('hi')],
          ['ann', body],
        ]);
        assert.doesNotMatch(
          JSON.stringify(messages, (_, v) => (v instanceof Map ? [...v] : v)),
          /litType/,
          `${t}.${key}`,
        );
        assert.doesNotThrow(() => new Date(messages.at(-1).ginv?.at ?? 0).toISOString());
      }
    }
  }
});

test('a file’s name is neither a path nor in disguise', () => {
  const names = { '../../.bashrc': '.bashrc', 'a\\b.txt': 'b.txt', 'photo\u202egpj.exe': 'photogpj.exe', 'x/': 'file' };
  for (const [name, shown] of Object.entries(names)) assert.equal(only({ t: 'file', name }).file.name, shown);
});

test('a forward keeps the first sender, counts up to 255 and copies nothing else', () => {
  const forward = (body) => forwardBody(only(body), forwardOrigin(only(body), 'Me', 'Ann'));
  assert.deepEqual(
    forward(text('hi', { r: '9', x: 1e9, all: true, lp: { u: 1 }, fc: 9 })),
    text('hi', { lp: { u: 1 }, fw: 1, ff: 'Ann', fc: 1 }),
  );
  assert.deepEqual(forward(text('hi', { fw: 1, ff: ' Zed ', fc: 4 })), text('hi', { fw: 1, ff: 'Zed', fc: 5 }));
  assert.equal(forward(text('hi', { fw: 1, fc: 255 })).fc, 255);
  // A count in a string is not a number.
  assert.deepEqual([only(text('hi', { fw: 1, fc: '9' })).fc, only(text('hi', { fw: 1, fc: 9 })).fc], [1, 9]);
  const long = only({ t: 'poll', q: 'q'.repeat(500), o: ['a'.repeat(300), 'b'] }).poll;
  assert.deepEqual([long.question.length, long.options.map((option) => option.length)], [200, [80, 1]]);
  assert.deepEqual(forward({ t: 'loc', lat: 1, lon: 2, lv: 1 }), { t: 'loc', lat: 1, lon: 2, fw: 1, ff: 'Ann', fc: 1 });
  assert.equal(forward({ t: 'poll', q: 'q', o: ['a', 'b'] }), null);
});

test('the seal is the first eight bytes of the digest as twelve digits', async () => {
  const digest = createHash('sha256').update('tavrin-seal-v1|0|ann|1000|héllo').digest();
  const seal = await messageSeal(only(text('héllo')));
  assert.match(seal, /^\d{4} \d{4} \d{4}$/);
  assert.equal(BigInt(seal.replaceAll(' ', '')), digest.readBigUInt64BE() % 10n ** 12n);
});

test('search hits are shown as the chat shows their messages', () => {
  const folded = thread(
    [
      ['ann', text('lunch at noon')],
      ['ann', { t: 'edit', target: '0', text: 'dinner at eight' }],
      ['ann', text('lunch soon')],
      ['ann', { t: 'del', target: '2' }],
      ['bob', text('lunch here')],
      ['ann', { t: 'edit', target: '4', text: 'lunch elsewhere' }],
      ['ann', text('lunch that vanished', { x: 1 })],
    ],
    { now: 60_000 },
  );
  const ids = (query, found) => confirmedHits(folded, new Set(found), query).map((message) => message.id);
  assert.deepEqual(ids('lunch', ['0', '2', '4', '6']), ['4']);
  assert.deepEqual(ids('dinner', ['0']), ['0']);
  assert.deepEqual(ids('dinner', []), []);
});

test('a line without a name, such as a leaving, goes by the name its author last gave in the chat', () => {
  const { messages } = thread([
    ['mona', text('hello', { n: 'Mona' })],
    ['ann', { t: 'left' }],
    ['mona', text('bye', { n: 'Mona L.' })],
    ['mona', { t: 'left' }],
  ]);
  assert.deepEqual(
    messages.map((message) => message.claimedName),
    ['Mona', '', 'Mona L.', 'Mona L.'],
  );
});
