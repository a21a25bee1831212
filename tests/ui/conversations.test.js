import assert from 'node:assert/strict';
import { test } from 'node:test';
import { clearChat, deleteContact } from '../../ui/chat/chatActions.js';
import { choicesFor } from '../../ui/chat/newSheet.js';
import { runSearch, searchHits } from '../../ui/chat/search.js';
import { installStars, isStarred, toggleStar } from '../../ui/chat/stars.js';
import { refreshChats } from '../../ui/core/chats.js';
import {
  claimedNames,
  forgetAll,
  forgetRows,
  loadRows,
  markChanged,
  reloadRows,
  rowsOf,
  syncRows,
  threadOf,
} from '../../ui/core/conversations.js';
import { installEngineEvents, noteRelayOnly, startEngine } from '../../ui/core/engine.js';
import { systemLine } from '../../ui/core/describe.js';
import { engineEvents, onBody } from '../../ui/core/events.js';
import { installMeshCopies } from '../../ui/core/meshCopies.js';
import { setMeta } from '../../ui/core/meta.js';
import { markRead } from '../../ui/core/navigation.js';
import { fitsOneMessage, sendBody, sendTyping } from '../../ui/core/send.js';
import { S, acceptedContacts, chatOf, nameOf } from '../../ui/core/state.js';
import { invitable } from '../../ui/screens/groups.js';
import { useClock } from './support/clock.js';
import { ME, identity, settle, startPage } from './support/page.js';

const text = (words, more) => ({ t: 'text', text: words, ...more });
const ids = (rows) => rows.map((row) => row.id);
const fill = (page, conv, n) => Array.from({ length: n }, (_, i) => page.logs.add(conv, text(`filler ${i}`)));
const withContact = (chatId, more) => (S.contacts = [{ identity: identity('a'), chatId, name: 'Ann', ...more }]);
installEngineEvents();
installMeshCopies();
installStars();

test('a long conversation is read in pages, and a new message fetches only the tail', async () => {
  const page = await startPage();
  fill(page, 'long', 5000);
  const loaded = await loadRows('long');
  assert.ok(loaded.length >= 2000 && loaded.length < 5000);
  assert.deepEqual(ids(loaded), ids(page.logs.rows('long').slice(-loaded.length)));

  const asked = page.calls('messages').length;
  await Promise.all(fill(page, 'long', 3).map((id) => syncRows('long', id)));
  assert.deepEqual(
    page
      .calls('messages')
      .slice(asked)
      .map(({ limit }) => limit),
    [10],
  );
  assert.equal(rowsOf('long')[0], loaded[0], 'old rows are not parsed again');
  assert.equal(threadOf('long'), threadOf('long'));
});

test('the copy stays equal to the log through bursts, late arrivals, old receipts and imports', async () => {
  const page = await startPage();
  const own = page.logs.add('busy', text('mine'), { author: ME, state: 'sent' });
  fill(page, 'busy', 300);
  await loadRows('busy');
  const agrees = () => assert.deepEqual(ids(rowsOf('busy')), ids(page.logs.rows('busy')));

  await syncRows('busy', fill(page, 'busy', 700).at(-1));
  agrees();
  await syncRows('busy', page.logs.add('busy', text('late'), { lamport: 20.5 }));
  agrees();
  page.logs.rows('busy')[0].state = 'read';
  await syncRows(markChanged(own));
  assert.equal(threadOf('busy').byId.get(own).state, 'read');
  for (const lamport of [0, 500.5]) page.logs.add('busy', text('imported'), { lamport });
  await reloadRows();
  await loadRows('busy');
  agrees();
});

test('the list counts every unread message, but reads no further back than it must', async () => {
  const page = await startPage();
  withContact('unread');
  fill(page, 'unread', 3000);
  S.meta['readAt.unread'] = '2880';
  await refreshChats();
  assert.equal(chatOf('unread').unread, 120);
  assert.ok(rowsOf('unread').length < 500);
});

test('reading leaves nothing unread when the sender’s clock is a little ahead, and ignores one far ahead', async () => {
  const page = await startPage({ read: () => ({}) });
  withContact('skewed');
  const soon = page.logs.add('skewed', text('soon'), { ts: Date.now() + 30_000 });
  await syncRows('skewed');
  await markRead('skewed');
  await refreshChats();
  assert.deepEqual([chatOf('skewed').unread, page.calls('read')], [0, [{ conv: 'skewed', id: soon }]]);
  await syncRows('skewed', page.logs.add('skewed', text('next year'), { ts: Date.now() + 4e10 }));
  await markRead('skewed');
  assert.ok(Number(S.meta['readAt.skewed']) <= Date.now());
});

test('a message request is read here, but its sender hears of it only once accepted', async () => {
  const page = await startPage({ read: () => ({}) });
  withContact('asking', { request: true });
  const first = page.logs.add('asking', text('hello?'));
  await syncRows('asking');
  await markRead('asking');
  assert.deepEqual([page.calls('read'), Number(S.meta['readAt.asking']) > 0], [[], true]);
  S.contacts[0].request = false;
  await markRead('asking');
  assert.deepEqual(page.calls('read'), [{ conv: 'asking', id: first }]);
});

test('clearing forgets every message and its stars, and a failure is reported', async () => {
  const page = await startPage();
  fill(page, 'cleared', 2300);
  await loadRows('cleared');
  const starred = threadOf('cleared').messages.at(-1);
  await toggleStar(starred);
  page.answers['message.forget'] = (row) => (row.id === 'm1200' ? Promise.reject('io: disk') : page.logs.forget(row));
  await assert.rejects(clearChat('cleared'));
  assert.equal(S.meta['chatdel.cleared'], undefined);
  assert.deepEqual(ids(rowsOf('cleared')), ids(page.logs.rows('cleared')));

  page.answers['message.forget'] = page.logs.forget;
  await forgetAll('cleared');
  assert.deepEqual([page.logs.rows('cleared'), threadOf('cleared').messages], [[], []]);
  assert.equal(isStarred('cleared', starred.id), false);
});

test('a removal shows, and notifies, only from one who could remove, judged once when it comes', async () => {
  const { installNotifications } = await import('../../ui/core/notify.js');
  const { arrivals } = await import('../../ui/core/events.js');
  const [owner, admin, member, other, laptop] = ['1', '2', '3', '4', '5'].map(identity);
  let answer = () => {};
  let policy = { version: 3, admins: [admin] };
  const page = await startPage({
    'group.policy': () => new Promise((resolve) => (answer = () => resolve(policy))),
    notify: () => null,
  });
  globalThis.window ??= { addEventListener() {} };
  installNotifications();
  S.groups = [{ id: 'team', name: 'Team', members: [owner, admin, member, laptop, ME] }];
  // The admin's laptop is another device of the admin's account, so it may remove as the admin may.
  S.contacts = [admin, laptop].map((one) => ({ identity: one, chatId: `c${one[0]}`, name: 'Al', account: 'al' }));
  const removals = [
    [owner, other],
    [member, other],
    [member, admin],
    [admin, other],
    [laptop, member],
    [owner, laptop],
  ];
  const ids = removals.map(([author, who]) => page.logs.add('team', { t: 'removed', who }, { author }));
  await loadRows('team');
  const shown = () => threadOf('team').messages.map((message) => [message.author, message.sys.who]);
  const told = [
    [owner, other],
    [admin, other],
    [laptop, member],
  ];
  assert.deepEqual(shown(), [], 'nothing while the policy is not known');
  // Removals that arrive before the policy has answered are told once it has.
  removals.forEach(([from, who], at) =>
    arrivals.emit({ conv: 'team', id: ids[at], from, body: { t: 'removed', who } }),
  );
  await settle();
  assert.equal(page.calls('notify').length, 0);
  answer();
  await settle();
  assert.deepEqual(shown(), told);
  assert.equal(page.calls('notify').length, 3);

  // What was judged stays: neither a later policy nor leaving the group takes a removal back.
  const changed = async (now) => {
    policy = now;
    engineEvents.emit({ type: 'groupChanged', conv: 'team' });
    answer();
    await settle();
  };
  await changed({ version: 4, admins: [laptop] });
  assert.deepEqual(shown(), told);
  S.groups = [{ id: 'team', name: 'Team', members: [], left: true }];
  await changed({ version: 4, admins: [], creator: null });
  assert.deepEqual(shown(), told);
  assert.deepEqual(
    Object.keys(S.meta).filter((key) => key.startsWith('removal.team.')).length,
    removals.length,
    'each judgement is stored with its line',
  );
  await forgetAll('team');
  assert.deepEqual(
    Object.keys(S.meta).filter((key) => key.startsWith('removal.team.')),
    [],
    'and goes with the chat',
  );
});

test('deleting a chat keeps the person among the contacts offered; deleting the contact does not', async () => {
  const page = await startPage();
  // The new-chat sheet finds people by name, and the group picker lists them.
  const offered = () => [
    ['kept', 'gone'].map((name) => choicesFor(name).people.length),
    invitable().map((chat) => chat.id),
  ];
  S.contacts = ['kept', 'gone'].map((chatId, at) => ({ identity: identity(String(at + 1)), chatId, name: chatId }));
  for (const chat of ['kept', 'gone']) page.logs.add(chat, text('hi'), { ts: 1 });
  await clearChat('kept');
  await deleteContact('gone');
  await refreshChats();
  assert.deepEqual([chatOf('kept')?.deleted, chatOf('gone')?.deleted, offered()], [true, true, [[1, 0], ['kept']]]);
});

test('a deleted contact is in no audience of status, presence, photo and Info or friends posts until they write again', async () => {
  const { publish } = await import('../../ui/screens/feedPosts.js');
  const { setMyAbout } = await import('../../ui/screens/profile.js');
  const page = await startPage({ 'channel.list': () => [] });
  S.contacts = ['kept', 'gone'].map((chatId, at) => ({ identity: identity(String(at + 1)), chatId, name: chatId }));
  for (const chat of ['kept', 'gone']) page.logs.add(chat, text('hi'), { ts: 1, author: identity('1') });
  await deleteContact('gone');
  await refreshChats();
  const reached = async (p) => {
    const since = page.calls('send').length;
    await publish({ t: 'feed', o: 'post', p, x: 'news' }, 'friends');
    await setMyAbout({ s: p, e: '' });
    await settle();
    const chats = page
      .calls('send')
      .slice(since)
      .map((call) => [call.conv, JSON.parse(call.body).t]);
    return { audience: acceptedContacts().map((contact) => contact.chatId), chats };
  };
  assert.deepEqual(await reached('friends001'), {
    audience: ['kept'],
    chats: [
      ['kept', 'feed'],
      ['kept', 'prof'],
    ],
  });
  page.logs.add('gone', text('me again'), { ts: Date.now() + 1000, author: identity('2') });
  await syncRows('gone');
  await refreshChats();
  const back = await reached('friends002');
  assert.deepEqual(back.audience, ['kept', 'gone']);
  assert.deepEqual(
    back.chats.filter(([conv]) => conv === 'gone').map(([, kind]) => kind),
    ['feed', 'prof'],
  );
});

test('deleted, expired and replaced words are in no preview and no search hit', async () => {
  const page = await startPage();
  withContact('folded');
  S.meta['readAt.folded'] = String(Date.now());
  const add = (body) => page.logs.add('folded', body);
  const old = add(text('an old secret'));
  fill(page, 'folded', 2500);
  const [edited, deleted] = [add(text('secret before')), add(text('secret deleted'))];
  const expired = add(text('secret expired', { x: 1 }));
  add({ t: 'edit', target: edited, text: 'harmless' });
  add({ t: 'del', target: deleted });
  await refreshChats();
  assert.equal(chatOf('folded').last.text, 'This message was deleted');

  const found = async (query) => (await runSearch(query), searchHits().map((hit) => hit.message.text));
  // The engine follows edits; given stale hits as well, the page still shows only what the chat shows.
  const hits = { secret: [old, edited, deleted, expired], harml: [edited] };
  page.answers.search = ({ q }) => (hits[q] ?? []).map((id) => ({ conv: 'folded', id }));
  assert.deepEqual(
    [await found('secret'), await found('harml'), await found('h')],
    [['an old secret'], ['harmless'], []],
  );
  page.answers.search = () => Promise.reject('UNKNOWN_METHOD: search');
  assert.deepEqual(await found('SECRET'), ['an old secret']);
});

test('mesh copies and notices stand at their times, a copy only until its row arrives', async () => {
  const page = await startPage();
  for (const ts of [10, 40]) page.logs.add('mixed', text(`stored ${ts}`), { ts });
  await loadRows('mixed');
  const copy = 'c0'.repeat(16);
  await setMeta(`mesh.mixed.${copy}`, JSON.stringify({ text: 'over the mesh', from: 'ann', ts: 20 }));
  await setMeta('notice.mixed.30', JSON.stringify({ kind: 'safetyChanged', name: 'Ann' }));
  const shown = () => threadOf('mixed').messages.map((message) => message.sys?.what ?? message.text);
  assert.deepEqual(shown(), ['stored 10', 'over the mesh', 'safetyChanged', 'stored 40']);
  await syncRows('mixed', page.logs.add('mixed', text('real'), { id: copy, ts: 50 }));
  assert.deepEqual(shown(), ['stored 10', 'safetyChanged', 'stored 40', 'real']);
});

test('a text whose mesh copy was reported delivered shows as delivered, and only that one', async () => {
  const page = await startPage();
  const [handed, other] = ['handed', 'other'].map((words) =>
    page.logs.add('meshed', text(words), { author: ME, state: 'sent' }),
  );
  await loadRows('meshed');
  const states = () => [handed, other].map((id) => threadOf('meshed').byId.get(id).state);
  await setMeta(`meshsent.${handed}`, 'b1');
  await setMeta(`meshsent.${other}`, 'b2');
  assert.deepEqual(states(), ['sent', 'sent']);
  await setMeta('meshack.b1', '1');
  assert.deepEqual(states(), ['delivered', 'sent']);
});

test('a contact kept waiting for a relay gets one line in the chat that says so, the latest', async (t) => {
  const clock = useClock(t, 1000);
  await startPage();
  withContact('waits');
  await loadRows('waits');
  await noteRelayOnly(identity('a'));
  await clock.advance(1000);
  await noteRelayOnly(identity('a'));
  assert.deepEqual(
    Object.keys(S.meta).filter((key) => key.startsWith('notice.waits.') && S.meta[key]),
    ['notice.waits.2000'],
  );
  const lines = threadOf('waits').messages.filter((message) => message.sys);
  assert.deepEqual(
    lines.map((line) => systemLine(line)),
    ['Ann can be reached only through a relay for now. Messages go out as soon as one reaches them.'],
  );
});

test('events that the engine emits while it starts are delivered afterwards, in order', async () => {
  const page = await startPage({ e2e_get: () => null });
  withContact('backlog');
  page.answers.engine_start = () => {
    page.emit('engine', 'not JSON');
    for (const body of [text('one'), { t: 'priv', p: 'none' }, text('two')]) {
      const event = {
        type: 'message',
        conv: 'backlog',
        from: 'ann',
        id: page.logs.add('backlog', body),
        body: JSON.stringify(body),
      };
      page.emit('engine', JSON.stringify(event));
    }
    return JSON.stringify(S.info);
  };
  const heard = [];
  onBody('text', ({ conv, id }) => heard.push(threadOf(conv).byId.get(id).text));
  const release = await startEngine();
  await settle();
  assert.deepEqual(heard, []);
  release();
  await settle();
  assert.deepEqual([heard, S.meta['hidepres.ann']], [['one', 'two'], '1']);
  // The start-up asks for the automation hook once.
  assert.deepEqual(page.calls('e2e_get'), [{}]);
});

test('a changed safety code leaves a notice, and the list and the open chat are read again after it', async (t) => {
  const clock = useClock(t);
  const page = await startPage();
  withContact('changed');
  engineEvents.emit({ type: 'keyChanged', identity: identity('a') });
  await clock.advance(1000);
  const [key] = Object.keys(S.meta);
  assert.match(key, /^notice\.changed\.\d+$/);
  assert.deepEqual(JSON.parse(S.meta[key]), { kind: 'safetyChanged', name: 'Ann' });
  const order = page.order();
  assert.ok(order.lastIndexOf('contacts') > order.lastIndexOf('meta.put'), order.join());
});

test('a text over the mesh is kept and then shown: the list and the open chat are drawn again', async (t) => {
  const clock = useClock(t);
  const page = await startPage();
  const conv = '4'.repeat(32);
  const body = JSON.stringify({ t: 'text', mid: 'cd'.repeat(16), text: 'over the mesh', n: 'Ann' });
  engineEvents.emit({ type: 'mesh.message', conv, id: 'e'.repeat(32), from: identity('a'), ts: 10, hops: 1, body });
  await clock.advance(1000);
  const order = page.order();
  assert.ok(order.includes('meta.put') && order.lastIndexOf('contacts') > order.lastIndexOf('meta.put'), order.join());
});

test('a meta record that could not be stored is taken back', async () => {
  await startPage({ 'meta.put': () => Promise.reject('io: disk full') });
  await assert.rejects(setMeta('pin.c', '1'));
  assert.deepEqual(S.meta, {});
});

test('sending tries five times while the conversation is not ready, and only then', async (t) => {
  const page = await startPage();
  withContact('retry');
  t.mock.method(globalThis, 'setTimeout', (action) => setImmediate(action));
  const accept = page.answers.send;
  const failing = (times, error) =>
    (page.answers.send = (params) => (times-- > 0 ? Promise.reject(error) : accept(params)));

  failing(4, 'SEND_FAILED: unknown conversation');
  await sendBody(text('hi'), 'retry');
  assert.deepEqual(page.calls('send').at(-1), {
    conv: 'retry',
    peer: identity('a'),
    body: '{"t":"text","text":"hi","n":"Me"}',
  });
  failing(5, 'SEND_FAILED: unknown conversation');
  await assert.rejects(sendBody(text('hi'), 'retry'), { code: 'SEND_FAILED' });
  failing(1, 'BAD: body');
  await assert.rejects(sendBody(text('hi'), 'retry'), { code: 'BAD' });
  assert.equal(rowsOf('retry').length, 1);
});

test('a body over the engine’s limit is refused at once, counted in bytes, and never tried again', async () => {
  const page = await startPage();
  withContact('long');
  // {"t":"text","text":"…","n":"Me"} around the words.
  const room = 65_536 - '{"t":"text","text":"","n":"Me"}'.length;
  const cases = [
    ['x'.repeat(room), true],
    ['x'.repeat(room + 1), false],
    ['é'.repeat(room / 2), true],
    ['é'.repeat(room / 2 + 1), false],
    ['😀'.repeat(room / 4 + 1), false],
  ];
  for (const [words, fits] of cases) {
    const before = page.calls('send').length;
    assert.equal(fitsOneMessage(text(words)), fits, `${words.length} × ${words[0]}`);
    if (fits) await sendBody(text(words), 'long');
    else await assert.rejects(sendBody(text(words), 'long'), { user: true, message: /too long/ });
    assert.equal(page.calls('send').length, before + (fits ? 1 : 0));
  }
});

test('an own message shows with the engine’s answer, before any reading, and the engine’s row takes its place', async () => {
  const page = await startPage();
  withContact('own');
  fill(page, 'own', 30);
  await loadRows('own');
  /** @type {(() => void)[]} */
  const held = [];
  const read = page.answers.messages;
  page.answers.messages = (params) => new Promise((resolve) => held.push(() => resolve(read(params))));

  const { id } = await sendBody(text('at once'), 'own');
  const shown = threadOf('own').byId.get(id);
  assert.deepEqual([shown?.text, shown?.mine, shown?.state], ['at once', true, 'queued']);
  assert.equal(threadOf('own').messages.at(-1), shown);

  page.logs.rows('own').at(-1).state = 'sent';
  for (let turn = 0; turn < 5; turn++) {
    for (const release of held.splice(0)) release();
    await settle();
  }
  assert.deepEqual(ids(rowsOf('own')), ids(page.logs.rows('own')));
  assert.equal(rowsOf('own').at(-1).lamport, page.logs.rows('own').at(-1).lamport);
  assert.equal(threadOf('own').byId.get(id).state, 'sent');
  page.answers.messages = read;
});

test('typing is announced every four seconds, at once on a change, and never to a request', async (t) => {
  const page = await startPage({ typing: () => ({}) });
  S.groups = [
    { id: 'team', members: [] },
    { id: 'left', members: [], left: true },
  ];
  withContact('request', { request: true });
  await refreshChats();
  let now = 1e6;
  t.mock.method(Date, 'now', () => now);
  for (const conv of ['request', 'left']) sendTyping(conv, 'typing');
  for (const [later, kind] of [
    [0, null],
    [0, 'typing'],
    [3999, 'typing'],
    [1, 'typing'],
    [1, 'recording'],
    [1, null],
  ]) {
    now += later;
    sendTyping('team', kind);
  }
  assert.deepEqual(
    page.calls('typing').map(({ conv, state }) => `${conv} ${state}`),
    ['team typing', 'team typing', 'team recording', 'team off'],
  );
});

test('a text over the mesh shows until its real row comes, and stays gone once that is deleted', async () => {
  const page = await startPage();
  const copy = (conv, mid, words) => {
    const body = JSON.stringify({ t: 'text', mid, text: words, n: 'Ann' });
    engineEvents.emit({ type: 'mesh.message', conv, id: 'e'.repeat(32), from: identity('a'), ts: 10, hops: 1, body });
  };
  const texts = (conv) => threadOf(conv).messages.map((message) => message.text);
  const [settled, deleted, planted] = ['1', '2', '3'].map((digit) => digit.repeat(32));
  const mid = 'ab'.repeat(16);

  copy(settled, mid, 'by the mesh');
  copy(planted, 'x.y', 'planted');
  await settle();
  await loadRows(settled);
  assert.deepEqual(texts(settled), ['by the mesh']);
  assert.deepEqual(
    Object.keys(S.meta).filter((key) => key.startsWith(`mesh.${planted}`)),
    [],
  );
  await syncRows(settled, page.logs.add(settled, text('by the mesh'), { id: mid }));
  assert.deepEqual(texts(settled), ['by the mesh'], 'shown once');
  await settle();
  assert.equal(S.meta[`mesh.${settled}.${mid}`], undefined, 'the copy is removed once the row is here');

  copy(deleted, mid, 'soon deleted');
  await settle();
  await syncRows(deleted, page.logs.add(deleted, text('soon deleted'), { id: mid }));
  await forgetRows(deleted, [{ id: mid, author: identity('a') }]);
  assert.deepEqual(texts(deleted), []);
  assert.equal(S.meta[`mesh.${deleted}.${mid}`], undefined);
});

test("only this account's active devices write as the user: a revoked one reads and notifies as anyone else", async () => {
  const { installNotifications } = await import('../../ui/core/notify.js');
  const { arrivals } = await import('../../ui/core/events.js');
  const [phone, lost, ann] = ['1', '2', '3'].map(identity);
  const page = await startPage({ notify: () => null });
  globalThis.window ??= { addEventListener() {} };
  installNotifications();
  S.info = { ...S.info, account: 'acc' };
  S.contacts = [
    { identity: phone, chatId: 'cp', name: 'Phone', account: 'acc' },
    { identity: lost, chatId: 'cl', name: 'Lost laptop', account: 'acc', revoked: true },
    { identity: ann, chatId: 'ca', name: 'Ann', account: null },
  ];
  S.groups = [{ id: 'household', name: 'Team', members: [phone, lost, ann, ME] }];
  const ids = [phone, lost, ann].map((author) => page.logs.add('household', text(`from ${author[0]}`), { author }));
  await loadRows('household');
  assert.deepEqual(
    threadOf('household').messages.map((message) => message.mine),
    [true, false, false],
  );
  [phone, lost, ann].forEach((from, at) => arrivals.emit({ conv: 'household', id: ids[at], from, body: text('hi') }));
  assert.deepEqual(new Set(page.calls('notify').map((call) => call.title)), new Set(['Lost laptop', 'Ann']));
});

test("forgetting a row leaves another author's row under the same id", async () => {
  const page = await startPage();
  page.logs.add('reused', text('mine'), { id: 'same', author: ME });
  page.logs.add('reused', text('theirs'), { id: 'same', author: identity('b') });
  await loadRows('reused');
  await forgetRows('reused', [{ id: 'same', author: ME }]);
  assert.deepEqual(page.calls('message.forget'), [{ conv: 'reused', id: 'same', author: ME }]);
  assert.deepEqual(
    threadOf('reused').messages.map((message) => message.text),
    ['theirs'],
  );
});

test('a member who is no contact is called by the name the chat shows for her; a contact by his own', async () => {
  const page = await startPage();
  const [mona, ann] = [identity('m'), identity('a')];
  S.contacts = [{ identity: ann, chatId: 'ca', name: 'Ann' }];
  S.groups = [{ id: 'crew', name: 'Team', members: [ME, mona, ann] }];
  page.logs.add('crew', text('hi', { n: 'Mona' }), { author: mona });
  page.logs.add('crew', { t: 'left' }, { author: mona });
  page.logs.add('crew', text('hello', { n: 'Annie' }), { author: ann });
  await loadRows('crew');
  const named = (who) => nameOf(who, claimedNames('crew').get(who));
  assert.deepEqual([named(mona), named(ann), named(identity('z'))], ['Mona', 'Ann', 'Member zzzzzz']);
});
