import assert from 'node:assert/strict';
import { test } from 'node:test';

import { befriend, newcomer, press } from '../support/people.js';
import { until } from '../support/wait.js';

/** Whether the viewer's stage shows a picture. */
const pictured = (computer) =>
  computer.page.evaluate(() => (document.querySelector('.live-stage > canvas')?.width ?? 0) > 0);

test('a contact of the host watches by the link like anyone else, without waiting for a guest session', async (t) => {
  const [ann, ben] = await Promise.all([newcomer(t, 'Ann'), newcomer(t, 'Ben')]);
  await befriend(ann, ben);

  await press(ann.page, 'New', '.side-top').catch(() => ann.page.click('.side-top button:last-of-type'));
  await press(ann.page, 'Live', '#sheet');
  await ann.page.waitForSelector('.live-pre');
  const link = await until('the live link', () =>
    ann.page.evaluate(() => {
      const text = document.querySelector('.live-pre .live-link')?.textContent.trim() ?? '';
      return text.startsWith('tavrin-live:') && text.includes('~') && text;
    }),
  );
  await press(ann.page, 'Go live', '.live-pre');
  await ann.page.waitForSelector('.live-on.is-host');

  // Ben's engine refuses the guest part, since Ann is his contact: nothing is left to wait for.
  assert.match(await ben.request('live.join', { link: link.slice(link.indexOf('~') + 1) }).catch(String), /Contact/);
  await press(ben.page, 'New', '.side-top').catch(() => ben.page.click('.side-top button:last-of-type'));
  await press(ben.page, 'Add a contact', '#sheet');
  await ben.page.locator('#sheet input[name=link]').fill(link);
  const opened = Date.now();
  await ben.page.keyboard.press('Enter');
  await ben.page.waitForSelector('.live-on.is-viewer', { timeout: 60_000 });
  const joined = Date.now() - opened;
  await until("a picture on Ben's stage", () => pictured(ben), 60_000);
  t.diagnostic(`joined after ${joined} ms, first picture after ${Date.now() - opened} ms`);
  await until('Ann to count Ben', () =>
    ann.page.evaluate(() => document.querySelector('.live-count')?.textContent.trim() === '1'),
  );

  assert.deepEqual([...ann.pageErrors, ...ben.pageErrors].map(String), []);
});
