import assert from 'node:assert/strict';
import { test } from 'node:test';

import { Computer } from '../support/computer.js';
import { enter, textOf } from '../support/screens.js';

const NO_BACKUP =
  'You have no backup. Every chat and contact on this computer is lost for good. Make a backup first if you may want them later.';
const BACKED_UP =
  'Your chats on this computer are deleted. You have a backup, so you can restore them later with your Tavrin Recovery Key.';
const FRESH = 'Tavrin then starts fresh, with no chats.';

/** Opens Settings and asks to remove the account. */
async function askRemoval({ page }) {
  await page.click('button[aria-label="Settings"]');
  await page.click('.card .menu-item.danger');
}

test('removal warns by what is true, and the page keeps its storage until the shell removes the account', async (t) => {
  const computer = await Computer.launch(t);
  await enter(computer, 'Ann');
  const { identity } = await computer.request('info');
  await computer.page.evaluate(() => localStorage.setItem('theme', 'dark'));

  await askRemoval(computer);
  assert.equal(await textOf(computer.page, '.card.cdlg h2'), 'No backup yet');
  await computer.page.click('.card.cdlg button.destructive');
  await computer.page.waitForFunction(() => document.querySelector('.card.cdlg h2')?.textContent.includes('?'));
  assert.equal(await textOf(computer.page, '.card.cdlg p'), `${NO_BACKUP} ${FRESH}`);
  await computer.page.click('.card.cdlg button.destructive');
  await computer.answerDialog('Remove this account?', '', 'Escape');
  assert.equal(await computer.page.evaluate(() => localStorage.getItem('theme')), 'dark');
  assert.equal((await computer.request('info')).identity, identity);

  // With a backup made here, the warning says so and comes at once.
  await computer.request('meta.put', { key: 'profile.backedUp', value: String(Date.now()) });
  await computer.restart();
  await computer.page.waitForSelector('#chat-list');
  await askRemoval(computer);
  assert.equal(await textOf(computer.page, '.card.cdlg p'), `${BACKED_UP} ${FRESH}`);
  assert.deepEqual(computer.pageErrors, []);
});
