import assert from 'node:assert/strict';
import { test } from 'node:test';

import { EngineHost } from '../support/host.js';
import { newcomer } from '../support/people.js';
import { textOf } from '../support/screens.js';
import { until } from '../support/wait.js';

/** Adds a contact that no relay can reach here, and waits for the question about connecting to it directly. */
async function unreachable(t, computer, name) {
  const host = await EngineHost.start(t);
  await host.request('setName', { name });
  await computer.request('invite.redeem', { link: (await host.request('invite.create', {})).link });
  await until(
    `the question about ${name}`,
    async () => (await textOf(computer.page, '.card.cdlg h2').catch(() => '')).includes('directly?'),
    90_000,
  );
  return host;
}

test('with IP protection on, the user is asked once per contact before connecting directly to it', async (t) => {
  const alice = await newcomer(t, 'Alice');
  const { page } = alice;
  await alice.request('protect.set', { on: true });
  // Contacts the user has allowed may see this computer's address; nobody else.
  await alice.request('ip.mode', { mode: 'unverified' });

  const ben = await unreachable(t, alice, 'Ben');
  // Not connected yet, the contact is known by its identity alone.
  assert.equal(await textOf(page, '.card.cdlg h2'), `Connect to Member ${ben.identity.slice(0, 6)} directly?`);
  assert.match(await textOf(page, '.card.cdlg p'), /shows them the address of this computer/);
  await page.click('.card.cdlg button[data-close]:not(.primary)');

  // Ben is asked about once while the program runs: the next question is about Cai.
  const cai = await unreachable(t, alice, 'Cai');
  assert.equal(await textOf(page, '.card.cdlg h2'), `Connect to Member ${cai.identity.slice(0, 6)} directly?`);
  await page.click('.card.cdlg button.primary');
  await page.waitForSelector('#sheet', { hidden: true });
  assert.deepEqual(alice.pageErrors, []);
});
