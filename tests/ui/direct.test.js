import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createDirectConsent } from '../../ui/shared/directConsent.js';
import { identity, settle } from './support/page.js';

/** A consent whose window is shown when the test says, and whose user gives the answers given. */
function consentWith(answers) {
  const asked = [];
  const allowed = [];
  let show;
  const shown = new Promise((resolve) => (show = resolve));
  const consent = createDirectConsent({
    ready: () => shown,
    ask: async (who, nearby) => {
      asked.push([who, nearby]);
      return answers.shift();
    },
    allow: (who) => allowed.push(who),
  });
  return { consent, asked, allowed, show };
}

test('a direct connection is allowed only when the user chooses it, and each contact is asked once', async () => {
  const [ben, cai] = [identity('b'), identity('c')];
  const { consent, asked, allowed, show } = consentWith([true, false]);
  consent(ben, false);
  consent(cai, true);
  consent(ben, false);
  await settle();
  // The window is hidden: nobody is asked yet.
  assert.deepEqual(asked, []);
  show();
  await consent(cai, true);
  assert.deepEqual(asked, [
    [ben, false],
    [cai, true],
  ]);
  assert.deepEqual(allowed, [ben]);
  // Kept waiting once, the user is not asked again while the program runs.
  await consent(cai, true);
  assert.equal(asked.length, 2);
});

test('an event without a valid identity asks nothing', async () => {
  const { consent, asked, show } = consentWith([true]);
  show();
  for (const bad of [undefined, '', 'b'.repeat(63), 'B'.repeat(64), 42]) await consent(bad, false);
  assert.deepEqual(asked, []);
});
