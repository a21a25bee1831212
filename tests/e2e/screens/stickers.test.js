import assert from 'node:assert/strict';
import { test } from 'node:test';

import { newcomer } from '../support/people.js';
import { until } from '../support/wait.js';

/** The drawing of the sticker under the pointer, as its path data. */
const drawing = (page) => page.$eval('.message [data-sticker] g', (frame) => frame.innerHTML);

test('a pack sticker plays only while the pointer is over it, and never under reduced motion', async (t) => {
  const { page, pageErrors } = await newcomer(t, 'Alice');
  await page.click('#chat-list .row');
  await page.waitForSelector('#composer');
  await page.click('.composer button[aria-label="Stickers"]');
  await page.click('.sticker-grid button[aria-label="Hi"]');
  const sticker = '.message [data-sticker="tavi/hi"]';
  await page.waitForSelector(`${sticker} g path`);
  const still = await drawing(page);
  await page.mouse.move(1, 1);
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await drawing(page), still, 'at rest it keeps its still frame');

  await page.hover(sticker);
  await until('the sticker to move', async () => (await drawing(page)) !== still, 10_000);
  await page.mouse.move(1, 1);
  // A frame already on its way when the pointer left may still be drawn.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const stopped = await drawing(page);
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await drawing(page), stopped, 'it stops where it was when the pointer left');

  await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
  await page.hover(sticker);
  await new Promise((resolve) => setTimeout(resolve, 800));
  assert.equal(await drawing(page), stopped);
  assert.deepEqual(pageErrors, []);
});
