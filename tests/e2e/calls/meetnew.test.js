import assert from 'node:assert/strict';
import { test } from 'node:test';

import { newRoom, pictures } from '../support/calls.js';
import { befriend, newcomer, openChat, press } from '../support/people.js';
import { until } from '../support/wait.js';

const head = (computer) => computer.page.$eval('.meet-head', (one) => one.textContent.replace(/\s+/g, ' ').trim());
const toastSays = (computer, text) =>
  until(`${computer.name}'s toast "${text}"`, () => computer.page.$(`#toast ::-p-text(${JSON.stringify(text)})`));

/** The room's row in the list and the kind it shows. */
const badgeOf = (computer, name) =>
  computer.page.evaluate(
    (wanted) =>
      [...document.querySelectorAll('#chat-list .row')]
        .find((row) => row.textContent.includes(wanted))
        ?.querySelector('.type-badge')
        ?.textContent.trim() ?? '',
    name,
  );

/** Whether a picture of this many tiles is being laid out as the stage's gallery, sized from the stage. */
const gallery = (computer) =>
  computer.page.evaluate(() => {
    const grid = document.querySelector('.meet-grid');
    const tiles = [...document.querySelectorAll('.meet-grid .meet-tile')];
    return {
      tiles: tiles.length,
      pager: Boolean(document.querySelector('.meet-pager')),
      widths: tiles.map((one) => Math.round(one.getBoundingClientRect().width)),
      wanted: grid ? parseInt(getComputedStyle(grid.parentElement).getPropertyValue('--tile-w'), 10) : 0,
    };
  });

test('a meeting made from New rings the people it invites, who join it as a room and see the pen on the shared screen', async (t) => {
  const [ann, ben, cat] = await Promise.all(['Ann', 'Ben', 'Cat'].map((name) => newcomer(t, name)));
  await befriend(ann, ben);
  await befriend(ann, cat);

  // Ann makes a room from New and starts it from the lobby with her microphone off.
  await newRoom(ann, 'Standup');
  await press(ann.page, 'Start now', '#sheet .actions');
  await ann.page.waitForSelector('#sheet .meet-lobby');
  await pictures([ann], 'meetnew-lobby');
  await ann.page.locator('#sheet input[name=mic]').click();
  await press(ann.page, 'Start meeting', '#sheet');
  await ann.page.waitForSelector('.meet-screen');
  await until('Ann muted', () => ann.page.$('.meet-controls button[aria-label="Unmute"]'));
  await until("the room live in Ann's list", async () => (await badgeOf(ann, 'Standup')) === 'Live now');

  // She invites both from the people panel; the invite names the running meeting, so it rings.
  await press(ann.page, 'People', '.meet-controls');
  await press(ann.page, 'Invite people', '.meet-panel');
  await press(ann.page, 'Choose contacts', '#sheet');
  for (const name of ['Ben', 'Cat']) await ann.page.locator(`#sheet .people .menu-item ::-p-text(${name})`).click();
  await ann.page.locator('#sheet [data-create]').click();
  await toastSays(ann, 'Meeting invite sent to 2 people.');
  for (const one of [ben, cat]) {
    await toastSays(one, 'Ann invites you to a meeting');
    const rung = await one.page.evaluate(() => JSON.parse(localStorage.getItem('mt.rung') ?? '[]'));
    assert.equal(rung.length, 1, `${one.name} rang once`);
  }
  await pictures([ben], 'meetnew-ring');

  // Ben follows the invite: the group becomes a room in his list, and he joins its running meeting.
  await openChat(ben, 'Ann');
  await press(ben.page, 'Join', '.message');
  await until('Ben in the room', () => ben.page.$('.banner.meet-live button.primary'), 120_000);
  await until("the room live in Ben's list", async () => (await badgeOf(ben, 'Standup')) === 'Live now');
  await ben.page.locator('.banner.meet-live button.primary').click();
  for (const one of [ann, ben]) {
    await until(`${one.name} to see two`, async () => (await head(one)).includes('2 here'), 90_000);
  }

  // The gallery lays both tiles out at the width worked out for the stage, on one page.
  for (const one of [ann, ben]) {
    const shown = await until(`${one.name}'s gallery`, async () => {
      const now = await gallery(one);
      return now.tiles === 2 && now.wanted > 0 && now.widths.every((w) => Math.abs(w - now.wanted) <= 1) && now;
    });
    assert.equal(shown.pager, false);
  }
  await pictures([ann, ben], 'meetnew-gallery');

  // Ann shares her screen and draws on it; Ben sees the stroke over the shared picture, and can magnify it.
  await press(ann.page, 'Share screen', '.meet-controls');
  await press(ann.page, 'Share', '.meet-menu');
  await until('Ann presenting', () => ann.page.$('.meet-tile.presenting .meet-present'), 20_000);
  await until('Ben sees the share', () => ben.page.$('.meet-tile.presenting .meet-present video'), 30_000);
  await press(ann.page, 'More', '.meet-controls');
  await pictures([ann], 'meetnew-more');
  await press(ann.page, 'Annotate shared screen', '.meet-menu');
  const area = await (await ann.page.$('.meet-present canvas.meet-ann')).boundingBox();
  await ann.page.mouse.move(area.x + area.width * 0.2, area.y + area.height * 0.5);
  await ann.page.mouse.down();
  for (const f of [0.3, 0.4, 0.5, 0.6, 0.7, 0.8])
    await ann.page.mouse.move(area.x + area.width * f, area.y + area.height * 0.5);
  await ann.page.mouse.up();
  await until("the stroke on Ben's screen", () => ben.page.$('.meet-present canvas.meet-ann[data-strokes="1"]'));
  const ink = await until('ink under the stroke', () =>
    ben.page.$eval('.meet-present canvas.meet-ann', (canvas) => {
      const row = canvas.getContext('2d').getImageData(0, Math.floor(canvas.height / 2) - 3, canvas.width, 7).data;
      let painted = 0;
      for (let i = 3; i < row.length; i += 4) if (row[i] > 0) painted += 1;
      return painted > 0 && painted;
    }),
  );
  assert.ok(ink > 50, 'the stroke crosses the middle of the picture');
  await pictures([ann, ben], 'meetnew-pen');

  const present = await ben.page.$('.meet-present');
  const box = await present.boundingBox();
  await ben.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < 3; i++) await ben.page.mouse.wheel({ deltaY: -100 });
  await until('the share magnified', async () =>
    /scale\(1\.33/.test(await ben.page.$eval('.meet-present', (one) => one.style.transform)),
  );
});
