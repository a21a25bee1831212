import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { newcomer, openChat, press } from '../support/people.js';
import { until } from '../support/wait.js';

/** Every shell command the page gives, in order, with the kind of any body it sends. */
const recordCommands = (computer) =>
  computer.page.evaluate(() => {
    window.commands = [];
    const invoke = window.tavrinShell.invoke.bind(window.tavrinShell);
    window.tavrinShell.invoke = (name, args, ...rest) => {
      const body = name === 'engine_request' && args?.method === 'send' ? String(args.params?.body) : '';
      window.commands.push(body.includes('"k":"ctl"') ? `send ${JSON.parse(body).b.k} ${JSON.parse(body).b.on}` : name);
      return invoke(name, args, ...rest);
    };
  });

async function pictures(computer, what) {
  const folder = process.env.TAVRIN_SHOTS;
  if (!folder) return;
  for (const theme of ['light', 'dark']) {
    await computer.page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: theme }]);
    await computer.page.screenshot({ path: `${folder}/${what}-${theme}.png` });
  }
  await computer.page.emulateMediaFeatures([]);
}

test('a host records its meeting only after telling it, and the file holds picture and sound', async (t) => {
  const ann = await newcomer(t, 'Ann');
  await ann.request('group.create', { name: 'Walkers' });
  await ann.restart();
  await openChat(ann, 'Walkers');

  await ann.page.locator('.pane-head button[aria-label="Meeting"]').click();
  await press(ann.page, 'Start meeting', '#sheet');
  await ann.page.waitForSelector('.meet-screen');
  await until('the own picture', () =>
    ann.page.evaluate(() => document.querySelector('.meet-tile video')?.videoWidth > 0),
  );
  assert.match(await ann.page.$eval('.meet-head', (head) => head.textContent), /1 here · You are the host/);
  await press(ann.page, 'People', '.meet-controls');
  await pictures(ann, 'meeting');

  await recordCommands(ann);
  const file = join(ann.home, 'Walkers.webm');
  await press(ann.page, 'Record', '.meet-controls');
  await ann.saveAs(file);
  await until('the recording banner', () => ann.page.$('.meet-banner.rec'));
  await until(
    'a few seconds of recording',
    async () => statSync(file, { throwIfNoEntry: false })?.size > 20_000,
    30_000,
  );
  await press(ann.page, 'Stop recording', '.meet-controls');
  await until('the banner to go', async () => !(await ann.page.$('.meet-banner.rec')));

  const commands = await ann.page.evaluate(() => window.commands);
  const told = commands.indexOf('send recording true');
  assert.ok(told >= 0 && told < commands.indexOf('rec_open'), commands.join());
  assert.ok(commands.indexOf('rec_append') > commands.indexOf('rec_open'));
  assert.ok(commands.lastIndexOf('send recording false') > commands.lastIndexOf('rec_append'), commands.join());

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
  assert.deepEqual(ann.pageErrors, []);
});
