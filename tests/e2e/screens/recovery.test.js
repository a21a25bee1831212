import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';

import { giveLoginPassword } from '../support/login.js';
import { befriend, newcomer, openChat, press, say, shows } from '../support/people.js';

const PASSWORD = 'only-in-this-namespace';

async function openSettingsItem(page, label) {
  await page.click('button[aria-label="Settings"]');
  await press(page, label, '#sheet');
}

test('the Recovery Key shown, a backup made, the account removed and restored with its chats', async (t) => {
  giveLoginPassword(process.env.XDG_RUNTIME_DIR, PASSWORD);
  // One after the other: Bob's prompt is cancelled by keys that must not reach Alice's.
  const bob = await newcomer(t, 'Bob');
  const alice = await newcomer(t, 'Alice', { keyOffer: true });

  // A new account offers its key at once; the shell shows it once the owner has typed the login password. A wrong
  // one is refused only after a wait, during which the page says that it is being checked; the key is offered again.
  await alice.answerDialog('^Confirm it is you$', 'not-the-password');
  await alice.page.waitForSelector('#toast ::-p-text(Checking the password…)');
  await alice.page.waitForSelector('#toast ::-p-text(The password was not accepted.)');
  await press(alice.page, 'Show the key', '#sheet');
  await alice.answerDialog('^Confirm it is you$', PASSWORD);
  await alice.page.waitForSelector('#sheet .key-words b');
  const words = await alice.page.$$eval('#sheet .key-words b', (shown) => shown.map((word) => word.textContent));
  assert.equal(words.length, 24);
  // The page may write the clipboard but not read it: the shell takes the words back, and only them.
  await press(alice.page, 'Copy words', '#sheet');
  await alice.page.waitForSelector('#toast ::-p-text(Words copied.)');
  const takeBack = (text) =>
    alice.page.evaluate((held) => globalThis.tavrinShell.invoke('clipboard_clear', { text: held }), text);
  assert.equal(await takeBack('copied since'), false);
  assert.equal(await takeBack(words.join(' ')), true);
  assert.equal(await takeBack(words.join(' ')), false);
  // What another program copied is never compared, so the page cannot learn it by guessing; it stays.
  await press(alice.page, 'Copy words', '#sheet');
  const theirs = 'copied in another program';
  const raise = async (computer) => computer.run('xdotool', 'windowactivate', '--sync', await computer.findWindow());
  await raise(bob);
  await bob.page.evaluate((text) => navigator.clipboard.writeText(text), theirs);
  assert.equal(await takeBack(theirs), false);
  assert.equal(await takeBack(words.join(' ')), false);
  assert.equal(
    await bob.page.evaluate((held) => globalThis.tavrinShell.invoke('clipboard_clear', { text: held }), theirs),
    true,
  );
  await raise(alice);
  // The key's QR is drawn from its text: a picture that loads, not a broken image.
  await press(alice.page, 'Show QR', '#sheet');
  await alice.page.waitForFunction(() => document.querySelector('#sheet .qr img')?.naturalWidth > 0);
  // The other language asks the owner again: the toggle waits for that answer, and a cancel keeps the words shown.
  const toggle = '#sheet .key-tools button:last-child';
  await press(alice.page, 'Tampilkan dalam Bahasa Indonesia', '#sheet');
  assert.equal(await alice.page.$eval(toggle, (button) => button.disabled), true);
  await alice.answerDialog('^Konfirmasi pemilik$', '', 'Escape');
  await alice.page.waitForSelector('#toast ::-p-text(The key stays hidden.)');
  assert.deepEqual(await alice.page.$eval(toggle, (button) => [button.disabled, button.textContent.trim()]), [
    false,
    'Tampilkan dalam Bahasa Indonesia',
  ]);
  assert.deepEqual(
    await alice.page.$$eval('#sheet .key-words b', (shown) => shown.map((word) => word.textContent)),
    words,
  );
  await alice.page.click('#sheet .check input');
  await press(alice.page, 'Done', '#sheet');
  await befriend(alice, bob);
  await say(alice, 'Worth keeping');
  await shows(bob, 'Worth keeping');

  await openSettingsItem(alice.page, 'Back up or restore chats');
  await press(alice.page, 'Make a backup', '#sheet');
  const file = join(alice.home, 'chats.tvbak');
  await alice.saveAs(file);
  await alice.page.waitForSelector('::-p-text(Backup saved)');

  // Removing the account starts the program afresh, on the welcome screen.
  await alice.page.keyboard.press('Escape');
  await alice.page.click('button[aria-label="Settings"]');
  await alice.page.click('.card .menu-item.danger');
  const closed = new Promise((resolve) => alice.page.browser().once('disconnected', resolve));
  await alice.page.click('.card.cdlg button.destructive');
  await alice.answerDialog('Remove this account?', '', 'alt+r');
  await closed;
  await alice.attach();
  await alice.page.waitForSelector('.welcome-text');

  await alice.page.keyboard.press('Escape');
  await press(alice.page, 'Restore with Recovery Key', '.welcome-text');
  await alice.page.locator('#sheet textarea').fill(words.join(' '));
  await alice.page.locator('#sheet input[name=name]').fill('Alice');
  await alice.page.click('#sheet [data-restore]');
  await alice.page.waitForSelector('#chat-list');

  await openSettingsItem(alice.page, 'Back up or restore chats');
  await alice.page.locator('#sheet textarea').fill(`tavrin-recovery:1: ${words.join(' ')}`);
  await alice.page.click('#sheet [data-restore-file]');
  await alice.pickFile(file);
  await alice.page.waitForSelector('::-p-text(Backup ready)');
  // The page reloads; the engine takes the backup at its next start, which the page asks for.
  await alice.page.waitForSelector('#chat-list .row-name ::-p-text(Bob)', { timeout: 120_000 });
  await openChat(alice, 'Bob');
  await shows(alice, 'Worth keeping');
});
