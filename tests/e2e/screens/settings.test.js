import assert from 'node:assert/strict';
import { test } from 'node:test';

import { Computer } from '../support/computer.js';
import { EngineHost, contactsOf } from '../support/host.js';
import { chatAction, confirm, messageAction, openChat, press } from '../support/people.js';
import { enter, textOf } from '../support/screens.js';
import { until } from '../support/wait.js';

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

test("Settings leads to the blocked contacts, starred messages, message requests and this account's devices", async (t) => {
  const computer = await Computer.launch(t);
  await enter(computer, 'Ann');
  const { page } = computer;
  const [ben, cai] = await contactsOf(t, computer, ['Ben', 'Cai']);
  assert.ok(ben && cai);

  await openChat(computer, 'Ben');
  await messageAction(computer, 'I am Ben', 'Star');
  await openChat(computer, 'Cai');
  await chatAction(computer, 'Block');
  await confirm(computer);
  // Dan uses Ann's invite and waits to be accepted.
  const dan = await EngineHost.start(t);
  await dan.request('setName', { name: 'Dan' });
  await dan.request('invite.redeem', { link: (await computer.request('invite.create', {})).link });
  const { identity } = await computer.request('info');
  dan.chatId = (await dan.contactOf(identity, 120_000)).chatId;
  await dan.request('send', { conv: dan.chatId, body: JSON.stringify({ t: 'text', text: 'Hello, I am Dan' }) });
  await until('Dan as a request', async () => (await computer.request('contacts')).some((contact) => contact.request));

  await page.click('button[aria-label="Settings"]');
  const row = (name) => textOf(page, `#sheet [data-row=${name}]`);
  await until('the counts', async () => (await row('requests')) === 'Message requests (1)', 60_000);
  assert.deepEqual([await row('blocked'), await row('starred')], ['Blocked contacts (1)', 'Starred messages (1)']);
  await page.waitForSelector('#sheet details.device ::-p-text(This computer)');

  await page.click('#sheet [data-row=starred]');
  await page.waitForSelector('#sheet ::-p-text(Starred messages)');
  assert.match(await textOf(page, '#sheet .list-row'), /Ben.*I am Ben/s);
  await page.keyboard.press('Escape');

  await page.click('button[aria-label="Settings"]');
  await page.click('#sheet [data-row=requests]');
  await page.waitForSelector('#sheet ::-p-text(Wants to chat with you)');
  await press(page, 'Accept', '#sheet');
  await until('Dan accepted', async () => (await computer.request('contacts')).every((contact) => !contact.request));

  await page.click('button[aria-label="Settings"]');
  await page.click('#sheet [data-row=blocked]');
  await page.waitForSelector('#sheet .list-row ::-p-text(Cai)');
  assert.deepEqual(computer.pageErrors, []);
});

test('a switch whose change fails goes back to what holds, and says why', async (t) => {
  const computer = await Computer.launch(t);
  await enter(computer, 'Ann');
  const { page } = computer;
  // A file where the folder of sign-in programs belongs: the entry cannot be written.
  computer.write('config/autostart', '');
  await page.click('button[aria-label="Settings"]');
  const box = await until('the autostart switch', () =>
    page
      .evaluateHandle(
        () =>
          [...document.querySelectorAll('#sheet .switch-row')]
            .find((row) => row.textContent.includes('Open Tavrin when I sign in'))
            ?.querySelector('input') ?? null,
      )
      .then((handle) => (handle.asElement() ? handle : null)),
  );
  assert.equal(await box.evaluate((input) => input.checked), false);
  await box.click();
  await page.waitForSelector('#toast:not([hidden])');
  await until('the box to go back', async () => !(await box.evaluate((input) => input.checked)));
  assert.equal(await computer.invoke('autostart_get'), false);
  assert.deepEqual(computer.pageErrors, []);
});
