import assert from 'node:assert/strict';
import { test } from 'node:test';

import { befriend, newcomer, press, shows, say } from '../support/people.js';
import { until } from '../support/wait.js';

const stateOf = (computer, words) =>
  computer.page.$$eval(
    '.message.mine',
    (all, text) => all.find((one) => one.textContent.includes(text))?.querySelector('.meta')?.dataset.state,
    words,
  );

const headLine = (computer) => computer.page.$eval('.pane-head .pane-sub', (line) => line.textContent.trim());

test('two people invite, accept, chat, see receipts and typing, and verify their safety codes', async (t) => {
  const [ann, ben] = await Promise.all([newcomer(t, 'Ann'), newcomer(t, 'Ben')]);
  await befriend(ann, ben);

  await say(ann, 'Hi Ben');
  await shows(ben, 'Hi Ben');
  // Ben has the chat open, so Ann's message is read at once.
  await until('the read receipt', async () => (await stateOf(ann, 'Hi Ben')) === 'read');
  await say(ben, 'Hello Ann');
  await shows(ann, 'Hello Ann');

  // Someone who keeps typing is announced again every few seconds.
  await until('Ben to see Ann typing', async () => {
    await ann.page.type('#composer', 'a');
    return (await headLine(ben)) === 'typing…';
  });
  await ann.page.locator('#composer').fill('');

  // Ben reads his digits out, and Ann enters them.
  await ben.page.locator('.pane-head .head-who').click();
  await press(ben.page, 'Show the 60 digits', '#sheet');
  const digits = await ben.page.$eval('#sheet .digits', (block) => block.textContent.trim());
  assert.match(digits, /^(\d{5}\s+){11}\d{5}$/);
  await ann.page.locator('.pane-head .head-who').click();
  await press(ann.page, 'Paste code', '#sheet');
  await ann.page.locator('#sheet input[name=code]').fill('00000 '.repeat(11) + '00000');
  await ann.page.keyboard.press('Enter');
  await until('a mismatch', () => ann.page.$('#sheet .problem:not(:empty)'));
  assert.equal((await ann.request('contacts'))[0].verified, false);
  await ann.page.locator('#sheet input[name=code]').fill(digits);
  await ann.page.keyboard.press('Enter');
  await until('the toast', () => ann.page.$('#toast ::-p-text(Ben is verified)'));
  await until('the head to say so', () => ann.page.$('.pane-head .mark[aria-label="Contact verified"]'));
  assert.equal((await ann.request('contacts'))[0].verified, true);
  assert.deepEqual([...ann.pageErrors, ...ben.pageErrors], []);
});
