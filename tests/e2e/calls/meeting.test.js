import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { groupOfOne, moreItem, newRoom, pictures } from '../support/calls.js';
import { newcomer, press } from '../support/people.js';
import { until } from '../support/wait.js';

/** The recording notices among the group's stored messages, oldest first. */
const notices = async (computer, conv) =>
  (await computer.request('messages', { conv, limit: 200 }))
    .map((row) => JSON.parse(row.body))
    .filter((body) => body.k === 'ctl' && body.b?.k === 'recording')
    .map((body) => body.b.on);

test('a host records its meeting only after telling it, and the file holds picture and sound', async (t) => {
  const ann = await newcomer(t, 'Ann');
  const id = await groupOfOne(ann, 'Walkers');

  const toastSays = (text) =>
    until(`the toast "${text}"`, () => ann.page.$(`#toast ::-p-text(${JSON.stringify(text)})`));
  for (const [link, answer] of [
    ['nonsense', 'That is not a Tavrin meeting link.'],
    [`tavrin://meet/${id}/0123456789abcdef0123`, 'That meeting has not started yet.'],
  ]) {
    await ann.page.locator('.pane-head button[aria-label="Meeting"]').click();
    await ann.page.locator('#sheet input[name=link]').fill(link);
    await press(ann.page, 'Join', '#sheet');
    await toastSays(answer);
    await ann.page.keyboard.press('Escape');
  }

  await ann.page.locator('.pane-head button[aria-label="Meeting"]').click();
  await pictures([ann], 'meeting-sheet');
  await press(ann.page, 'Start meeting', '#sheet');
  await ann.page.waitForSelector('.meet-screen');
  await until('the own picture', () =>
    ann.page.evaluate(() => document.querySelector('.meet-tile video')?.videoWidth > 0),
  );
  assert.match(await ann.page.$eval('.meet-head', (head) => head.textContent), /1 here · You are the host/);
  await moreItem(ann, 'Speaker view');
  await ann.page.waitForSelector('.meet-focus .meet-tile');
  await moreItem(ann, 'Gallery view');
  await until('the own picture again', () =>
    ann.page.evaluate(() => {
      const video = document.querySelector('.meet-tile video');
      return video?.videoWidth > 0 && !video.paused;
    }),
  );
  // The bar's menus answer the keyboard wherever the focus is, on the menu's button or in the menu.
  const focused = () => ann.page.evaluate(() => document.activeElement?.textContent.trim() ?? '');
  await press(ann.page, 'React', '.meet-controls');
  await until('the first reaction in focus', async () => (await focused()) === '👍');
  await ann.page.keyboard.press('ArrowRight');
  assert.equal(await focused(), '👏');
  await ann.page.keyboard.press('Enter');
  await until('the reaction', () => ann.page.$('.meet-floating ::-p-text(You)'));
  for (const [label, menu] of [
    ['React', '.meet-reactions'],
    ['More', '.meet-menu'],
  ]) {
    await press(ann.page, label, '.meet-controls');
    await ann.page.waitForSelector(menu);
    await ann.page.focus(`.meet-controls button[aria-label="${label}"]`);
    await ann.page.keyboard.press('ArrowDown');
    assert.notEqual(await focused(), label, `down from ${label} moves into its menu`);
    await pictures([ann], `meeting-${label.toLowerCase()}-menu`);
    await ann.page.focus(`.meet-controls button[aria-label="${label}"]`);
    await ann.page.keyboard.press('Escape');
    await until(`the ${label} menu to close`, async () => !(await ann.page.$(menu)));
    assert.equal(await focused(), label);
  }
  await press(ann.page, 'People', '.meet-controls');
  await pictures([ann], 'meeting');

  const file = join(ann.home, 'Walkers.webm');
  await moreItem(ann, 'Record');
  // While the file is being chosen, the notice has already gone out and nothing is written yet.
  await until('the save dialog', () => ann.findWindow('^Save As$'));
  assert.deepEqual(await notices(ann, id), [true]);
  assert.equal(existsSync(file), false);
  // A second press meanwhile starts nothing more.
  await moreItem(ann, 'Record');
  await new Promise((resolve) => setTimeout(resolve, 1000));
  assert.deepEqual(await notices(ann, id), [true]);
  await ann.saveAs(file);
  await until('the recording banner', () => ann.page.$('.meet-banner.rec'));
  await until(
    'a few seconds of recording',
    async () => statSync(file, { throwIfNoEntry: false })?.size > 20_000,
    30_000,
  );
  await moreItem(ann, 'Stop recording');
  await until('the banner to go', async () => !(await ann.page.$('.meet-banner.rec')));
  await until('the notice that it ended', async () => (await notices(ann, id)).sort().join() === 'false,true');
  // The screen says where the file is, until it is dismissed.
  await until('the note of the saved file', () =>
    ann.page.$(`.meet-banner.saved ::-p-text(${JSON.stringify(`Recording saved to ${file}.`)})`),
  );
  await pictures([ann], 'meeting-saved');
  await press(ann.page, 'Dismiss', '.meet-banner.saved');
  await until('the note to go', async () => !(await ann.page.$('.meet-banner.saved')));

  const { stdout } = await promisify(execFile)('ffprobe', [
    '-v',
    'error',
    '-show_entries',
    'stream=codec_type',
    '-of',
    'csv=p=0',
    file,
  ]);
  assert.deepEqual(stdout.trim().split('\n').sort(), ['audio', 'video']);

  await press(ann.page, 'Leave', '.meet-controls');
  await press(ann.page, 'End the meeting for everyone', '#sheet');
  await until('the meeting to close', async () => !(await ann.page.$('.meet-screen')));

  // A meeting planned for later: a calendar file, then a banner from which its host starts it.
  await ann.page.locator('.pane-head button[aria-label="Meeting"]').click();
  await ann.page.locator('#sheet input[name=title]').fill('Morning walk');
  await ann.page.$eval('#sheet input[name=at]', (input) => {
    const soon = new Date(Date.now() + 3600_000 - new Date().getTimezoneOffset() * 60_000);
    input.value = soon.toISOString().slice(0, 16);
  });
  await press(ann.page, 'Schedule and save to calendar', '#sheet');
  const calendar = join(ann.home, 'walk.ics');
  await ann.saveAs(calendar);
  await until(
    'the calendar file',
    () => existsSync(calendar) && readFileSync(calendar, 'utf8').includes('SUMMARY:Morning walk'),
  );
  assert.match(readFileSync(calendar, 'utf8'), /^URL:tavrin:\/\/meet\/[0-9a-f]{32}\/[0-9a-f]{20}\r$/m);
  await press(ann.page, 'Start', '.meet-scheduled');
  await ann.page.waitForSelector('.meet-screen');
  await press(ann.page, 'Leave', '.meet-controls');
  await press(ann.page, 'End the meeting for everyone', '#sheet');
  await until('the planned meeting to close', async () => !(await ann.page.$('.meet-screen')));

  // A room of its own from New, scheduled: a time in the past is refused; the default start is taken.
  await newRoom(ann, 'Design review');
  await press(ann.page, 'Schedule', '#sheet .chips');
  // The sheet draws its date field after the choice.
  await ann.page.waitForSelector('#sheet input[name=at]');
  const offered = await ann.page.$eval('#sheet input[name=at]', (input) => new Date(input.value).getTime());
  assert.ok(offered - Date.now() >= 10 * 60_000 && new Date(offered).getMinutes() % 15 === 0, 'a quarter hour ahead');
  await pictures([ann], 'meetnew-schedule');
  await ann.page.$eval('#sheet input[name=at]', (input) => (input.value = '2020-01-01T10:00'));
  await press(ann.page, 'Schedule', '#sheet .actions');
  await until('the refusal', () => ann.page.$('#sheet .problem ::-p-text(Pick a time in the future.)'));
  await ann.page.$eval(
    '#sheet input[name=at]',
    (input, at) => {
      const local = new Date(at - new Date(at).getTimezoneOffset() * 60_000);
      input.value = local.toISOString().slice(0, 16);
    },
    offered,
  );
  await press(ann.page, 'Schedule', '#sheet .actions');
  const review = join(ann.home, 'review.ics');
  await ann.saveAs(review);
  await until(
    "the room's calendar file",
    () => existsSync(review) && readFileSync(review, 'utf8').includes('SUMMARY:Design review'),
  );
  await ann.page.waitForSelector('#sheet [data-invite=copy]');
  await pictures([ann], 'meetnew-invite');
  await ann.page.keyboard.press('Escape');
  const badge = await ann.page.evaluate(() =>
    [...document.querySelectorAll('#chat-list .row')]
      .find((row) => row.textContent.includes('Design review'))
      ?.querySelector('.type-badge')
      ?.textContent.trim(),
  );
  assert.equal(badge, 'Meeting');
  const reminders = JSON.parse((await ann.request('meta.get', { key: 'nf.remind' })).value ?? '[]');
  const reminder = reminders.find((one) =>
    one.text.startsWith('Meeting Design review starts in 10 minutes: tavrin://meet/'),
  );
  assert.ok(reminder, 'a reminder waits');
  assert.equal(reminder.at, offered - 10 * 60_000);

  // "Copy link" on the room's banner copies the meeting link.
  const copied = ann.page.evaluate(
    () =>
      new Promise((resolve) => {
        const write = navigator.clipboard.writeText.bind(navigator.clipboard);
        navigator.clipboard.writeText = (text) => (resolve(text), write(text));
      }),
  );
  await press(ann.page, 'Copy link', '.meet-scheduled');
  assert.match(await copied, /^tavrin:\/\/meet\/[0-9a-f]{32}\/[0-9a-f]{20}$/);
  await until('the toast', () => ann.page.$('#toast ::-p-text(Link copied.)'));
  await pictures([ann], 'meetnew-room');
  assert.deepEqual(ann.pageErrors, []);
});
