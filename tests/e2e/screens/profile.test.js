// A photo and an Info line go to contacts as the privacy setting allows, and theirs come back. The contacts are
// real engines with no window, whose chats the test reads.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { test } from 'node:test';

import { Computer } from '../support/computer.js';
import { contactsOf } from '../support/host.js';
import { png } from '../support/pictures.js';
import { press, rowOf } from '../support/people.js';
import { enter } from '../support/screens.js';
import { until } from '../support/wait.js';

/** The profile bodies that a contact has received from the window, oldest first. */
async function profilesAt(host) {
  const rows = await host.request('messages', { conv: host.chatId, limit: 200 });
  return rows
    .filter((row) => !row.mine)
    .map((row) => JSON.parse(row.body))
    .filter((body) => body.t === 'prof');
}

test('photo and Info reach contacts as the privacy setting allows, and theirs show here', async (t) => {
  const computer = await Computer.launch(t);
  await enter(computer, 'Ann');
  const { page } = computer;
  // Ben's safety code was compared; the page reads it with the contacts that his first message brings.
  const [ben, cai] = await contactsOf(
    t,
    computer,
    ['Ben', 'Cai'],
    (host, at) => at === 0 && computer.request('contact.verify', { identity: host.identity, on: true }),
  );

  await page.click('button[aria-label=Settings]');
  await page.waitForSelector('#sheet .profile-section');
  await page.locator('#profile-about').fill('Out sailing');
  await press(page, 'Save info', '#sheet');
  const picture = computer.write('Pictures/me.png', png(40, [200, 40, 40]));
  const picking = press(page, 'Add photo', '#sheet');
  await computer.pickFile(picture);
  await picking;
  await page.waitForSelector('#sheet .profile-photo img');

  // Both may see everything: each gets the Info, then the photo with it.
  for (const host of [ben, cai]) {
    const last = await until(`the photo at ${host === ben ? 'Ben' : 'Cai'}`, async () =>
      (await profilesAt(host)).find((body) => body.ph),
    );
    assert.deepEqual(last.a, { s: 'Out sailing' });
    const bytes = Buffer.from(last.ph.d, 'base64');
    assert.deepEqual([...bytes.subarray(0, 3)], [0xff, 0xd8, 0xff]);
    assert.equal(createHash('sha256').update(bytes).digest('hex'), last.ph.h);
  }

  // Verified contacts only: Cai, who had them, gets them taken away; Ben is told nothing new.
  const benBefore = (await profilesAt(ben)).length;
  await page.locator('#sheet label ::-p-text(Verified contacts)').click();
  const removed = await until('the removal at Cai', async () => (await profilesAt(cai)).at(-1));
  await until('the removal at Cai', async () => {
    const newest = (await profilesAt(cai)).at(-1);
    return newest.ph === null && newest.a === null;
  });
  assert.ok(removed);
  assert.equal((await profilesAt(ben)).length, benBefore);
  await page.keyboard.press('Escape');

  // Ben's own photo and Info come back in our chat; a copy with the same version changes nothing.
  const photo = png(8, [20, 90, 200]);
  const body = {
    t: 'prof',
    v: Date.now(),
    ph: { h: createHash('sha256').update(photo).digest('hex'), d: photo.toString('base64') },
    a: { s: 'On the boat', e: '⛵' },
  };
  await ben.request('send', { conv: ben.chatId, body: JSON.stringify(body) });
  await page.waitForSelector(`#chat-list .row[data-chat="${ben.chatId}"] .avatar img`, { timeout: 60_000 });
  await rowOf(computer, 'Ben').click();
  await page.locator('.pane-head .head-who').click();
  await page.waitForSelector('#sheet .about-line ::-p-text(On the boat)');
  // A photo that is not what its hash says is dropped with its update.
  const forged = { ...body, v: body.v + 1, ph: { ...body.ph, h: '0'.repeat(64) }, a: { s: 'Forged' } };
  await ben.request('send', { conv: ben.chatId, body: JSON.stringify(forged) });
  await ben.request('send', { conv: ben.chatId, body: JSON.stringify({ t: 'text', text: 'after' }) });
  await until('the text after', async () =>
    (await computer.request('messages', { conv: ben.chatId, limit: 5 })).some((row) => row.body.includes('after')),
  );
  await page.keyboard.press('Escape');
  await page.locator('.pane-head .head-who').click();
  await page.waitForSelector('#sheet .about-line ::-p-text(On the boat)');
  assert.equal(await page.$('#sheet .about-line ::-p-text(Forged)'), null);
  assert.deepEqual(computer.pageErrors, []);
});
