// The head of a direct chat, and the contact sheet that it opens.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { Computer } from '../support/computer.js';
import { contactsOf } from '../support/host.js';
import { openChat, press } from '../support/people.js';
import { enter } from '../support/screens.js';
import { until } from '../support/wait.js';

const headLine = (page) => page.$eval('.pane-head .pane-sub', (line) => line.textContent.trim());

test('the head of a chat says "in a call" while calling that contact, and not after', async (t) => {
  const computer = await Computer.launch(t);
  await enter(computer, 'Ann');
  const { page } = computer;
  await contactsOf(t, computer, ['Ben']);
  await openChat(computer, 'Ben');
  assert.notEqual(await headLine(page), 'in a call');

  await page.locator('.pane-head button[aria-label="Voice call"]').click();
  await until('the head to say so', async () => (await headLine(page)) === 'in a call');
  await press(page, 'End', '.call-overlay');
  await until('the head to go back', async () => (await headLine(page)) !== 'in a call');
  assert.deepEqual(computer.pageErrors, []);
});

test("the contact sheet chooses the chat's own wallpaper", async (t) => {
  const computer = await Computer.launch(t);
  await enter(computer, 'Ann');
  const { page } = computer;
  await contactsOf(t, computer, ['Ben']);
  const { chatId } = (await computer.request('contacts')).find((contact) => contact.name === 'Ben');
  await openChat(computer, 'Ben');
  await page.locator('.pane-head .head-who').click();
  await page.waitForSelector('#sheet ::-p-text(Wallpaper of this chat)');
  await press(page, 'Sky', '#sheet');
  await until(
    'the chat to show it',
    async () => (await page.$eval('.conversation', (pane) => pane.dataset.wall)) === 'sky',
  );
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), `wall.${chatId}`), 'sky');
  assert.equal(await page.evaluate(() => localStorage.getItem('wall')), null, 'the default stays');
  assert.deepEqual(computer.pageErrors, []);
});
