import assert from 'node:assert/strict';
import { test } from 'node:test';
import { appEntered, engineEvents } from '../../ui/core/events.js';
import { S } from '../../ui/core/state.js';
import { answerKnock, installLobby, knocks } from '../../ui/screens/lobby.js';
import { addKnocks, KNOCKS_MAX, knockWords } from '../../ui/shared/lobby.js';
import { identity, lastToast, settle, startPage } from './support/page.js';

const GROUP = 'ab'.repeat(16);
const knock = (digit, target = GROUP) => ({ identity: identity(digit), target });

test('each person knocks once, malformed knocks are dropped, and the list is bounded', () => {
  const heard = [
    knock('a'),
    knock('a', 'cd'.repeat(16)),
    { identity: 'x', target: GROUP },
    knock('b', 'short'),
    null,
    7,
  ];
  assert.deepEqual(addKnocks([knock('c')], heard), [knock('c'), knock('a')]);
  const flood = Array.from({ length: 300 }, (_, at) => ({
    identity: at.toString(16).padStart(64, '0'),
    target: GROUP,
  }));
  assert.equal(addKnocks([], flood).length, KNOCKS_MAX);

  const contacts = [{ identity: identity('a'), name: 'Ann' }];
  const groups = [{ id: GROUP, name: 'Choir' }];
  assert.deepEqual(knockWords(knock('a'), contacts, groups), { who: 'Ann', group: 'Choir' });
  assert.deepEqual(knockWords(knock('b', 'ef'.repeat(16)), contacts, groups), { who: 'b'.repeat(16), group: '' });
});

test('knocks from while Tavrin was closed and new ones wait for the host, who admits or denies each', async () => {
  const page = await startPage({
    'invite.lobby': () => [knock('a'), { identity: 'bad', target: GROUP }],
    'invite.approve': () => ({ ok: true }),
    'invite.deny': () => ({ ok: false }),
  });
  S.groups = [{ id: GROUP, name: 'Choir', members: [] }];
  installLobby();
  engineEvents.emit({ type: 'joinRequest', ...knock('b') });
  appEntered.emit();
  engineEvents.emit({ type: 'joinRequest', ...knock('a') });
  await settle();
  assert.deepEqual(knocks(), [knock('b'), knock('a')]);

  page.answers['invite.approve'] = () => Promise.reject(new Error('NOT_FOUND: engine stopped'));
  await answerKnock(knock('a'), true);
  assert.equal(knocks().length, 2, 'a failed answer leaves the knock');
  assert.ok(lastToast());

  page.answers['invite.approve'] = () => ({ ok: true });
  await Promise.all([answerKnock(knock('a'), true), answerKnock(knock('a'), true), answerKnock(knock('b'), false)]);
  assert.deepEqual(page.calls('invite.approve').slice(-1), [{ identity: identity('a') }]);
  assert.equal(page.calls('invite.approve').length, 2, 'a second click while the first is answered sends nothing');
  assert.deepEqual(page.calls('invite.deny'), [{ identity: identity('b') }]);
  assert.deepEqual(knocks(), []);
});
