import assert from 'node:assert/strict';
import { test } from 'node:test';

import { groupOf, pictures } from '../support/calls.js';
import { newcomer, press } from '../support/people.js';
import { until } from '../support/wait.js';

/** The tiles on the stage: whose, the name shown, and whether a picture plays in it. */
const tiles = (computer) =>
  computer.page.evaluate(() =>
    [...document.querySelectorAll('.meet-stage .meet-tile')].map((tile) => {
      const video = tile.querySelector('video');
      return {
        id: tile.dataset.id,
        name: tile.querySelector('figcaption bdi')?.textContent.trim(),
        playing: Boolean(video && !video.hidden && video.videoWidth > 0 && !video.paused),
      };
    }),
  );

test('a host goes live from the meeting sheet, and a viewer sees only the host, under the host’s name', async (t) => {
  const [ann, ben] = await Promise.all(['Ann', 'Ben'].map((name) => newcomer(t, name)));
  await groupOf(ann, [ben], 'Walkers');
  const annId = (await ann.request('info')).identity;

  await ann.page.locator('.pane-head button[aria-label="Meeting"]').click();
  await press(ann.page, 'Go live', '#sheet');
  await ann.page.waitForSelector('.meet-screen');

  await until('the live banner', () => ben.page.$('.banner.meet-live ::-p-text(Ann is live)'));
  await press(ben.page, 'Watch', '.banner.meet-live');
  await ben.page.waitForSelector('.meet-screen');
  await until(
    "Ann's picture at Ben",
    async () => {
      const shown = await tiles(ben);
      return shown.length === 1 && shown[0].playing && shown;
    },
    90_000,
  );
  assert.deepEqual(await tiles(ben), [{ id: annId, name: 'Ann', playing: true }]);
  // The stage redraws as the meeting goes on; the picture must not start over each time it does.
  const restarts = await ben.page.evaluate(async () => {
    const video = /** @type {HTMLVideoElement} */ (document.querySelector('.meet-stage .meet-tile video'));
    let emptied = 0;
    video.addEventListener('emptied', () => emptied++);
    await new Promise((resolve) => setTimeout(resolve, 3000));
    return emptied;
  });
  assert.equal(restarts, 0);
  // A viewer only watches: no microphone, camera or screen of its own.
  for (const label of ['Mute', 'Unmute', 'Camera on', 'Camera off', 'Share screen'])
    assert.equal(await ben.page.$(`.meet-controls button[aria-label="${label}"]`), null, label);
  await pictures([ben], 'webinar-viewer');

  // The side panels speak of a stage, viewers and comments.
  await press(ben.page, 'Stage and viewers', '.meet-controls');
  await until('the stage panel', () => ben.page.$('.meet-panel h3 ::-p-text(Stage and viewers)'));
  assert.match(await ben.page.$eval('.meet-panel h4', (one) => one.textContent), /^On stage and watching · \d+$/);
  await press(ben.page, 'Comments', '.meet-controls');
  await until('the comments panel', () => ben.page.$('.meet-panel h3 ::-p-text(Comments)'));
  assert.equal(await ben.page.$eval('.meet-say input', (one) => one.placeholder), 'Write a comment');
  await pictures([ben], 'webinar-comments');
});
