// A channel that a phone runs: its posts reach the window from contact to contact, and its invite card decodes to
// its link. The phone is a real engine with no window.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { test } from 'node:test';

import { Computer } from '../support/computer.js';
import { EngineHost } from '../support/host.js';
import { press, textsOf } from '../support/people.js';
import { enter } from '../support/screens.js';
import { until } from '../support/wait.js';

/** The window and the phone as contacts of each other. */
async function pair(t) {
  const [phone, computer] = await Promise.all([EngineHost.start(t), Computer.launch(t)]);
  await enter(computer, 'Ann');
  await phone.request('setName', { name: 'Harbour office' });
  await computer.request('invite.redeem', { link: (await phone.request('invite.create', {})).link });
  const { identity } = await computer.request('info');
  const { chatId } = await phone.contactOf(identity, 120_000);
  await phone.request('contact.accept', { identity });
  return { phone, computer, identity, chatId };
}

/** The phone signs a post and hands it to the window in their chat, as its page would. */
async function postFrom(phone, channel, peer, chatId, body) {
  await phone.request('channel.neighbours', { id: channel, peers: [peer] });
  const { post, forwardTo } = await phone.request('channel.publish', { id: channel, body });
  assert.deepEqual(forwardTo, [peer]);
  await phone.request('send', { conv: chatId, body: JSON.stringify({ t: 'chan', c: channel, p: post }) });
  return post;
}

test('after joining a channel, a post from the phone appears, and the saved invite card decodes to its link', async (t) => {
  const { phone, computer, identity, chatId } = await pair(t);
  const { page } = computer;
  const { id, invite } = await phone.request('channel.create', { name: 'Harbour news' });

  await computer.request('channel.join', { invite });
  await postFrom(phone, id, identity, chatId, 'The ferry leaves at nine');
  const row = page.locator('#chat-list .row ::-p-text(Harbour news)');
  await row.click({ timeout: 120_000 });
  await page.waitForSelector('.chan-post ::-p-text(The ferry leaves at nine)');
  assert.deepEqual(await textsOf(page, '.chan-post-text'), ['The ferry leaves at nine']);
  assert.match(await page.$eval('.channel-pane .pane-sub', (line) => line.textContent), /^Read only · passed from/);
  assert.equal(await page.$('.chan-composer'), null);

  // The owner edits the post: the window shows the new words, marked as edited.
  const target = (await phone.request('channel.posts', { id })).find((one) => one.body === 'The ferry leaves at nine');
  const change = `\u0001tved:${JSON.stringify({ t: 'tved', target: target.id, body: 'The ferry leaves at ten' })}`;
  await postFrom(phone, id, identity, chatId, change);
  await page.waitForSelector('.chan-post ::-p-text(The ferry leaves at ten)');
  assert.match(await page.$eval('.chan-post-head .muted', (line) => line.textContent), /· edited$/);

  // The owner's photo post never shows as a post; it becomes the channel's picture.
  const photo = Buffer.from(
    '89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de0000000c4944415408d763f8cfc000000301010018dd8db00000000049454e44ae426082',
    'hex',
  );
  const ph = { h: createHash('sha256').update(photo).digest('hex'), d: photo.toString('base64') };
  await postFrom(phone, id, identity, chatId, `\u0001gpfp:${JSON.stringify({ t: 'gpfp', v: Date.now(), ph })}`);
  await page.waitForSelector(`#chat-list .row[data-chat="${id}"] .avatar img`, { timeout: 60_000 });
  assert.equal((await textsOf(page, '.chan-post-text')).length, 1);

  await press(page, 'Invite card', '.channel-pane .pane-head');
  await page.waitForSelector('#sheet canvas.card-canvas');
  await press(page, 'Square', '#sheet');
  const saved = join(computer.home, 'card.png');
  const saving = press(page, 'Save image', '#sheet');
  await computer.saveAs(saved);
  await saving;
  await page.waitForSelector('::-p-text(Image saved)');
  const decoded = await until('the saved card', async () => (await phone.request('qr.decode', { path: saved })).text);
  assert.equal(decoded, `tavrin-channel:${invite}`);
  assert.deepEqual(computer.pageErrors, []);
});
