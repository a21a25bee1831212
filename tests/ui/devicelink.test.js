import assert from 'node:assert/strict';
import { test } from 'node:test';
import { engineEvents } from '../../ui/core/events.js';
import { S } from '../../ui/core/state.js';
import { usePhoneLink } from '../../ui/screens/deviceLink.js';
import { useClock } from './support/clock.js';
import { ME, identity, startPage } from './support/page.js';

const PHONE = identity('p');
const NOT_A_DEVICE_LINK = /This is not a device-link code/;

/**
 * Pastes a link whose maker answers as `answer` says, and gives what the sheet ends with and all that it said.
 * @param {(emit: (event: object) => void, state: {contacts: object[], linked: boolean}) => void} answer
 */
async function paste(t, answer, leaving = new AbortController()) {
  const clock = useClock(t);
  const state = { contacts: [], linked: false };
  const page = await startPage({
    'invite.redeem': () => ({ inviter: PHONE, chatId: 'c' }),
    'device.cancelLink': () => ({}),
    info: () => (state.linked ? { identity: ME, account: 'r'.repeat(64), holdsRoot: false } : S.info),
    contacts: () => state.contacts,
  });
  const said = [];
  const outcome = usePhoneLink('tavrin://i/abc', {
    signal: leaving.signal,
    say: (text) => said.push(text),
    linked: () => {},
  });
  // The maker answers once the link has been taken.
  await clock.advance(1000);
  answer((event) => engineEvents.emit(event), state);
  let result;
  outcome.then((text) => (result = text));
  for (let waited = 0; result === undefined && waited < 60_000; waited += 1000) await clock.advance(1000);
  return { result, said: said.join(' | '), cancelled: page.calls('device.cancelLink').length };
}

test('a contact invite pasted as a phone link ends the wait, said as no device link; a phone still links', async (t) => {
  const cases = [
    ['its maker refuses it as used', (emit) => emit({ type: 'inviteStatus', inviter: PHONE, reason: 'used_up' })],
    [
      'its maker answers as a person without an account',
      (emit, state) => {
        state.contacts = [{ identity: PHONE, account: null }];
        emit({ type: 'contact', identity: PHONE });
      },
    ],
  ];
  for (const [what, answer] of cases) {
    await t.test(what, async (t) => {
      const { result, said, cancelled } = await paste(t, answer);
      assert.match(result, NOT_A_DEVICE_LINK);
      assert.doesNotMatch(said, /Almost done/);
      assert.equal(cancelled, 1);
    });
  }
  await t.test('a phone answers with its account, and the user approves later', async (t) => {
    const { result, said, cancelled } = await paste(t, (emit, state) => {
      state.contacts = [{ identity: PHONE, account: 'r'.repeat(64) }];
      emit({ type: 'contact', identity: PHONE });
      emit({ type: 'inviteStatus', inviter: identity('q'), reason: 'used_up' });
      setTimeout(() => (state.linked = true), 20_000);
    });
    assert.equal(result, '');
    assert.match(said, /Almost done/);
    assert.equal(cancelled, 0);
  });
});

test('leaving the wait ends the pending link, so that a later approval on the phone takes this computer nowhere', async (t) => {
  const leaving = new AbortController();
  const { cancelled } = await paste(t, () => setTimeout(() => leaving.abort(), 5000), leaving);
  assert.equal(cancelled, 1);
});
