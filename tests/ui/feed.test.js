import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  FRIENDS,
  addSeen,
  backfillTargets,
  mergeTimeline,
  pathUpdateDelayMs,
  reduceCircle,
  threads,
  validFeed,
} from '../../ui/shared/feed.js';

const A = 'a'.repeat(64);
const B = 'b'.repeat(64);
const C = 'c'.repeat(64);
let next = 0;
const row = (author, ts, body) => ({
  id: `r${next++}`,
  author,
  mine: author === A,
  ts,
  body: JSON.stringify({ t: 'feed', ...body }),
});
const post = (p, extra = {}) => ({ o: 'post', p, x: `text ${p}`, ...extra });

test('one audience reduces to posts: first copy wins, only authors edit, reactions move', () => {
  const rows = [
    row(B, 1, post('post01')),
    row(B, 2, post('post01', { x: 'second copy' })),
    row(C, 3, { o: 'edit', p: 'post01', x: 'not yours' }),
    row(B, 4, { o: 'edit', p: 'post01', x: 'edited' }),
    row(A, 5, { o: 'rx', p: 'post01', e: '❤️' }),
    row(A, 6, { o: 'rx', p: 'post01', e: '😂' }),
    row(C, 7, { o: 'rx', p: 'post01', e: '❤️' }),
    // Relayed by the author for C: counts as C's own, replacing C's heart.
    row(B, 8, { o: 'rx', p: 'post01', e: '👏', by: C }),
    // Relayed by someone who is not the author: counts as that someone's.
    row(C, 9, { o: 'rx', p: 'post01', e: '😮', by: A }),
    row(A, 10, { o: 'cmt', p: 'post01', c: 'cmt001', x: 'nice' }),
    row(A, 11, { o: 'cmt', p: 'post01', c: 'cmt001', x: 'again' }),
    row(C, 12, { o: 'cdel', p: 'post01', c: 'cmt001' }),
  ];
  const [shown] = reduceCircle('c'.repeat(32), rows, 100, {}, A);
  assert.equal(shown.x, 'edited');
  assert.equal(shown.edited, true);
  assert.deepEqual(shown.reactions, { '😂': [A], '😮': [C] });
  assert.equal(shown.myReaction, '😂');
  assert.deepEqual(
    shown.comments.map((one) => one.x),
    ['nice'],
  );
  // The author's comment delete removes anybody's comment.
  const deleted = reduceCircle(
    'c'.repeat(32),
    [...rows, row(B, 13, { o: 'cdel', p: 'post01', c: 'cmt001' })],
    100,
    {},
    A,
  );
  assert.deepEqual(deleted[0].comments, []);
});

test('expiry, the friends mark, deletes that stay, and my seen list', () => {
  const rows = [
    row(B, 1000, post('short1', { ex: 86_400 })),
    row(B, 1000, post('nofmark')),
    row(A, 1000, post('mine01', { au: 'f' })),
    row(B, 1000, post('gone01', { au: 'f' })),
    row(B, 1001, { o: 'del', p: 'gone01' }),
    row(B, 1002, post('gone01', { au: 'f' })),
    // A delete that sorts before its post, as a copy that came late does.
    row(B, 999, { o: 'del', p: 'late01' }),
    row(B, 1003, post('late01', { au: 'f' })),
  ];
  const keys = (now) => reduceCircle(FRIENDS, rows, now, { mine01: [A, C] }, A).map((one) => one.p);
  assert.deepEqual(keys(2000), ['mine01']);
  const all = reduceCircle('c'.repeat(32), rows, 1000 + 86_399_000, {}, A).map((one) => one.p);
  assert.deepEqual(all, ['short1', 'nofmark', 'mine01']);
  assert.deepEqual(reduceCircle(FRIENDS, rows, 2000, { mine01: [A, C] }, A)[0].seenBy, [C]);
});

test('bodies from the wire are checked whole', () => {
  const cases = [
    [{ t: 'feed', o: 'post', p: 'abc123', x: 'x'.repeat(2001) }, null],
    [{ t: 'feed', o: 'post', p: 'abc', x: 'short id' }, null],
    [{ t: 'feed', o: 'post', p: 'abc123' }, null],
    [
      { t: 'feed', o: 'post', p: 'abc123', mood: 'santai', ex: 1e12 },
      { t: 'feed', o: 'post', p: 'abc123', mood: 'santai', ex: 31_536_000 },
    ],
    [{ t: 'feed', o: 'rx', p: 'abc123', e: '👍' }, null],
    [
      { t: 'feed', o: 'rx', p: 'abc123', e: '', by: 'nope' },
      { t: 'feed', o: 'rx', p: 'abc123', e: '' },
    ],
    [{ t: 'feed', o: 'cmt', p: 'abc123', c: 'cmt001', x: '   ' }, null],
    [{ t: 'feed', o: 'seen', p: 'abc123', g: 'everyone' }, null],
    [
      { t: 'feed', o: 'sseen', s: 'a1_-' },
      { t: 'feed', o: 'sseen', s: 'a1_-' },
    ],
    [
      { t: 'feed', o: 'sseen', s: 'abcde' },
      { t: 'feed', o: 'sseen', s: 'abcde' },
    ],
    [{ t: 'feed', o: 'sseen', s: 'abc' }, null],
    [{ t: 'feed', o: 'sseen', s: 'a'.repeat(41) }, null],
    [{ t: 'feed', o: 'sseen', s: 'ab.d' }, null],
    [
      { t: 'feed', o: 'circ', n: ' Crew ', a: 2 },
      { t: 'feed', o: 'circ', n: 'Crew' },
    ],
    [{ t: 'feed', o: 'unknown' }, null],
  ];
  for (const [body, expected] of cases) assert.deepEqual(validFeed(body), expected, JSON.stringify(body));
  const media = Array.from({ length: 8 }, (_, n) => ({
    manifest: `m${n}`,
    mime: n === 0 ? 'text/html' : 'image/png',
    size: 1,
  }));
  assert.equal(validFeed({ t: 'feed', o: 'post', p: 'abc123', m: media }).m.length, 6);
});

test('merging, catch-up, threads, seen lists and path delays', () => {
  const one = reduceCircle('c'.repeat(32), [row(B, 5, post('shared'))], 10, {}, A);
  const two = reduceCircle(
    'd'.repeat(32),
    [row(B, 5, post('shared')), row(C, 6, { o: 'rx', p: 'shared', e: '❤️' })],
    10,
    {},
    A,
  );
  const [merged] = mergeTimeline([one, two]);
  assert.deepEqual(merged.circles, ['c'.repeat(32), 'd'.repeat(32)]);
  assert.deepEqual(merged.reactions, { '❤️': [C] });

  const record = { ts: 0, chats: ['x'], body: { t: 'feed', o: 'post', p: 'abc123', x: 'hi', au: 'f' } };
  assert.deepEqual(backfillTargets(record, ['x', 'y'], 6 * 86_400_000), ['y']);
  assert.deepEqual(backfillTargets(record, ['x', 'y'], 8 * 86_400_000), []);
  assert.deepEqual(
    backfillTargets({ ...record, chats: Array.from({ length: 1000 }, (_, n) => `c${n}`) }, ['y'], 1),
    [],
  );

  const rows = threads([
    { c: 'r1', author: A, mine: true, ts: 1, x: 'root' },
    { c: 'r2', author: B, mine: false, ts: 2, x: 'reply', rp: 'r1' },
    { c: 'r3', author: B, mine: false, ts: 3, x: 'orphan', rp: 'gone' },
  ]);
  assert.deepEqual(
    rows.map((one) => [one.x, one.depth]),
    [
      ['root', 0],
      ['reply', 1],
      ['orphan', 0],
    ],
  );
  // Replies that name each other in a ring, and a later reply to one of them: every comment shows.
  const ring = threads([
    { c: 'ca', author: B, mine: false, ts: 1, x: 'A', rp: 'cc' },
    { c: 'cb', author: B, mine: false, ts: 2, x: 'B', rp: 'ca' },
    { c: 'cc', author: B, mine: false, ts: 3, x: 'C', rp: 'cb' },
    { c: 'cd', author: B, mine: false, ts: 4, x: 'D', rp: 'cc' },
    { c: 'ce', author: B, mine: false, ts: 5, x: 'E', rp: 'ce' },
  ]);
  assert.deepEqual(
    ring.map((one) => [one.x, one.depth]),
    [
      ['A', 0],
      ['B', 1],
      ['C', 1],
      ['D', 1],
      ['E', 0],
    ],
  );
  assert.equal(addSeen('a,b', 'a'), 'b,a');
  assert.equal(addSeen(Array.from({ length: 5000 }, (_, n) => `i${n}`).join(','), 'new').split(',').length, 5000);
  assert.equal(pathUpdateDelayMs(16), 2000);
  assert.equal(
    pathUpdateDelayMs(2000, () => 0.999999),
    5000 + 1_799_998,
  );
});

test("a post's media is recorded as on this computer only once its download has finished", async (t) => {
  const { useClock } = await import('./support/clock.js');
  const { lastToast, startPage } = await import('./support/page.js');
  const { engineEvents } = await import('../../ui/core/events.js');
  const { installFeed } = await import('../../ui/screens/feed.js');
  const { loadMedia } = await import('../../ui/screens/feedPosts.js');
  installFeed();
  const clock = useClock(t);
  let active = true;
  const page = await startPage({
    cache_path: ({ name }) => `/cache/${name}`,
    'file.download': ({ manifest }) => ({ file: `file-of-${manifest}` }),
    'file.progress': () => ({ active }),
  });
  const recorded = () => page.calls('meta.put').filter(({ key }) => key.startsWith('status.media.'));
  const item = (manifest) => ({ manifest, size: 2048 });
  // The cache name is a hash, which the runtime works out off the event loop.
  const downloads = async (n) => {
    while (page.calls('file.download').length < n) await new Promise(setImmediate);
  };

  const finished = loadMedia({ author: B }, item('m1'));
  await downloads(1);
  await clock.advance(5000);
  assert.deepEqual(recorded(), [], 'nothing while the transfer runs');
  engineEvents.emit({ type: 'fileComplete', file: 'file-of-m1' });
  await clock.advance(250);
  await finished;
  assert.equal(recorded().length, 1);
  assert.match(recorded()[0].value, /^\/cache\/feed-[0-9a-f]{64}$/);
  assert.equal(page.calls('file.download')[0].maxSize, 2048);

  // A transfer that stops short, its author gone, leaves no record and says so.
  active = false;
  const stopped = loadMedia({ author: B }, item('m2'));
  await downloads(2);
  await clock.advance(10_000);
  await stopped;
  assert.equal(recorded().length, 1);
  assert.equal(lastToast(), 'Could not load. The author may be offline.');
});

test("a member who joined an announcement circle after its marker is held to the engine's policy", async () => {
  const { ME, settle, startPage } = await import('./support/page.js');
  const { S } = await import('../../ui/core/state.js');
  const { PANE, refresh, view } = await import('../../ui/screens/feedPosts.js');
  const { canPostIn } = await import('../../ui/shared/feed.js');
  const [news, chat] = ['1'.repeat(32), '2'.repeat(32)];
  const policies = {
    [news]: { version: 2, annAdmins: true, admins: [C] },
    [chat]: { version: 1, annAdmins: false, admins: [] },
  };
  await startPage({
    'group.policy': ({ conv }) => policies[conv],
    'channel.list': () => [],
  });
  Object.assign(S, {
    pane: { id: PANE },
    groups: [news, chat].map((id) => ({ id, name: id, members: [B, C, ME] })),
    meta: { [`circle.${news}`]: '1', [`circle.${chat}`]: '1' },
  });
  await refresh();
  await settle();
  const postable = (who) => view.circles.filter((circle) => canPostIn(circle, who, view.admins[circle.id]));
  assert.deepEqual(
    [ME, C, B].map((who) => postable(who).map((circle) => circle.id)),
    [[chat], [news, chat], [news, chat]],
  );
  assert.equal(S.meta[`circleAnn.${news}`], '1');
});

test('"seen" and "sseen" count only when they come 1:1 from someone who got that post or status of mine', async () => {
  const { ME, identity, startPage } = await import('./support/page.js');
  const { S } = await import('../../ui/core/state.js');
  const { onFeed } = await import('../../ui/screens/feedPosts.js');
  const page = await startPage();
  const [ann, bob] = [identity('a'), identity('b')];
  const circle = '3'.repeat(32);
  const mine = 'mypost0001';
  page.logs.add(circle, { t: 'feed', o: 'post', p: mine, x: 'mine' }, { author: ME });
  page.logs.add(circle, { t: 'feed', o: 'post', p: 'annpost001', x: 'hers' }, { author: ann });
  S.contacts = [
    { identity: ann, chatId: 'ca', name: 'Ann' },
    { identity: bob, chatId: 'cb', name: 'Bob' },
  ];
  S.groups = [{ id: circle, name: 'Close', members: [ME, ann] }];
  const sent = { ts: 1, chats: ['ca'], body: { t: 'feed', o: 'post', p: 'friends001', x: 'hi', au: 'f' } };
  Object.assign(S.meta, {
    [`circle.${circle}`]: '1',
    'status.mine.status0001': JSON.stringify({ text: 'up', ts: 1 }),
    'verev.sent.friends001': JSON.stringify(sent),
  });
  const cases = [
    // conv, from, body, the key it may leave a record under
    ['ca', ann, { o: 'sseen', s: 'status0001' }, 'status.seenby.status0001'],
    [circle, ann, { o: 'sseen', s: 'status0002' }, null],
    ['ca', ann, { o: 'sseen', s: 'someone001' }, null],
    ['cb', ann, { o: 'sseen', s: 'status0001' }, null],
    ['ca', ann, { o: 'seen', g: 'friends', p: 'friends001' }, 'feed.seen.friends.friends001'],
    ['cb', bob, { o: 'seen', g: 'friends', p: 'friends001' }, null],
    ['ca', ann, { o: 'seen', g: 'friends', p: 'anyone0001' }, null],
    ['ca', ann, { o: 'seen', g: circle, p: mine }, `feed.seen.${circle}.${mine}`],
    ['ca', ann, { o: 'seen', g: circle, p: 'annpost001' }, null],
    ['cb', bob, { o: 'seen', g: circle, p: mine }, null],
    [circle, ann, { o: 'seen', g: circle, p: 'mypost0002' }, null],
  ];
  for (const [conv, from, body, key] of cases) {
    const before = new Set(Object.keys(S.meta));
    await onFeed({ conv, id: 'x', from, body: { t: 'feed', ...body } });
    const added = Object.keys(S.meta).filter((one) => !before.has(one));
    assert.deepEqual(added, key ? [key] : [], JSON.stringify(body));
    if (key) assert.equal(S.meta[key], from);
  }
});

test('a friends post deleted or edited while a catch-up sends it stays so, and the new friend hears of it', async () => {
  const { identity, settle, startPage } = await import('./support/page.js');
  const { S } = await import('../../ui/core/state.js');
  const { PANE, each, refresh } = await import('../../ui/screens/feedPosts.js');
  /** @type {(() => void)[]} */
  const slow = [];
  const page = await startPage({ 'channel.list': () => [] });
  const send = page.answers.send;
  // The catch-up's copy to the new friend takes its time.
  page.answers.send = (args) =>
    args.conv === 'cb' && JSON.parse(args.body).o === 'post'
      ? new Promise((resolve) => slow.push(() => resolve(send(args))))
      : send(args);
  const bodiesTo = (conv, since) =>
    page
      .calls('send')
      .slice(since)
      .filter((call) => call.conv === conv)
      .map((call) => JSON.parse(call.body));
  const key = 'verev.sent.friends001';
  const post = { aud: 'friends', mine: true, p: 'friends001', key: 'friends.friends001', circles: [] };

  for (const [change, kept] of [
    [{ t: 'feed', o: 'del', p: post.p }, undefined],
    [
      { t: 'feed', o: 'edit', p: post.p, x: 'better' },
      { x: 'better', ed: 1, chats: ['ca', 'cb'] },
    ],
  ]) {
    const since = page.calls('send').length;
    Object.assign(S, {
      pane: { id: PANE },
      contacts: [
        { identity: identity('a'), chatId: 'ca', name: 'Ann' },
        { identity: identity('b'), chatId: 'cb', name: 'Bob' },
      ],
      meta: {
        [key]: JSON.stringify({
          ts: Date.now(),
          chats: ['ca'],
          body: { t: 'feed', o: 'post', p: post.p, x: 'hi', au: 'f' },
        }),
      },
    });
    await refresh();
    await settle();
    assert.equal(slow.length, 1, 'the catch-up is sending to the new friend');
    await each(post, change);
    slow.shift()();
    for (let turn = 0; turn < 5; turn += 1) await settle();

    const record = S.meta[key] && JSON.parse(S.meta[key]);
    assert.deepEqual(record && { x: record.body.x, ed: record.ed, chats: record.chats }, kept, change.o);
    assert.deepEqual(
      bodiesTo('cb', since).map((body) => body.o),
      ['post', change.o],
      change.o,
    );
  }
});

test("a circle member who is no contact is called by the name given in the circle's posts", async () => {
  const { ME, identity, startPage } = await import('./support/page.js');
  const { S } = await import('../../ui/core/state.js');
  const { PANE, nameOf, refresh, view } = await import('../../ui/screens/feedPosts.js');
  const page = await startPage({ 'channel.list': () => [], 'group.policy': () => null });
  const circle = '5'.repeat(32);
  const [mona, ann] = [identity('m'), identity('a')];
  page.logs.add(circle, { t: 'feed', o: 'post', p: 'monapost01', x: 'hi', n: 'Mona' }, { author: mona });
  page.logs.add(circle, { t: 'feed', o: 'post', p: 'annpost001', x: 'yo', n: 'Annie' }, { author: ann });
  Object.assign(S, {
    pane: { id: PANE },
    contacts: [{ identity: ann, chatId: 'ca', name: 'Ann' }],
    groups: [{ id: circle, name: 'Close', members: [ME, mona, ann] }],
    meta: { [`circle.${circle}`]: '1' },
  });
  await refresh();
  const named = (who) => nameOf(who, view.claimed.get(who));
  assert.deepEqual([named(mona), named(ann), named(identity('z'))], ['Mona', 'Ann', 'Member zzzzzz']);
});

test("a post's seen mark and media record go with the post; a downloaded file goes with them, a picked one stays", async () => {
  const { identity, settle, startPage } = await import('./support/page.js');
  const { S } = await import('../../ui/core/state.js');
  const { feedMediaName } = await import('../../ui/shared/feed.js');
  const { PANE, posting, refresh } = await import('../../ui/screens/feedPosts.js');
  const removed = [];
  let failing = true;
  const page = await startPage({
    'channel.list': () => [],
    remove_cache: ({ name }) => (removed.push(name), null),
  });
  const reading = page.answers.messages;
  page.answers.messages = (args) => {
    if (failing) throw new Error('busy');
    return reading(args);
  };
  const ann = identity('a');
  const media = (manifest) => ({ manifest, size: 10, mime: 'image/png' });
  const feed = (body, ago) =>
    page.logs.add('ca', { t: 'feed', au: 'f', ...body }, { author: ann, ts: Date.now() - ago });
  feed({ o: 'post', p: 'kept0000', x: 'still here', m: [media('m-kept')] }, 1000);
  feed({ o: 'post', p: 'gone0000', x: 'deleted', m: [media('m-deleted')] }, 2000);
  feed({ o: 'del', p: 'gone0000' }, 1500);
  feed({ o: 'post', p: 'late0000', x: 'a day', ex: 86_400, m: [media('m-expired')] }, 2 * 86_400_000);
  const cached = async (manifest) => `/cache/${await feedMediaName(manifest)}`;
  Object.assign(S, {
    pane: { id: PANE },
    contacts: [{ identity: ann, chatId: 'ca', name: 'Ann' }],
    meta: {
      [`feed.told.${ann}:kept0000`]: '1',
      [`feed.told.${ann}:gone0000`]: '1',
      [`feed.told.${ann}:late0000`]: '1',
      'status.media.m-kept': await cached('m-kept'),
      'status.media.m-deleted': await cached('m-deleted'),
      'status.media.m-expired': await cached('m-expired'),
      'status.media.m-picked': '/home/me/Pictures/beach.png',
      'status.media.m-posting': '/home/me/Pictures/next.png',
    },
  });
  posting.add('m-posting');
  const kept = () => Object.keys(S.meta).sort();
  const before = kept();
  // A feed read only in part says nothing of what is gone.
  await refresh();
  await settle();
  assert.deepEqual([kept(), removed], [before, []]);

  failing = false;
  await refresh();
  // The cache names are hashes, worked out off the event loop.
  for (let turn = 0; turn < 1000 && S.meta['status.media.m-picked']; turn += 1) await new Promise(setImmediate);
  assert.deepEqual(kept(), [`feed.told.${ann}:kept0000`, 'status.media.m-kept', 'status.media.m-posting']);
  assert.deepEqual(removed.sort(), [await feedMediaName('m-deleted'), await feedMediaName('m-expired')].sort());
  posting.delete('m-posting');
});
