// Links that reach the program from outside: from a browser, or from a second start with the link.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { test } from 'node:test';

import { Computer } from '../support/computer.js';
import { press } from '../support/people.js';
import { enter, textOf } from '../support/screens.js';
import { until } from '../support/wait.js';

/** Starts the program a second time with this link, which hands it to the running one. */
async function follow(computer, link) {
  assert.deepEqual(await once(computer.open({ args: [link] }), 'exit'), [0, null]);
}

test('a livestream link from outside asks before it opens, since watching shows the name to the host', async (t) => {
  const computer = await Computer.launch(t);
  await enter(computer, 'Ann');
  const { page } = computer;
  // Without a stage invite the viewer only says so: enough to see whether it was opened.
  const link = 'tavrin-live:~guest';

  await follow(computer, link);
  await page.waitForSelector('#sheet [role=alertdialog] ::-p-text(Watch this livestream?)');
  assert.match(await textOf(page, '#sheet [role=alertdialog] p'), /your name is shown to the host/);
  await press(page, 'Cancel', '#sheet');
  await until('the question to go', async () => !(await page.$('#sheet [role=alertdialog]')));
  assert.equal(await page.$eval('#toast', (toast) => toast.hidden || toast.textContent.trim() === ''), true);

  await follow(computer, link);
  await press(page, 'Watch', '#sheet [role=alertdialog]');
  await page.waitForSelector('#toast ::-p-text(That livestream link is incomplete.)');
  assert.deepEqual(computer.pageErrors, []);
});

test('a meeting link from outside joins only a meeting that runs; a malformed one is not opened', async (t) => {
  const computer = await Computer.launch(t);
  await enter(computer, 'Ann');
  const { page } = computer;
  const toastSays = (words) => page.waitForSelector(`#toast ::-p-text(${words})`);

  await follow(computer, `tavrin://meet/${'5'.repeat(32)}/abcdef12?pc=1`);
  await toastSays('That meeting has not started yet. Open the link again when it starts.');
  // A meeting id of seven digits is no meeting link.
  await follow(computer, `tavrin://meet/${'5'.repeat(32)}/abcdef1`);
  await toastSays('Tavrin cannot open that link.');
  assert.deepEqual(computer.pageErrors, []);
});
