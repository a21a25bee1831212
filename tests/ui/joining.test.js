import assert from 'node:assert/strict';
import { test } from 'node:test';
import { joinByLink } from '../../ui/chat/joining.js';
import { S } from '../../ui/core/state.js';
import { useClock } from './support/clock.js';
import { identity, lastToast, startPage } from './support/page.js';

const INVITER = identity('b');
const CHAT = 'c'.repeat(32);
const LINK = 'tavrin://i/abc';

/** Redeems a contact link; the other side answers (a contact arrives) or not, and 30 s pass. */
async function waitOut(t, { answered }) {
  const clock = useClock(t);
  const page = await startPage({
    'invite.redeem': () => ({ inviter: INVITER, chatId: CHAT }),
    net: () => ({}),
  });
  await joinByLink(LINK);
  assert.equal(S.current, CHAT);
  assert.match(lastToast(), /Connecting/);
  if (answered) S.contacts = [{ identity: INVITER, chatId: CHAT, name: 'Bo' }];
  await clock.advance(30_000);
  return page;
}

test('a contact link that nobody answers leaves the pane and says so; an answered one stays open', async (t) => {
  await t.test('no answer', async (t) => {
    await waitOut(t, { answered: false });
    assert.equal(S.current, null);
    assert.match(lastToast(), /has not answered yet/);
  });
  await t.test('answered', async (t) => {
    await waitOut(t, { answered: true });
    assert.equal(S.current, CHAT);
    assert.match(lastToast(), /Connecting/);
  });
});
