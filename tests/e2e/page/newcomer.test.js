// What a new user meets alone, before any contact: each misstep gets a sentence that says what happened.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { test } from 'node:test';

import { Computer } from '../support/computer.js';
import { openChat, press } from '../support/people.js';
import { enter, textOf } from '../support/screens.js';
import { until } from '../support/wait.js';

const OWN_LINK = 'That is your own invite link. Send it to the person you want to chat with.';
const CODE = 'This computer cannot look up a typed code. Ask for the link and paste it here instead.';
const CHANNEL =
  'That is a channel invite. This computer does not open channel invites; open it in Tavrin on your phone.';
const UNAVAILABLE = 'This computer cannot find its location. Type coordinates instead.';
const GONE = 'The file is no longer on this computer. It may have been moved or deleted.';
const TOO_LONG = 'This message is too long to send. Shorten it, or send it as a file.';

test('a blank name, one’s own link, a typed code, a channel invite, a too long message and a deleted file each get their words', async (t) => {
  const computer = await Computer.launch(t);
  const { page } = computer;

  // The welcome screen says why an empty name is not taken.
  await page.waitForSelector('.welcome-text button:nth-of-type(2)');
  await page.keyboard.press('Escape');
  await page.click('.welcome-text button:nth-of-type(2)');
  await page.waitForSelector('input[name=name]');
  await page.type('input[name=name]', '   ');
  await page.keyboard.press('Enter');
  await until(
    'the reason',
    async () => (await textOf(page, '#sheet .problem')) === 'Type a name first: contacts see it in their chat list.',
  );
  await page.keyboard.press('Escape');
  await enter(computer, 'Ann');

  await page.keyboard.down('Control');
  await page.keyboard.press('n');
  await page.keyboard.up('Control');
  await press(page, 'Add a contact', '#sheet');
  const own = (await computer.request('invite.create', {})).link;
  for (const [pasted, said] of [
    [own, OWN_LINK],
    ['TV-ABCD-EFGH-JKLM', CODE],
    ['tavrin-channel:abcdef', CHANNEL],
  ]) {
    await page.locator('#sheet input[name=link]').fill(pasted);
    await press(page, 'Start chat', '#sheet');
    await until(`the words for ${pasted}`, async () => (await textOf(page, '#sheet .problem')) === said);
  }
  // Nothing was opened: no pane waits for an answer from oneself.
  assert.equal(await page.$('.main .progress.endless'), null);
  await page.keyboard.press('Escape');

  // A message over the limit stays in the field, and nothing is sent.
  await openChat(computer, 'Saved Messages');
  const long = 'x'.repeat(70_000);
  await page.$eval(
    '#composer',
    (field, words) => {
      field.value = words;
      field.dispatchEvent(new Event('input', { bubbles: true }));
    },
    long,
  );
  await page.focus('#composer');
  await page.keyboard.press('Enter');
  await page.waitForSelector(`#toast ::-p-text(${TOO_LONG})`);
  assert.equal(await page.$eval('#composer', (field) => field.value.length), long.length);
  const saved = (await computer.request('info')).saved;
  assert.deepEqual(await computer.request('messages', { conv: saved }), []);

  // A pasted text that could never be sent is refused before the field takes it; one that could is taken at once,
  // and the field grows with it up to its highest.
  await page.$eval('#composer', (field) => {
    field.value = '';
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.waitForSelector('#toast', { hidden: true });
  const height = () => page.$eval('#composer', (field) => field.getBoundingClientRect().height);
  const oneLine = await height();
  const paste = async (words) => {
    await page.evaluate((text) => navigator.clipboard.writeText(text), words);
    await page.focus('#composer');
    await page.keyboard.down('Control');
    await page.keyboard.press('v');
    await page.keyboard.up('Control');
  };
  await paste('y'.repeat(2_000_000));
  await page.waitForSelector(`#toast ::-p-text(${TOO_LONG})`);
  assert.equal(await page.$eval('#composer', (field) => field.value), '');
  const lines = 'a line\n'.repeat(8000);
  await paste(lines);
  await until('the pasted text', async () => (await page.$eval('#composer', (field) => field.value)) === lines);
  await until('the field to grow', async () => (await height()) === 160);
  await page.keyboard.type('!');
  assert.equal(await page.$eval('#composer', (field) => field.value), `${lines}!`);
  assert.ok(oneLine < 60, `one line is ${oneLine} px high`);

  // A shared file that was deleted since is said to be gone from this computer, not to have failed.
  const notes = computer.write('Documents/notes.txt', 'soon gone');
  const picking = page.click('button[aria-label="Send a file"]');
  await computer.pickFile(notes);
  await picking;
  await page.waitForSelector('.message ::-p-text(Show in folder)');
  rmSync(notes);
  await press(page, 'Show in folder', '.message');
  await page.waitForSelector(`#toast ::-p-text(${GONE})`);

  // Without a location source the sheet says so and offers coordinates; only a refusal names the settings.
  await page.click('button[aria-label="Send approximate location"]');
  for (const [code, said] of [
    [2, UNAVAILABLE],
    [3, UNAVAILABLE],
    [1, /^Location is not available\. Allow it in .+, or type coordinates\.$/],
  ]) {
    await page.evaluate((failure) => {
      navigator.geolocation.getCurrentPosition = (found, failed) =>
        (window.answerLocation = () => failed({ code: failure }));
    }, code);
    await press(page, "Use this computer's location", '#sheet');
    await page.waitForSelector("#sheet [role=status] ::-p-text(Looking for this computer's location…)");
    await page.evaluate(() => window.answerLocation());
    await until(`the words for error ${code}`, async () => {
      const text = await textOf(page, '#sheet .problem');
      return typeof said === 'string' ? text === said : said.test(text);
    });
    assert.equal(await page.$('#sheet [role=status]'), null);
  }
  await page.keyboard.press('Escape');

  // An emptied name field in Settings shows the name that holds.
  await page.click('button[aria-label=Settings]');
  const field = '#sheet label.field input[maxlength="60"]';
  await page.locator(field).fill('');
  await page.keyboard.press('Tab');
  await until('the name back', async () => (await page.$eval(field, (input) => input.value)) === 'Ann');
  assert.equal((await computer.request('info')).name, 'Ann');
  assert.deepEqual(computer.pageErrors, []);
});
