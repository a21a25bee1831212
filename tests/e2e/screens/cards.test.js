// The codes and links that let people into a group or an event can be shared as an invite card.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { Computer } from '../support/computer.js';
import { press } from '../support/people.js';
import { enter, nextCopy } from '../support/screens.js';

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
