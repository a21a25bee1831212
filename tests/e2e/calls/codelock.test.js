import assert from 'node:assert/strict';
import { test } from 'node:test';

import { newRoom } from '../support/calls.js';
import { newcomer, press } from '../support/people.js';

/** Whether the security code in the meeting's head can be read. */
const codeReadable = (page) =>
  page.$eval('.meet-head .call-code span', (code) => getComputedStyle(code).filter === 'none');

test('a click on the security-code lock hides the code, and another shows it again', async (t) => {
  const ann = await newcomer(t, 'Ann');
  const { page } = ann;
  await newRoom(ann, 'Standup');
  await press(page, 'Start now', '#sheet .actions');
  await page.waitForSelector('#sheet .meet-lobby');
  await press(page, 'Start meeting', '#sheet');
  await page.waitForSelector('.meet-head .call-code span');
  assert.equal(await codeReadable(page), true);
  await page.click('.meet-head .call-code');
  assert.equal(await codeReadable(page), false);
  await page.click('.meet-head .call-code');
  assert.equal(await codeReadable(page), true);
  assert.deepEqual(ann.pageErrors, []);
});
