import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { Computer } from '../support/computer.js';
import { giveLoginPassword } from '../support/login.js';
import { until } from '../support/wait.js';

const ENTRY = ['server', 'id.tavrin.desktop', 'user', 'store-key-default'];
const savedKey = (computer) => computer.run('secret-tool', 'lookup', ...ENTRY).catch(() => '');
const identity = async (computer) => JSON.parse(await computer.invoke('engine_start')).identity;

async function saveKey(computer, text) {
  await computer.run('secret-tool', 'clear', ...ENTRY).catch(() => {});
  const store = ['store', '--label=key', ...ENTRY, 'type', 'plaintext', 'xdg:schema', 'org.qt.keychain'];
  execFileSync('secret-tool', store, { env: computer.env, input: text });
}

test('a first start makes a profile and its key, and a restart keeps all that was set', async (t) => {
  const computer = await Computer.launch(t);
  const first = await identity(computer);
  assert.match(first, /^[0-9a-f]{64}$/);
  assert.match(await savedKey(computer), /^[0-9a-f]{64}$/);
  assert.equal(statSync(computer.profile).mode & 0o777, 0o700);

  const unprotected = await computer.request('protect.get');
  await computer.request('ip.mode', { mode: 'everyone' });
  const protection = await computer.request('protect.get');
  assert.notDeepEqual(protection, unprotected);

  const geometry = async () =>
    (await computer.run('xdotool', 'getwindowgeometry', await computer.findWindow())).split('\n').slice(1);
  await computer.run(
    'xdotool',
    'windowsize',
    '--sync',
    await until('the window', () => computer.findWindow()),
    '900',
    '600',
  );
  await computer.run('xdotool', 'windowmove', '--sync', await computer.findWindow(), '210', '130');
  await until(
    'the bounds on disk',
    () => JSON.parse(readFileSync(join(computer.appData, 'window.json'), 'utf8')).w === 900,
  );
  const before = await geometry();

  assert.equal(await computer.stop(), 0);
  await computer.start();
  assert.equal(await identity(computer), first);
  assert.deepEqual(await computer.request('protect.get'), protection);
  await until('the same bounds', async () => String(await geometry()) === String(before));
  assert.match(readFileSync(join(computer.appData, 'desktop.log'), 'utf8'), /^\d+ \[default\] engine ready$/m);
});

test('a missing, corrupt or locked key gives its error and deletes nothing', async (t) => {
  const computer = await Computer.launch(t);
  const first = await identity(computer);
  const key = await savedKey(computer);
  await computer.stop();
  const files = readdirSync(computer.profile).sort();

  await computer.run('secret-tool', 'clear', ...ENTRY);
  await computer.start();
  await assert.rejects(identity(computer), /^Error: KEY_MISSING: /);
  await saveKey(computer, key.slice(1));
  await assert.rejects(identity(computer), /^Error: KEYSTORE_CORRUPT: /);
  assert.equal(await savedKey(computer), key.slice(1));
  assert.deepEqual(readdirSync(computer.profile).sort(), files);
  await saveKey(computer, key);
  assert.equal(await identity(computer), first);

  await computer.restart({ env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nowhere' } });
  await assert.rejects(identity(computer), /^Error: KEYSTORE_UNAVAILABLE: /);
  await computer.stop();

  const lock = [
    '/org/freedesktop/secrets',
    'org.freedesktop.Secret.Service.Lock',
    'array:objpath:/org/freedesktop/secrets/collection/login',
  ];
  await computer.run('dbus-send', '--session', '--print-reply', '--dest=org.freedesktop.secrets', ...lock);
  await computer.start();
  let failure;
  identity(computer).catch((error) => (failure = error));
  // The keyring asks for its password, and the user declines.
  await until('the refusal', async () => (await computer.run('xdotool', 'key', 'Escape'), failure));
  assert.match(failure.message, /^KEYSTORE_LOCKED: /);
  assert.deepEqual(
    readdirSync(computer.profile)
      .filter((name) => files.includes(name))
      .sort(),
    files,
  );
});

test('removing the account leaves no profile, key, cache or page storage', async (t) => {
  const computer = await Computer.launch(t);
  const first = await identity(computer);
  const key = await savedKey(computer);
  const cached = await computer.page.evaluate(() => {
    localStorage.setItem('left', 'behind');
    return window.tavrinShell.invoke('write_cache', new Uint8Array(3), { headers: { 'x-name': 'photo' } });
  });

  const cancelled = assert.rejects(computer.invoke('account_remove'), /^Error: cancelled$/);
  await computer.answerDialog('Remove this account', '', 'Return');
  await cancelled;
  assert.equal(await identity(computer), first);

  const closed = new Promise((resolve) => computer.page.browser().once('disconnected', resolve));
  computer.invoke('account_remove').catch(() => {});
  await computer.answerDialog('Remove this account', '', 'alt+r');
  await closed;
  await computer.attach();
  assert.notEqual(await identity(computer), first);
  assert.notEqual(await savedKey(computer), key);
  assert.equal(existsSync(cached), false);
  assert.equal(await computer.page.evaluate(() => localStorage.getItem('left')), null);
});

test('the Recovery Key is shown to whoever knows the login password, in either language, and guessing it is slowed down', async (t) => {
  const computer = await Computer.launch(t);
  giveLoginPassword(computer.home, 'the password');
  const show = async (lang, password) => {
    const shown = computer.invoke('recovery_show', { lang }).catch((error) => error.message);
    await computer.answerDialog(
      lang === 'id' ? '^Konfirmasi pemilik$' : '^Confirm it is you$',
      password,
      password ? 'Return' : 'Escape',
    );
    return shown;
  };
  assert.equal(await show('en', ''), 'AUTH_CANCELLED');
  assert.equal(await show('id', 'not the password'), 'AUTH_FAILED');
  const english = await show('en', 'the password');
  const indonesian = await show('id', 'the password');
  for (const { words, qr } of [english, indonesian]) {
    assert.equal(words.length, 24);
    assert.equal(qr, `tavrin-recovery:1:${words.join(' ')}`);
  }
  assert.notDeepEqual(english.words, indonesian.words);

  const saving = computer.invoke('save_path', { name: 'tavrin.backup' });
  await computer.saveAs(join(computer.home, 'tavrin.backup'));
  const path = await saving;
  assert.ok((await computer.request('backup.export', { path })).size > 0);
  const stage = (recoveryKey) =>
    computer.request('backup.stage', { path, recoveryKey }).then(
      () => 'staged',
      (error) => error.message.split(':')[0],
    );
  assert.equal(await stage(english.words.join('\n').toUpperCase()), 'staged');
  assert.equal(await stage(`  ${indonesian.qr}  `), 'staged');
  const guesses = [];
  for (let guess = 0; guess < 5; guess++) guesses.push(await stage('abad '.repeat(24)));
  assert.deepEqual(guesses, ['BAD_KEY', 'BAD_KEY', 'BAD_KEY', 'BAD_KEY', 'RATE_LIMITED']);
  assert.equal(await stage(english.qr), 'RATE_LIMITED');
});
