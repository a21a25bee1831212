// The codes and links that let people into a group or an event can be shared as an invite card.
import assert from 'node:assert/strict';
import { readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { Computer } from '../support/computer.js';
import { png } from '../support/pictures.js';
import { press } from '../support/people.js';
import { enter, nextCopy, themed } from '../support/screens.js';

/** Opens the card from the link sheet that shows, and gives the caption that "Copy link" copies there. */
async function cardCaption(page) {
  await page.waitForSelector('#sheet .qr img');
  await press(page, 'Invite card', '#sheet');
  await page.waitForSelector('#sheet canvas.card-canvas');
  const copied = nextCopy(page);
  await press(page, 'Copy link', '#sheet');
  const caption = await copied;
  await page.keyboard.press('Escape');
  return caption;
}

/** Whether some pixel of the card is near this colour. */
const cardHas = (page, colour) =>
  page.$eval(
    '#sheet canvas.card-canvas',
    (canvas, [r, g, b]) => {
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      for (let at = 0; at < data.length; at += 4) {
        if (Math.abs(data[at] - r) + Math.abs(data[at + 1] - g) + Math.abs(data[at + 2] - b) < 40) return true;
      }
      return false;
    },
    colour,
  );

test("an event's guest code and a new group's link each offer their invite card", async (t) => {
  const computer = await Computer.launch(t);
  await enter(computer, 'Ann');
  const { page } = computer;
  const openNew = async () => {
    await page.keyboard.down('Control');
    await page.keyboard.press('n');
    await page.keyboard.up('Control');
  };

  await openNew();
  await press(page, 'Event', '#sheet');
  await page.locator('#sheet label.field input').fill('Harbour picnic');
  await press(page, 'Create', '#sheet');
  const event = (await computer.request('groups')).find((group) => group.name === 'Harbour picnic');
  const guest = await cardCaption(page);
  assert.match(
    guest,
    /^Join the event "Harbour picnic" on Tavrin:\ntavrin:\/\/i\/\S+\?g=([0-9a-f]{32})&e=1\nValid until /,
  );
  assert.equal(/\?g=([0-9a-f]{32})/.exec(guest)?.[1], event.id);

  await openNew();
  await press(page, 'New group', '#sheet');
  await page.locator('#sheet label.field input').fill('Boat club');
  await press(page, 'Create', '#sheet');
  const group = (await computer.request('groups')).find((one) => one.name === 'Boat club');
  const link = await cardCaption(page);
  assert.match(link, /^Join the group "Boat club" on Tavrin:\ntavrin:\/\/i\/\S+\?g=([0-9a-f]{32})\nValid until /);
  assert.equal(/\?g=([0-9a-f]{32})/.exec(link)?.[1], group.id);
  assert.deepEqual(computer.pageErrors, []);
});

test('the contact card draws my photo, and its "Copy link" copies the link, not the short code', async (t) => {
  const computer = await Computer.launch(t);
  await enter(computer, 'Ann');
  const { page } = computer;
  await page.click('button[aria-label=Settings]');
  const picking = press(page, 'Add photo', '#sheet');
  await computer.pickFile(computer.write('Pictures/me.png', png(40, [200, 40, 40])));
  await picking;
  await page.waitForSelector('#sheet .profile-photo img');
  await page.keyboard.press('Escape');

  await page.keyboard.down('Control');
  await page.keyboard.press('n');
  await page.keyboard.up('Control');
  await press(page, 'Add a contact', '#sheet');
  await page.waitForSelector('#sheet .qr img');
  await press(page, 'Invite card', '#sheet');
  await page.waitForSelector('#sheet canvas.card-canvas');
  assert.equal(await page.$eval('#sheet label.check input', (box) => box.checked), true);
  assert.equal(await cardHas(page, [200, 40, 40]), true);
  const copied = nextCopy(page);
  await press(page, 'Copy link', '#sheet');
  const caption = await copied;
  assert.match(caption, /\ntavrin:\/\/i\/\S+\n/);
  assert.doesNotMatch(caption, /TV-/);
  assert.deepEqual(computer.pageErrors, []);
});

test('a group card draws the group photo that the cache holds, and initials once the file is not that photo', async (t) => {
  const computer = await Computer.launch(t);
  await enter(computer, 'Ann');
  const { page } = computer;
  await page.keyboard.down('Control');
  await page.keyboard.press('n');
  await page.keyboard.up('Control');
  await press(page, 'New group', '#sheet');
  await page.locator('#sheet label.field input').fill('Boat club');
  await press(page, 'Create', '#sheet');
  await page.waitForSelector('#sheet .qr img');
  await page.keyboard.press('Escape');
  await page.click('.pane-head .head-who');
  const picking = press(page, 'Add photo', '#sheet');
  await computer.pickFile(computer.write('Pictures/boat.png', png(40, [40, 180, 60])));
  await picking;
  await page.waitForSelector('#sheet .profile .avatar img');

  const openCard = async () => {
    await press(page, 'Guest code', '#sheet');
    await page.waitForSelector('#sheet .qr img');
    await press(page, 'Invite card', '#sheet');
    await page.waitForSelector('#sheet canvas.card-canvas');
  };
  await openCard();
  assert.equal(await page.$eval('#sheet label.check input', (box) => box.checked), true);
  assert.equal(await cardHas(page, [40, 180, 60]), true);
  if (process.env.TAVRIN_SHOTS) {
    for (const theme of ['light', 'dark']) {
      await themed(page, theme);
      await press(page, theme === 'light' ? 'Light' : 'Dark', '#sheet');
      await page.screenshot({ path: `${process.env.TAVRIN_SHOTS}/group-card-${theme}.png` });
    }
    await themed(page);
  }
  await page.keyboard.press('Escape');

  // Another picture in the photo's place is not the photo that the group was sent.
  const [cached] = readdirSync(computer.cache).filter((name) => name.startsWith('pfp-'));
  writeFileSync(join(computer.cache, cached), png(40, [220, 200, 20]));
  await page.click('.pane-head .head-who');
  await openCard();
  assert.equal(await page.$('#sheet label.check input'), null);
  assert.equal(await cardHas(page, [220, 200, 20]), false);
  assert.deepEqual(computer.pageErrors, []);
});
