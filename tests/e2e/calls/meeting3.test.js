import assert from 'node:assert/strict';
import { test } from 'node:test';

import { groupOf, moreItem, pictures } from '../support/calls.js';
import { newcomer, press } from '../support/people.js';
import { until } from '../support/wait.js';

const head = (computer) => computer.page.$eval('.meet-head', (one) => one.textContent.replace(/\s+/g, ' ').trim());
const codeOf = (computer) =>
  computer.page.evaluate(() => document.querySelector('.meet-head .call-code span')?.textContent.trim() ?? '');
const toastSays = (computer, text) =>
  until(`${computer.name}'s toast "${text}"`, () => computer.page.$(`#toast ::-p-text(${JSON.stringify(text)})`));

/** How many other people's pictures are playing on this screen: live, and with a first frame drawn. */
const playing = (computer) =>
  computer.page.evaluate(
    () =>
      [...document.querySelectorAll('.meet-tile video')].filter(
        (video) =>
          !video.muted &&
          video.videoWidth > 0 &&
          video.srcObject?.getVideoTracks().some((track) => track.readyState === 'live'),
      ).length,
  );

/** Joins the group's running meeting from its banner, with this passcode. */
async function joinWith(computer, passcode) {
  await computer.page.waitForSelector('.banner.meet-live button.primary');
  await computer.page.locator('.banner.meet-live button.primary').click();
  await computer.page.locator('#sheet input[name=text]').fill(passcode);
  await computer.page.keyboard.press('Enter');
}

/** Answers the question on the sheet. */
async function answer(computer, text) {
  await computer.page.locator('#sheet input[name=text]').fill(text);
  await computer.page.keyboard.press('Enter');
}

test('three people meet behind a passcode and a waiting room, and agree on the code, the host and who is out', async (t) => {
  const [ann, ben, cat] = await Promise.all(['Ann', 'Ben', 'Cat'].map((name) => newcomer(t, name)));

  await groupOf(ann, [ben, cat], 'Walkers');

  // Ann starts with a waiting room and a passcode.
  await ann.page.locator('.pane-head button[aria-label="Meeting"]').click();
  await ann.page.locator('#sheet input[name=waiting]').click();
  await ann.page.locator('#sheet input[name=passcode]').fill('tide');
  await press(ann.page, 'Start meeting', '#sheet');
  await ann.page.waitForSelector('.meet-screen');

  await joinWith(ben, 'sand');
  await toastSays(ben, 'Wrong passcode.');
  assert.equal(await ben.page.$('.meet-screen'), null);

  for (const one of [ben, cat]) await joinWith(one, 'tide');
  for (const one of [ben, cat])
    await until(`${one.name} in the waiting room`, () => one.page.$('.meet-banner ::-p-text(Waiting for the host)'));
  await until('both waiting at Ann', () => ann.page.$('.meet-banner ::-p-text(2 waiting)'));
  await press(ann.page, 'Admit all', '.meet-banners');
  for (const one of [ann, ben, cat]) {
    await until(`${one.name} to see three`, async () => (await head(one)).includes('3 here'), 90_000);
    await until(`${one.name} to get two pictures`, async () => (await playing(one)) === 2, 90_000);
  }
  const codes = await Promise.all([ann, ben, cat].map(codeOf));
  assert.ok(codes[0].length > 0, 'a meeting code');
  assert.deepEqual(codes, [codes[0], codes[0], codes[0]]);
  await pictures([ann, cat], 'meeting3');

  // Mute everyone.
  await press(ann.page, 'People', '.meet-controls');
  await press(ann.page, 'Mute everyone', '.meet-panel');
  for (const one of [ben, cat])
    await until(`${one.name} muted`, () => one.page.$('.meet-controls button[aria-label="Unmute"]'));

  // Ann asks Ben to unmute; Ben stays muted, and the request goes away.
  const benRow = `.meet-people li[data-id="${(await ben.request('info')).identity}"]`;
  await until('Ann to see Ben muted', () => ann.page.$(`${benRow} ::-p-text(Ask to unmute)`));
  await press(ann.page, 'Ask to unmute', benRow);
  await until('the request at Ben', () => ben.page.$('.meet-banners ::-p-text(Stay muted)'));
  await pictures([ann, ben], 'meeting3-ask');
  await press(ben.page, 'Stay muted', '.meet-banners');
  await until('the request put away', async () => !(await ben.page.$('.meet-banners ::-p-text(Stay muted)')));
  assert.ok(await ben.page.$('.meet-controls button[aria-label="Unmute"]'), 'Ben stays muted');

  // A poll: Ben's vote reaches Cat.
  await moreItem(ann, 'Polls');
  await press(ann.page, 'New poll', '.meet-panel');
  await answer(ann, 'Tea or coffee?');
  await answer(ann, 'Tea, Coffee');
  await moreItem(ben, 'Polls');
  await press(ben.page, 'Tea', '.meet-panel');
  await moreItem(cat, 'Polls');
  await until('Cat to see one vote', () => cat.page.$('.meet-poll ::-p-text(1 voted)'));

  // The whiteboard: Ann's stroke appears on Ben's board.
  await moreItem(ann, 'Whiteboard');
  await moreItem(ben, 'Whiteboard');
  const board = await ann.page.$('.meet-board canvas');
  const box = await board.boundingBox();
  await ann.page.mouse.move(box.x + box.width * 0.2, box.y + box.height * 0.2);
  await ann.page.mouse.down();
  for (const f of [0.35, 0.5, 0.65, 0.8]) await ann.page.mouse.move(box.x + box.width * f, box.y + box.height * f);
  await ann.page.mouse.up();
  await until("the stroke on Ben's board", () => ben.page.$('.meet-board canvas[data-strokes="1"]'));
  const middle = await ben.page.$eval('.meet-board canvas', (canvas) => [
    ...canvas.getContext('2d').getImageData(canvas.width / 2, canvas.height / 2, 1, 1).data,
  ]);
  assert.notDeepEqual(middle.slice(0, 3), [255, 255, 255], 'ink in the middle of the board');
  await pictures([ben], 'meeting3-board');
  // The board covers the stage until it is closed.
  for (const one of [ann, ben]) await press(one.page, 'Close whiteboard', '.meet-board');

  // Breakout rooms: everyone lands in a room, and closing brings them back.
  await press(ann.page, 'People', '.meet-controls');
  await press(ann.page, 'Breakout rooms', '.meet-panel');
  await answer(ann, '2');
  for (const one of [ann, ben, cat])
    await until(`${one.name} in a room`, async () => /· Room \d/.test(await head(one)));
  await press(ann.page, 'Close rooms', '.meet-panel');
  for (const one of [ann, ben, cat]) await until(`${one.name} back`, async () => !/· Room/.test(await head(one)));

  // Cat shares the screen: the others see it, and the stage turns to it.
  await press(cat.page, 'Share screen', '.meet-controls');
  await press(cat.page, 'Share', '.meet-menu');
  await until('Cat sharing', () => cat.page.$('.meet-controls button[aria-label="Stop sharing"]'), 20_000);
  for (const one of [ann, ben]) {
    await until(`${one.name} to see the share`, () => one.page.$('.meet-tile figcaption ::-p-text(sharing)'));
    await until(`${one.name} to get its picture`, async () => (await playing(one)) === 2);
  }
  await pictures([ben], 'meeting3-share');
  await press(cat.page, 'Stop sharing', '.meet-controls');
  await until('the share to end', async () => !(await ann.page.$('.meet-tile figcaption ::-p-text(sharing)')));

  // The host is killed: the two left agree on one successor.
  await ann.stop('SIGKILL');
  const hostOf = async (one) => {
    const line = await head(one);
    if (line.includes('You are the host')) return one.name;
    return /Host: (\w+)/.exec(line)?.[1] ?? '';
  };
  await until(
    'one successor',
    async () => {
      const [b, c] = await Promise.all([ben, cat].map(hostOf));
      return b && b !== 'Ann' && b === c;
    },
    90_000,
  );
  const successor = (await hostOf(ben)) === 'Ben' ? ben : cat;
  const other = successor === ben ? cat : ben;
  t.diagnostic(`${successor.name} took over`);

  // The new host removes the other, who then gets media from nobody.
  const otherId = (await other.request('info')).identity;
  await press(successor.page, 'People', '.meet-controls');
  await successor.page.locator(`.meet-panel li[data-id="${otherId}"] button.danger`).click();
  await until(`${other.name} out`, async () => !(await other.page.$('.meet-screen')));
  await until(
    `${successor.name} without ${other.name}`,
    async () => !(await successor.page.$(`.meet-tile[data-id="${otherId}"]`)),
  );
  await pictures([successor], 'meeting3-after');
});
