// This computer becomes a device of an account that a phone holds. The phone is a real engine with no window.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { Computer } from '../support/computer.js';
import { EngineHost } from '../support/host.js';
import { press } from '../support/people.js';
import { enter } from '../support/screens.js';
import { until } from '../support/wait.js';

/** The program on its welcome screen, with the link sheet that opens by itself. */
async function welcome(t) {
  const computer = await Computer.create(t);
  await computer.start();
  await computer.page.waitForSelector('.welcome-text');
  await computer.page.waitForSelector('#sheet:not([hidden]) .ways');
  return computer;
}

/** The phone lets the computer in once it asks, and the page enters as one of the phone's devices. */
async function approveAndEnter(phone, computer) {
  const { identity } = await computer.request('info');
  await phone.event('linkPending', { device: identity }, 120_000);
  await phone.request('device.approve', { device: identity });
  await computer.page.waitForSelector('.side', { timeout: 60_000 });
  const { account } = await phone.request('info');
  assert.equal((await computer.request('info')).account, account);
  await until('the phone to list the computer', async () =>
    (await phone.request('devices')).some((device) => device.device === identity),
  );
  assert.deepEqual(computer.pageErrors, []);
}

test('the computer links with the link that the phone shows', async (t) => {
  const [phone, computer] = await Promise.all([EngineHost.start(t), welcome(t)]);
  await phone.request('setName', { name: 'Ann' });
  const { link } = await phone.request('invite.create', { kind: 'link' });

  // Something else first: only a link is taken, and the sheet says so.
  await press(computer.page, "Paste the phone's link", '#sheet');
  await computer.page.locator('#sheet input[name=link]').fill('hello');
  await computer.page.keyboard.press('Enter');
  await computer.page.waitForSelector('#sheet .problem ::-p-text(This is not a device-link code)');

  await computer.page.locator('#sheet input[name=link]').fill(link);
  await computer.page.keyboard.press('Enter');
  await computer.page.waitForSelector('#sheet .note ::-p-text(Linking)');
  await approveAndEnter(phone, computer);
});

test('the phone scans the code on the computer and answers with its own link', async (t) => {
  const [phone, computer] = await Promise.all([EngineHost.start(t), welcome(t)]);
  // The phone's camera: a picture of the code as the window shows it.
  const code = await computer.page.waitForSelector('#sheet .link-scan .qr img');
  await computer.page.waitForFunction(() => document.querySelector('#sheet .link-scan .qr img')?.complete);
  const picture = computer.write('phone-camera.png', await code.screenshot());
  const { text } = await phone.request('qr.decode', { path: picture });
  assert.match(text, /^tavrin-link:tavrin:\/\//);

  const { chatId } = await phone.request('invite.redeem', { link: text.slice('tavrin-link:'.length) });
  await computer.page.waitForSelector('#sheet .note ::-p-text(Phone found)', { timeout: 120_000 });
  await until('the computer to accept the phone', async () =>
    (await computer.request('contacts')).some((one) => one.identity === phone.identity && !one.request),
  );
  const { link } = await phone.request('invite.create', { kind: 'link' });
  await phone.request('send', { conv: chatId, body: JSON.stringify({ t: 'devlink', link }) });
  await approveAndEnter(phone, computer);
});

test('a link given up half-way is not completed by a later approval on the phone', async (t) => {
  const ways = [
    [
      'the user leaves the link sheet',
      async (computer) => {
        await computer.page.keyboard.press('Escape');
        await computer.page.waitForSelector('#sheet[hidden]');
        // The page's wait ends at its next turn, less than a second later.
        await new Promise((resolve) => setTimeout(resolve, 3000));
      },
    ],
    ['the user makes a profile of their own on this computer', (computer) => enter(computer, 'Desk')],
  ];
  for (const [way, giveUp] of ways) {
    await t.test(way, async (t) => {
      const [phone, computer] = await Promise.all([EngineHost.start(t), welcome(t)]);
      const { link } = await phone.request('invite.create', { kind: 'link' });
      await press(computer.page, "Paste the phone's link", '#sheet');
      await computer.page.locator('#sheet input[name=link]').fill(link);
      await computer.page.keyboard.press('Enter');
      await computer.page.waitForSelector('#sheet .note ::-p-text(Linking)');
      const { identity } = await computer.request('info');
      await phone.event('linkPending', { device: identity }, 120_000);

      await giveUp(computer);
      const own = await computer.request('info');
      const { id } = await computer.request('send', {
        conv: own.saved,
        body: JSON.stringify({ t: 'text', text: 'mine' }),
      });

      await phone.request('device.approve', { device: identity });
      const { account } = await phone.request('info');
      await until('the phone’s new list to reach the computer', async () =>
        (await computer.request('contacts')).some((one) => one.identity === phone.identity && one.account === account),
      );
      const after = await computer.request('info');
      assert.deepEqual([after.account, after.holdsRoot, after.saved], [own.account, true, own.saved]);
      const notes = await computer.request('messages', { conv: own.saved });
      assert.deepEqual(
        notes.map((note) => note.id),
        [id],
      );
      assert.deepEqual(computer.pageErrors, []);
    });
  }
});
