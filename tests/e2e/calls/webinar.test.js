import assert from 'node:assert/strict';
import { test } from 'node:test';

import { groupOf, pictures } from '../support/calls.js';
import { newcomer, press, tab } from '../support/people.js';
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

  // Ann brings Ben to the stage. Ben has no microphone at first and is told so; one found later is heard, and a
  // camera turned on later is seen, at Ann's.
  const benId = (await ben.request('info')).identity;
  await press(ann.page, 'Stage and viewers', '.meet-controls');
  await press(ann.page, 'Bring to stage', `.meet-panel li[data-id="${benId}"]`);
  await until('Ben on stage', () => ben.page.$('.meet-controls button[aria-label="Unmute"]'));
  const ownInitials = () =>
    ben.page.evaluate((id) => document.querySelector(`.meet-tile[data-id="${id}"] .meet-initials`)?.textContent, benId);
  await until('Ben’s own tile with his initial', async () => (await ownInitials()) === 'B');
  await ben.page.evaluate(() => {
    window.realCapture = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
    navigator.mediaDevices.getUserMedia = () =>
      Promise.reject(Object.assign(new Error('Requested device not found'), { name: 'NotFoundError' }));
  });
  await press(ben.page, 'Unmute', '.meet-controls');
  const noMic = 'No microphone detected. You can listen but not speak.';
  await until('the notice', () => ben.page.$(`.meet-banner.notice ::-p-text(${noMic})`));
  await pictures([ben], 'webinar-stage-notice');
  // Dismissed, it goes; another try that still finds no microphone says so again.
  await press(ben.page, 'Dismiss', '.meet-banner.notice');
  await until('the notice dismissed', async () => !(await ben.page.$('.meet-banner.notice')));
  await press(ben.page, 'Unmute', '.meet-controls');
  await until('the notice again', () => ben.page.$(`.meet-banner.notice ::-p-text(${noMic})`));
  await ben.page.evaluate(() => {
    navigator.mediaDevices.getUserMedia = window.realCapture;
  });
  await press(ben.page, 'Unmute', '.meet-controls');
  await until('Ben unmuted', () => ben.page.$('.meet-controls button[aria-label="Mute"]'));
  assert.equal(await ben.page.$('.meet-banner.notice'), null, 'the notice goes with a microphone that works');
  await until('Ben heard at Ann’s', async () => (await loudness(ann, benId)) > 0.01, 60_000);
  await press(ben.page, 'Camera on', '.meet-controls');
  await until(
    'Ben seen at Ann’s',
    async () => (await tiles(ann)).some((one) => one.id === benId && one.playing),
    60_000,
  );
  await pictures([ann, ben], 'webinar-stage');

  // The keyboard stays on the meeting screen: Tab never reaches the chat hidden behind it.
  await ann.page.focus('.meet-controls button[aria-label="Leave"]');
  for (let i = 0; i < 40; i++) {
    await tab(ann.page, i % 10 === 9);
    assert.ok(
      await ann.page.evaluate(() => Boolean(document.activeElement?.closest('.meet-screen'))),
      await ann.page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120) ?? 'nothing'),
    );
  }
});

/** How loud one person's sound is at this window, from their tile. */
const loudness = (computer, id) =>
  computer.page.evaluate(async (who) => {
    const stream = document.querySelector(`.meet-tile[data-id="${who}"] video`)?.srcObject;
    if (!stream?.getAudioTracks().length) return 0;
    const context = new AudioContext();
    const analyser = context.createAnalyser();
    context.createMediaStreamSource(stream).connect(analyser);
    await new Promise((resolve) => setTimeout(resolve, 500));
    const samples = new Float32Array(analyser.fftSize);
    analyser.getFloatTimeDomainData(samples);
    void context.close();
    return Math.max(...samples.map(Math.abs));
  }, id);
