import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createDirectConsent } from '../../ui/shared/directConsent.js';
import { identity, settle } from './support/page.js';

/** A consent whose window is shown when the test says, and whose user gives the answers given. */
function consentWith(answers, { mode = 'unverified', allow = () => undefined } = {}) {
  const seen = { asked: [], told: [], allowed: [], waiting: [], failed: [] };
  let show;
  const shown = new Promise((resolve) => (show = resolve));
  const consent = createDirectConsent({
    ready: () => shown,
    mode: async () => mode,
    ask: async (who, nearby) => {
      seen.asked.push([who, nearby]);
      return answers.shift();
    },
    tell: async (who) => seen.told.push(who),
    allow: async (who) => (seen.allowed.push(who), allow()),
    waits: async (who) => seen.waiting.push(who),
    failed: (error) => seen.failed.push(error),
  });
  return { consent, show, ...seen };
}

test('a direct connection is allowed only when the user chooses it, and each contact is asked once', async () => {
  const [ben, cai] = [identity('b'), identity('c')];
  const { consent, asked, allowed, waiting, show } = consentWith([true, false]);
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
  assert.deepEqual([allowed, waiting], [[ben], [cai]]);
  // Kept waiting once, the user is not asked again while the program runs: the chat says so instead.
  await consent(cai, true);
  assert.equal(asked.length, 2);
});

test('where the address is hidden from everyone, nothing is offered: the user is told, and the chat says it', async () => {
  for (const mode of ['everyone', 'off']) {
    const ben = identity('b');
    const { consent, asked, told, allowed, waiting, show } = consentWith([true], { mode });
    show();
    await consent(ben, false);
    assert.deepEqual([asked, told, allowed, waiting], [[], [ben], [], [ben]], mode);
  }
});

test('a direct connection that the engine refuses is reported, and the next contact is still asked', async () => {
  const refusal = new Error('NOT_READY');
  const { consent, asked, failed, show } = consentWith([true, true], { allow: () => Promise.reject(refusal) });
  show();
  await consent(identity('b'), false);
  await consent(identity('c'), false);
  assert.deepEqual([asked.length, failed], [2, [refusal, refusal]]);
});

test('an event without a valid identity asks nothing', async () => {
  const { consent, asked, show } = consentWith([true]);
  show();
  for (const bad of [undefined, '', 'b'.repeat(63), 'B'.repeat(64), 42]) await consent(bad, false);
  assert.deepEqual(asked, []);
});
