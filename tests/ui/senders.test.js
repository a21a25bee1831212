import assert from 'node:assert/strict';
import { test } from 'node:test';
import './support/globals.js';
import { useClock } from './support/clock.js';

globalThis.navigator ??= /** @type {any} */ ({ languages: [], mediaDevices: {} });
const { S } = await import('../../ui/core/state.js');
const { appEntered, arrivals } = await import('../../ui/core/events.js');
const { installChannels } = await import('../../ui/screens/channels.js');
// The call screen finds its audio worklet beside the page.
globalThis.document = /** @type {any} */ ({ baseURI: 'asset:/', addEventListener() {} });
const { calls, installCalls } = await import('../../ui/calls/index.js');
const { installStatus } = await import('../../ui/screens/status.js');
const { installHistory } = await import('../../ui/screens/history.js');
const { ME, identity, settle, startPage } = await import('./support/page.js');

const CHANNEL = 'c'.repeat(32);
const GROUP = 'g'.repeat(32);
const [ann, phone, mona, newcomer] = [identity('a'), identity('p'), identity('m'), identity('n')];
const kinds = {
  chan: { t: 'chan', c: CHANNEL, p: 'signed post' },
  chandig: { t: 'chandig', c: CHANNEL },
  status: { t: 'status', sid: '0123456789abcdef', text: 'up', bg: 0 },
  hist: { t: 'hist', m: 'manifest', k: 'ab'.repeat(32) },
  call: { t: 'call', k: 'offer', c: 'f'.repeat(24), at: 0, sdp: 'v=0' },
};
// What each kind asks of the engine once its sender has passed.
const asked = { chan: 'channel.receive', chandig: 'channel.neighbours', status: 'messages', hist: 'devices' };

installChannels();
installCalls();
installStatus();
installHistory();

test('channel, call, status and history bodies from a group member ask nothing; from a contact they go through', async (t) => {
  const clock = useClock(t);
  const listed = [
    { identity: ann, chatId: 'ca', name: 'Ann' },
    { identity: phone, chatId: 'cp', name: 'Phone', account: 'acc' },
  ];
  const page = await startPage({
    contacts: () => S.contacts,
    'channel.list': () => [{ id: CHANNEL, name: 'News', owner: ann, admins: [] }],
    'channel.posts': () => [],
    'channel.receive': () => ({ status: 'seen' }),
    'channel.neighbours': () => ({}),
    devices: () => [],
    notify: () => null,
    'group.policy': () => null,
  });
  // What the call screen marks while it rings.
  Object.assign(globalThis.document, { documentElement: { classList: { toggle() {} } } });
  Object.assign(S, { contacts: listed, groups: [{ id: GROUP, name: 'Team', members: [ME, mona] }] });
  S.info = { ...S.info, account: 'acc' };
  appEntered.emit();
  await clock.advance(1000);
  // A chat that no walk for status rings has read yet.
  S.contacts = [...listed, { identity: identity('b'), chatId: 'cb', name: 'Bo' }];
  const count = (name) => page.calls(name).length;

  for (const [kind, body] of Object.entries(kinds)) {
    const before = Object.fromEntries(['contacts', 'groups', asked[kind]].map((name) => [name, count(name)]));
    for (let at = 0; at < 50; at += 1) arrivals.emit({ conv: GROUP, id: `x${at}`, from: mona, body });
    await clock.advance(1000);
    for (const [name, had] of Object.entries(before)) assert.equal(count(name), had, `${kind} from a member: ${name}`);
  }
  assert.equal(calls.active(), false);

  // The honest senders: a contact in our chat, and another device of mine for its history.
  for (const [kind, body] of Object.entries(kinds)) {
    const [from, conv] = kind === 'hist' ? [phone, 'cp'] : [ann, 'ca'];
    const before = count(asked[kind]);
    arrivals.emit({ conv, id: `y-${kind}`, from, body: { ...body, at: Date.now() } });
    await clock.advance(1000);
    if (kind === 'call') assert.equal(calls.active(), true, 'the call rings');
    else assert.ok(count(asked[kind]) > before, `${kind} from a contact`);
  }
  assert.deepEqual([count('contacts'), count('groups')], [0, 0]);
  calls.hangupAll?.();
  await settle();
});

test('a burst from someone who became a contact a moment ago reads the list once, then goes through', async (t) => {
  const clock = useClock(t);
  const page = await startPage({
    'channel.receive': () => ({ status: 'seen' }),
  });
  Object.assign(S, { contacts: [], groups: [] });
  page.answers.contacts = () => [{ identity: newcomer, chatId: 'cn', name: 'Nia' }];
  for (let at = 0; at < 50; at += 1) arrivals.emit({ conv: 'cn', id: `z${at}`, from: newcomer, body: kinds.chan });
  await clock.advance(1000);
  assert.deepEqual([page.calls('contacts').length, page.calls('channel.receive').length], [1, 50]);
});
