import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { Computer } from '../support/computer.js';
import { until } from '../support/wait.js';

const record = (computer, event) =>
  computer.page.evaluate((name) => {
    window.heard = [];
    window.tavrinShell.listen(name, (payload) => window.heard.push(payload));
  }, event);

const isListed = async (computer) => (await computer.run('wmctrl', '-lp')).includes(` ${computer.process.pid} `);

async function pressClose(computer) {
  await computer.run('wmctrl', '-ic', await until('the window', () => computer.findWindow()));
  await until('the window to go', async () => !(await computer.findWindow()));
}

test('with a tray, closing hides the window and a second start brings it back with a link', async (t) => {
  const tray = spawn('trayer', { stdio: 'ignore' });
  t.after(() => tray.kill());
  const computer = await Computer.create(t);
  await until('the tray', () => computer.run('xdotool', 'search', '--class', 'trayer'));
  await computer.start({ args: ['--autostart'] });
  await computer.invoke('engine_start');
  assert.equal(await isListed(computer), false);

  await record(computer, 'deep-link');
  for (const link of ['https://example.org/', 'tavrin://i/abc']) {
    assert.deepEqual(await once(computer.open({ args: [link] }), 'exit'), [0, null]);
    await pressClose(computer);
  }
  assert.deepEqual(await computer.page.evaluate(() => window.heard), ['tavrin://i/abc']);
  await until('the window to be hidden', async () => !(await isListed(computer)));
  assert.ok((await computer.request('info')).identity);

  // Now with the bounds that the window left behind.
  assert.equal(await computer.stop(), 0);
  assert.ok(existsSync(join(computer.appData, 'window.json')));
  await computer.start({ args: ['--autostart'] });
  await computer.invoke('engine_start');
  assert.equal(await isListed(computer), false);
});

test('without a tray, a closed window stays within reach, and Ctrl+Q quits', async (t) => {
  const computer = await Computer.launch(t);
  const id = await until('the window', () => computer.findWindow());
  await pressClose(computer);
  assert.equal(await isListed(computer), true);

  const exit = once(computer.process, 'exit');
  await computer.run('xdotool', 'windowactivate', '--sync', id);
  await computer.run('xdotool', 'key', 'ctrl+q');
  assert.deepEqual(await exit, [0, null]);
});

test('quitting does not wait for ever on a page that hangs', async (t) => {
  const computer = await Computer.launch(t);
  await computer.page.evaluate(
    () =>
      void setTimeout(() => {
        for (;;);
      }),
  );
  const asked = Date.now();
  assert.equal(await computer.stop(), 0);
  assert.ok(Date.now() - asked < 25_000);
});

test("a notification shows a peer's markup as text", async (t) => {
  const computer = await Computer.launch(t);
  const daemon = spawn('dunst', ['-print'], { env: computer.env, stdio: ['ignore', 'pipe', 'ignore'] });
  t.after(() => daemon.kill());
  let printed = '';
  daemon.stdout.on('data', (text) => (printed += text));
  await until('the daemon', () =>
    computer.run(
      'dbus-send',
      '--session',
      '--print-reply',
      '--dest=org.freedesktop.DBus',
      '/',
      'org.freedesktop.DBus.GetNameOwner',
      'string:org.freedesktop.Notifications',
    ),
  );
  await computer.invoke('notify', { title: 'Ann', body: '<a href="x">hi</a>' });
  await until('the notification', () => printed.includes('&lt;a href'));
});
