import { test } from 'node:test';

import { pictures } from '../support/calls.js';
import { newcomer, press } from '../support/people.js';
import { until } from '../support/wait.js';

const pictured = (computer) =>
  computer.page.evaluate(() => (document.querySelector('.live-stage > canvas')?.width ?? 0) > 0);

test('viewers whose host’s program died are told that the livestream has ended', async (t) => {
  const [ann, ben, cara] = await Promise.all(['Ann', 'Ben', 'Cara'].map((name) => newcomer(t, name)));
  await press(ann.page, 'New', '.side-top').catch(() => ann.page.click('.side-top button:last-of-type'));
  await press(ann.page, 'Live', '#sheet');
  await ann.page.waitForSelector('.live-pre');
  const link = await until('the live link', () =>
    ann.page.evaluate(() => {
      const text = document.querySelector('.live-pre .live-link')?.textContent.trim() ?? '';
      return text.startsWith('tavrin-live:') && text;
    }),
  );
  await press(ann.page, 'Go live', '.live-pre');
  await ann.page.waitForSelector('.live-on.is-host');

  for (const viewer of [ben, cara]) {
    await press(viewer.page, 'New', '.side-top').catch(() => viewer.page.click('.side-top button:last-of-type'));
    await press(viewer.page, 'Add a contact', '#sheet');
    await viewer.page.locator('#sheet input[name=link]').fill(link);
    await viewer.page.keyboard.press('Enter');
    await viewer.page.waitForSelector('.live-on.is-viewer', { timeout: 60_000 });
  }
  await Promise.all([ben, cara].map((viewer) => until(`a picture for ${viewer.name}`, () => pictured(viewer), 90_000)));

  // Not a close: the program is gone at once, as in a crash or a power cut.
  await ann.stop('SIGKILL');
  const died = Date.now();
  await Promise.all([ben, cara].map((viewer) => viewer.page.waitForSelector('.live-end', { timeout: 60_000 })));
  t.diagnostic(`told after ${Date.now() - died} ms`);
  await pictures([ben], 'live-host-lost');
});
