import './support/globals.js';
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { channelTag, deleteText, editText, foldPosts, mayChange } from '../../ui/shared/chanEdit.js';
import { buildCard, cardCopy, initialsOf, qrRuns, wrap } from '../../ui/shared/inviteCard.js';
import en from '../../ui/locales/en.json' with { type: 'json' };

const HOUR = 3600_000;
const OWNER = 'o'.repeat(64);
const AUTHOR = 'a'.repeat(64);
const OTHER = 'b'.repeat(64);
const post = (id, author, ts, body) => ({ id, author, ts, body });

test('edits and deletes fold into the posts that readers see', () => {
  const base = [
    post('p1', AUTHOR, 1e12, 'first'),
    post('p2', OTHER, 1e12 + 1, 'second'),
    post('p3', AUTHOR, 1e12 + 2, null),
  ];
  const cases = [
    [
      'an edit by the author within 48 hours',
      [post('c', AUTHOR, 1e12 + 47 * HOUR, editText('p1', 'new'))],
      ['new', 'second', null],
    ],
    [
      'an edit after 49 hours is ignored',
      [post('c', AUTHOR, 1e12 + 49 * HOUR, editText('p1', 'late'))],
      ['first', 'second', null],
    ],
    [
      'an edit by someone else is ignored',
      [post('c', OTHER, 1e12 + 5, editText('p1', 'theirs'))],
      ['first', 'second', null],
    ],
    ['the owner deletes anybody’s post', [post('c', OWNER, 1e12 + 5, deleteText('p2'))], ['first', null]],
    [
      'a plain member cannot delete another’s post',
      [post('c', AUTHOR, 1e12 + 5, deleteText('p2'))],
      ['first', 'second', null],
    ],
    [
      'a delete is final, a later edit changes nothing',
      [post('c1', AUTHOR, 1e12 + 5, deleteText('p1')), post('c2', AUTHOR, 1e12 + 6, editText('p1', 'back'))],
      ['second', null],
    ],
    [
      'the latest edit wins, equal times take the later one',
      [
        post('c1', AUTHOR, 1e12 + 9, editText('p1', 'nine')),
        post('c2', AUTHOR, 1e12 + 7, editText('p1', 'seven')),
        post('c3', AUTHOR, 1e12 + 9, editText('p1', 'nine again')),
      ],
      ['nine again', 'second', null],
    ],
    [
      'a change of a control post or of nothing is dropped',
      [post('c', AUTHOR, 1e12 + 5, editText('c', 'x')), post('d', AUTHOR, 1e12 + 6, '\u0001gpfp:{}')],
      ['first', 'second', null],
    ],
    [
      'a malformed change stays hidden and changes nothing',
      [post('c', AUTHOR, 1e12 + 5, '\u0001tved:{not json')],
      ['first', 'second', null],
    ],
  ];
  for (const [name, changes, bodies] of cases) {
    assert.deepEqual(
      foldPosts([...base, ...changes], OWNER).map((shown) => shown.body),
      bodies,
      name,
    );
  }
  // Seconds from older engines count as seconds.
  const old = [
    post('p', AUTHOR, 1_700_000_000, 'x'),
    post('c', AUTHOR, 1_700_000_000 * 1000 + HOUR, editText('p', 'y')),
  ];
  assert.deepEqual(foldPosts(old, OWNER)[0], { ...old[0], body: 'y', edited: true });
});

test('who may edit or delete a post now', () => {
  const now = 2e12;
  const fresh = post('p', AUTHOR, now - HOUR, 'x');
  const old = post('p', AUTHOR, now - 49 * HOUR, 'x');
  assert.deepEqual(mayChange(fresh, AUTHOR, OWNER, now), { edit: true, del: true });
  assert.deepEqual(mayChange(old, AUTHOR, OWNER, now), { edit: false, del: true });
  assert.deepEqual(mayChange(fresh, OWNER, OWNER, now), { edit: false, del: true });
  assert.deepEqual(mayChange(fresh, OTHER, OWNER, now), { edit: false, del: false });
});

test('a channel tag is the first half of a hash that only followers can compute', async () => {
  const tag = await channelTag('c'.repeat(32));
  assert.match(tag, /^[0-9a-f]{32}$/);
  assert.notEqual(tag, await channelTag('d'.repeat(32)));
});

test('initials, wrapping and QR runs of the invite card', () => {
  assert.deepEqual(['Arisan RT 05', '05 07', '', '  ', 'ann', '@bob smith'].map(initialsOf), [
    'AR',
    '00',
    '?',
    '?',
    'A',
    'BS',
  ]);
  const title = 'A'.repeat(80);
  assert.deepEqual(wrap('one two three', 2000, 10, 'ui', 2), ['one two three']);
  const lines = wrap('word '.repeat(40).trim(), 300, 48, 'display', 2);
  assert.equal(lines.length, 2);
  assert.ok(lines[1].endsWith('…'));
  assert.deepEqual(qrRuns(3, '110011111'), [
    [0, 0, 2],
    [1, 1, 2],
    [2, 0, 3],
  ]);
  const card = buildCard({
    format: 'portrait',
    theme: 'light',
    title,
    photo: null,
    copy: cardCopy(en.card, { kind: 'group', date: String, lang: 'en' }, 'x'),
    matrix: { n: 21, bits: '1'.repeat(441) },
  });
  const shownTitle = card.nodes.find((node) => node.kind === 'text' && node.text.startsWith('AAA'));
  assert.ok(shownTitle.text.endsWith('…') && shownTitle.text.length < 80);
  // The code and its quiet zone fit the plate.
  assert.ok(card.qr.x - 4 * (card.qr.size / 21) >= 230 && card.qr.x + card.qr.size <= 850);
});

test('the texts of an invite card follow its kind', () => {
  const date = () => '1 Jan 2027, 10:00';
  const copy = (info, link = 'tavrin://i/x') => cardCopy(en.card, { date, lang: 'en', ...info }, link);
  assert.equal(copy({ kind: 'contact' }).sub, 'invites you to chat on Tavrin');
  assert.equal(copy({ kind: 'group', members: 1 }).sub, 'Group, 1 member');
  assert.equal(copy({ kind: 'group', members: 3 }).sub, 'Group, 3 members');
  assert.equal(copy({ kind: 'circle', members: 3 }).sub, 'Circle');
  assert.equal(copy({ kind: 'channel' }).tagline, 'No Tavrin server. No phone number needed.');
  assert.equal(
    copy({ kind: 'contact', until: 1, once: true }).validity,
    'Valid until 1 Jan 2027, 10:00 · Works for one person',
  );
  // A one-time contact invite with a code carries the code; no store link leaves the install line out.
  assert.deepEqual(copy({ kind: 'contact', until: 1, code: 'TV-ABCD' }, 'TV-ABCD').caption.split('\n'), [
    'Chat with me on Tavrin. Open this link in Tavrin (works once):',
    'TV-ABCD',
    'Valid until 1 Jan 2027, 10:00',
  ]);
  assert.match(copy({ kind: 'channel', name: 'News' }, 'l', 'x').caption, /^Follow the channel "News" on Tavrin:\nl$/);
  assert.match(
    copy({ kind: 'live', name: 'Show', storeLink: 'https://get' }).caption,
    /\nGet Tavrin for your phone: https:\/\/get$/,
  );
});

test('a post carried in a chat leaves no row there once it is taken, refused or passed on', async () => {
  const { installChannels } = await import('../../ui/screens/channels.js');
  const { arrivals } = await import('../../ui/core/events.js');
  const { rowsForgotten } = await import('../../ui/core/conversations.js');
  const { S } = await import('../../ui/core/state.js');
  const { ME, identity, settle, startPage } = await import('./support/page.js');
  const [ann, bob, stranger] = ['a', 'b', 'c'].map(identity);
  const page = await startPage({
    'channel.list': () => [],
    'channel.receive': ({ post }) => {
      const failure = {
        broken: 'io: disk',
        unfollowed: 'NO_CHANNEL: unknown channel',
        garbled: 'BAD_POST: malformed post',
        odd: 'invalid argument: hex',
      }[post];
      return failure
        ? Promise.reject(new Error(failure))
        : { status: post === 'fresh' ? 'new' : 'known', forwardTo: [bob] };
    },
  });
  S.contacts = [
    { identity: ann, chatId: 'withAnn', name: 'Ann' },
    { identity: bob, chatId: 'withBob', name: 'Bob' },
  ];
  S.groups = [{ id: 'group', name: 'Team', members: [ME, ann, stranger] }];
  installChannels();
  const carry = (conv, from, post) => {
    const id = page.logs.add(conv, { t: 'chan', c: 'c'.repeat(32), p: post }, { author: from });
    arrivals.emit({ conv, id, from, body: { t: 'chan', c: 'c'.repeat(32), p: post } });
    return id;
  };
  const told = [];
  rowsForgotten.on((forgotten) => told.push(forgotten));
  // Under the id of a message of mine: the star, file or mesh copy kept under that id is my message's.
  const mine = page.logs.add('withAnn', { t: 'text', text: 'mine' }, { author: ME });
  page.logs.add('withAnn', { t: 'chan', c: 'c'.repeat(32), p: 'again' }, { id: mine, author: ann });
  arrivals.emit({ conv: 'withAnn', id: mine, from: ann, body: { t: 'chan', c: 'c'.repeat(32), p: 'again' } });
  carry('withAnn', ann, 'fresh');
  carry('withAnn', ann, 'again');
  // Refusals are final: a contact's neighbours include those who do not follow the channel.
  for (const post of ['unfollowed', 'garbled', 'odd']) carry('withAnn', ann, post);
  carry('group', stranger, 'fresh');
  const broken = carry('withAnn', ann, 'broken');
  await settle();
  assert.deepEqual(
    page.logs.rows('withAnn').map((row) => row.id),
    [mine, broken],
  );
  assert.deepEqual(told, []);
  assert.deepEqual(page.logs.rows('group'), []);
  // Passed on to Bob, whose chat keeps no copy of what went out.
  assert.equal(page.calls('send').length, 1);
  assert.deepEqual(page.logs.rows('withBob'), []);
  assert.ok(page.calls('message.forget').some(({ conv, author }) => conv === 'withBob' && author === ME));
});
