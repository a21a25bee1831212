// While a call with a contact goes on, the head of their chat says so.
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
