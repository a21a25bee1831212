import assert from 'node:assert/strict';
import { test } from 'node:test';

import { befriend, newcomer } from '../support/people.js';
import { until } from '../support/wait.js';

const received = '.message [data-sticker="satwa/harimau-rawr"]';
/** The drawing of that sticker, as its path data. */
const drawing = (page) => page.$eval(`${received} g`, (frame) => frame.innerHTML);

test('a sticker from a later pack, sent from one window, plays in the other', async (t) => {
  const [ann, ben] = await Promise.all([newcomer(t, 'Ann'), newcomer(t, 'Ben')]);
  await befriend(ann, ben);

  await ann.page.click('.composer button[aria-label="Stickers"]');
  const tabs = await ann.page.$$eval('.sticker-tabs [role=tab]', (all) => all.map((tab) => tab.title));
  assert.equal(tabs.length, 17, 'sixteen packs and the classic drawings');
  await ann.page.click('.sticker-tabs [role=tab][title="Satwa Nusantara"]');
  assert.equal(await ann.page.$$eval('.sticker-grid [role=option]', (all) => all.length), 13);
  await ann.page.click('.sticker-grid button[aria-label="Rawr"]');
  await ann.page.waitForSelector(received);

  await until('the sticker in Ben’s window', () => ben.page.$(`${received} g path`), 60_000);
  await ben.page.mouse.move(1, 1);
  const still = await drawing(ben.page);
  await ben.page.hover(received);
  await until('the sticker to move', async () => (await drawing(ben.page)) !== still, 10_000);
  const rows = await ben.page.$$eval('#chat-list .row', (all) =>
    all.map((row) => row.textContent.replace(/\s+/g, ' ')),
  );
  assert.ok(
    rows.some((row) => row.includes('Ann') && row.includes('Rawr')),
    `the chat list names the sticker: ${rows}`,
  );
  assert.deepEqual([...ann.pageErrors, ...ben.pageErrors], []);
});
