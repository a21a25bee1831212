import assert from 'node:assert/strict';
import { test } from 'node:test';
import { arrivals, createTopic, engineEvents } from '../../ui/core/events.js';
import { S } from '../../ui/core/state.js';
import { offerCode } from '../../ui/screens/deviceLink.js';
import { importHistory } from '../../ui/screens/history.js';
import { checkCode, markVerified } from '../../ui/chat/verification.js';
import { makeJoinWatch } from '../../ui/shared/joinWatch.js';
import { isInviteLink, splitInvite, withGroup } from '../../ui/shared/listing.js';
import { verifyQr } from '../../ui/shared/verify.js';
import { useClock } from './support/clock.js';
import { identity, lastToast, settle, startPage } from './support/page.js';

const GROUP = 'ab'.repeat(16);
const DIGITS = '1234567890'.repeat(6);

test('group links split into the engine’s link and their flags; links from outside must fit exactly', () => {
  const link = 'tavrin://i/abcdefgh';
  assert.deepEqual(splitInvite(` ${withGroup(link, GROUP, true, false, true)} `), {
    link,
    group: GROUP,
    event: true,
    circle: false,
    meeting: true,
  });
  assert.equal(splitInvite(`${link}?g=${GROUP}&m=1&e=1`).group, null);
  for (const url of [link, withGroup(link, GROUP, true, true, true)]) assert.ok(isInviteLink(url), url);
  for (const url of ['tavrin://i/short', `${link}?g=12`, `${link}/..`, `${link}\n`]) assert.ok(!isInviteLink(url), url);
});

function watching(t, group) {
  const clock = useClock(t);
  const events = createTopic();
  const world = { groups: [{ id: 'old' }], told: [], outcome: null };
  const watch = makeJoinWatch({
    group,
    before: new Set(['old']),
    on: (type, handler) => events.on((event) => event.type === type && handler(event)),
    listGroups: async () => world.groups,
    emit: (type) => world.told.push(type),
    fail: (code) => new Error(code),
  });
  watch.inviter('host');
  watch.result(30_000).then(
    (joined) => (world.outcome = joined.id),
    (error) => (world.outcome = error.message),
  );
  world.status = (reason, inviter = 'host') => events.emit({ type: 'inviteStatus', inviter, reason, group: null });
  world.after = (ms) => clock.advance(ms).then(() => world.outcome);
  return world;
}

test('a join waits half an hour for approval, and ignores other inviters', async (t) => {
  const world = watching(t, GROUP);
  world.status('denied', 'stranger');
  world.status('pending');
  assert.deepEqual([await world.after(29 * 60_000), world.told], [null, ['joinPending']]);
  world.status('denied');
  assert.equal(await world.after(0), 'INVITE_DENIED');
});

test('a join without a named group ends with any new one', async (t) => {
  const world = watching(t, null);
  assert.equal(await world.after(1500), null);
  world.groups.push({ id: 'left', left: true }, { id: 'new' });
  assert.equal(await world.after(1500), 'new');
});

test('a join that nobody answers ends', async (t) => {
  assert.equal(await watching(t, GROUP).after(30_000), 'INVITE_TIMEOUT');
});

test('a changed key is acknowledged only by the right digits or the manual mark', async () => {
  const page = await startPage({ 'contact.ackKey': () => ({}), 'contact.verify': () => ({ verified: true }) });
  const contact = { identity: identity('a'), safetyCode: DIGITS.match(/\d{5}/g).join(' '), keyChanged: true };
  const asked = () => page.order().filter((name) => name.startsWith('contact.'));
  const refused = {
    [DIGITS.slice(1)]: 'unreadable',
    [`x${DIGITS}`]: 'unreadable',
    [verifyQr(identity('b'), DIGITS)]: 'otherPerson',
    ['9'.repeat(60)]: 'mismatch',
  };
  for (const [input, outcome] of Object.entries(refused)) assert.equal(await checkCode(contact, input), outcome);
  assert.deepEqual(asked(), []);

  assert.equal(await checkCode(contact, DIGITS.replace(/\d{10}/g, '$& - ')), 'verified');
  assert.equal(page.calls('contact.verify')[0].code, contact.safetyCode);
  await markVerified(contact);
  await checkCode({ ...contact, keyChanged: false }, verifyQr(contact.identity, DIGITS));
  assert.deepEqual(asked(), ['contact.ackKey', 'contact.verify', 'contact.ackKey', 'contact.verify', 'contact.verify']);
});

test('history comes only from an own device, and is imported only when fully downloaded', async (t) => {
  let polls = 0;
  const page = await startPage({
    devices: () => [{ device: 'phone' }, { device: 'lost', revoked: true }, { device: 'self', this: true }],
    cache_path: () => '/cache/history',
    'meta.all': () => ({}),
    'file.download': () => ({ file: 'f' }),
    'file.progress': () => ({ active: true, have: 1 }),
    'history.import': () => ({ messages: 9, chats: 2 }),
  });
  t.mock.method(globalThis, 'setTimeout', (action) => setImmediate(action));
  S.info = { ...S.info, account: 'acc' };
  S.contacts = [
    { identity: 'phone', chatId: 'c-phone', account: 'acc' },
    { identity: 'lost', chatId: 'c-lost', account: 'acc' },
    { identity: 'stranger', chatId: 'c-stranger' },
  ];
  const offer = (from) => importHistory({ conv: `c-${from}`, from, body: { m: 'ff', k: identity('c') } });
  for (const from of ['stranger', 'lost', 'self']) await offer(from);
  assert.deepEqual(page.calls('file.download'), []);

  await offer('phone');
  assert.deepEqual(page.calls('history.import'), []);
  assert.match(lastToast(), /^Could not copy/);

  page.answers['file.progress'] = () => ({ active: ++polls < 700, have: polls });
  await offer('phone');
  assert.deepEqual([polls, lastToast()], [700, '9 messages from 2 chats copied from your phone.']);
});

test('the device code renews itself, and only the phone that scanned it may send the link', async (t) => {
  let made = 0;
  const page = await startPage({
    net: () => ({ addrs: ['10.0.0.1:1'] }),
    'invite.create': () => ({ link: `link${++made}` }),
    'contact.accept': () => ({}),
    'invite.redeem': () => ((page.answers.info = () => ({ account: 'phone’s', holdsRoot: false })), {}),
  });
  const clock = useClock(t);
  const leaving = new AbortController();
  const linked = t.mock.fn();
  let shown;
  offerCode({ signal: leaving.signal, say() {}, linked }, (code) => (shown = code?.text));
  await clock.advance(600_000);
  assert.equal(shown, 'tavrin-link:link2');

  for (const who of ['phone', 'stranger']) engineEvents.emit({ type: 'contact', identity: who });
  for (const from of ['stranger', 'phone', 'phone'])
    arrivals.emit({ from, body: { t: 'devlink', link: `from ${from}` } });
  await settle();
  leaving.abort();
  assert.deepEqual(page.calls('contact.accept'), [{ identity: 'phone' }]);
  assert.deepEqual(
    [page.calls('invite.redeem'), linked.mock.callCount()],
    [[{ link: 'from phone', asDevice: true }], 1],
  );
});
