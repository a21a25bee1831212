import assert from 'node:assert/strict';
import { test } from 'node:test';

import { EngineHost } from '../support/host.js';
import { newcomer, openChat, press, textsOf } from '../support/people.js';
import { textOf, themed } from '../support/screens.js';
import { until } from '../support/wait.js';

/** Adds a contact that no relay can reach here, and waits for the sheet about connecting to it directly. */
async function unreachable(t, computer, name) {
  const host = await EngineHost.start(t);
  await host.request('setName', { name });
  await computer.request('invite.redeem', { link: (await host.request('invite.create', {})).link });
  await until(`the sheet about ${name}`, async () => (await computer.page.$('.card.cdlg h2')) !== null, 90_000);
  return host;
}

/** Keeps pictures of the window, light and dark, at its least width and wide, when TAVRIN_SHOTS names a folder. */
async function pictures(computer, name) {
  const folder = process.env.TAVRIN_SHOTS;
  if (!folder) return;
  const window = await computer.findWindow();
  for (const [width, height] of [
    [480, 720],
    [1280, 800],
  ]) {
    await computer.run('xdotool', 'windowsize', '--sync', window, String(width), String(height));
    for (const theme of ['light', 'dark']) {
      await themed(computer.page, theme);
      await computer.page.screenshot({ path: `${folder}/${name}-${width}-${theme}.png` });
    }
  }
  await themed(computer.page, null);
}

const member = (host) => `Member ${host.identity.slice(0, 6)}`;
const RELAY_LINE = 'can be reached only through a relay for now';

test('with IP protection on, the user is asked once per contact, and waiting is the default', async (t) => {
  const alice = await newcomer(t, 'Alice');
  const { page } = alice;
  await alice.request('protect.set', { on: true });
  // Contacts the user has allowed may see this computer's address; nobody else.
  await alice.request('ip.mode', { mode: 'unverified' });

  const ben = await unreachable(t, alice, 'Ben');
  // Not connected yet, the contact is known by its identity alone.
  assert.equal(await textOf(page, '.card.cdlg h2'), `Connect to ${member(ben)} directly?`);
  assert.match(await textOf(page, '.card.cdlg p'), /shows them the address of this computer/);
  assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), 'Keep waiting');
  await pictures(alice, 'direct-ask');
  // A stray Enter keeps the address hidden.
  await page.keyboard.press('Enter');
  await page.waitForSelector('#sheet', { hidden: true });

  // Ben is asked about once while the program runs: the next question is about Cai.
  const cai = await unreachable(t, alice, 'Cai');
  assert.equal(await textOf(page, '.card.cdlg h2'), `Connect to ${member(cai)} directly?`);
  await press(page, 'Connect directly', '.card.cdlg');
  await page.waitForSelector('#sheet', { hidden: true });
  assert.deepEqual(alice.pageErrors, []);
});

/** A contact met while this computer's address was not hidden, from whom the protection then hides it. */
async function hiddenFrom(t, computer, name, mode) {
  const host = await EngineHost.start(t);
  await host.request('setName', { name });
  await computer.request('invite.redeem', { link: (await host.request('invite.create', {})).link });
  await until(
    `${name} among the chats`,
    async () => (await textsOf(computer.page, '#chat-list .row')).some((row) => row.includes(name)),
    60_000,
  );
  await computer.request('protect.set', { on: true });
  await computer.request('ip.mode', { mode });
  await until(`the sheet about ${name}`, async () => (await computer.page.$('.card.cdlg h2')) !== null, 120_000);
  return host;
}

for (const [mode, title, choice] of [
  ['unverified', 'Connect to Ben directly?', 'Keep waiting'],
  ['everyone', 'Ben waits for a relay', 'OK'],
]) {
  test(`a contact hidden from in mode ${mode} is offered only what works, and the chat says it waits`, async (t) => {
    const alma = await newcomer(t, `Alma-${mode}`);
    const { page } = alma;
    await hiddenFrom(t, alma, 'Ben', mode);
    assert.equal(await textOf(page, '.card.cdlg h2'), title);
    if (mode === 'everyone') {
      assert.match(await textOf(page, '.card.cdlg p'), /hides this computer's address from everyone/);
      assert.deepEqual(await textsOf(page, '.card.cdlg button'), ['OK']);
    }
    await pictures(alma, `direct-${mode}`);
    await press(page, choice, '.card.cdlg');
    await page.waitForSelector('#sheet', { hidden: true });
    await openChat(alma, 'Ben');
    await until('the line in the chat', async () =>
      (await textsOf(page, '.sys')).includes(`Ben ${RELAY_LINE}. Messages go out as soon as one reaches them.`),
    );
    await pictures(alma, `direct-${mode}-line`);
    assert.deepEqual(alma.pageErrors, []);
  });
}
