import assert from 'node:assert/strict';
import { test } from 'node:test';

import { contactsOf } from '../support/host.js';
import { befriend, newcomer, openChat } from '../support/people.js';
import { until } from '../support/wait.js';

const RECORD_MS = 3500;

test('a voice note recorded with the fake microphone plays on the other side with its waveform', async (t) => {
  const [alice, bob] = await Promise.all(['Alice', 'Bob'].map((name) => newcomer(t, name)));
  await befriend(alice, bob);

  await alice.page.click('.composer button[aria-label="Record a voice message"]');
  await alice.page.waitForSelector('.recorder [role=timer]');
  await new Promise((resolve) => setTimeout(resolve, RECORD_MS));
  await alice.page.click('.recorder button[aria-label="Send"]');
  // The sender's own bubble plays from the recording it kept.
  await alice.page.waitForSelector('.message .voice[data-voice]');

  const note = await bob.page.waitForSelector('.message .voice[data-voice]', { timeout: 120_000 });
  const heights = (page) =>
    page.$eval('.message .voice[data-voice] .voice-wave', (wave) => [...wave.children].map((bar) => bar.style.height));
  // The waveform travels with the note: the same bars on both sides, drawn from digits, not the flat stand-in that
  // a note without one gets. The fake microphone beeps now and then, so some notes are silent throughout.
  const drawn = await heights(bob.page);
  assert.equal(drawn.length, 36);
  assert.deepEqual(drawn, await heights(alice.page));
  const flat = 4 + (2 / 9) * 22;
  assert.ok(!drawn.every((height) => Math.abs(parseFloat(height) - flat) < 0.01), `${drawn}`);
  assert.match(await note.$eval('.voice-time', (time) => time.textContent), /^0:0[3-4]$/);

  await (await note.$('button.voice-play')).click();
  await until('the note to play', () =>
    bob.page.$eval('.message .voice[data-voice]', (voice) => voice.classList.contains('playing')),
  );
  await until('the bars to light up as it plays', () => bob.page.$('.message .voice-wave > i.lit'));
  // Bob's "listened" receipt reaches Alice, whose note then shows it was heard.
  await alice.page.waitForSelector('.message .voice-mic.heard[title="Listened"]', { timeout: 120_000 });
  for (const computer of [alice, bob]) assert.deepEqual(computer.pageErrors, []);
});

test('leaving a chat ends its recording and closes the sticker picker', async (t) => {
  const alice = await newcomer(t, 'Alice');
  await contactsOf(t, alice, ['Ben', 'Cai']);
  const { page } = alice;
  await openChat(alice, 'Ben');
  await page.click('.composer button[aria-label="Stickers"]');
  await page.waitForSelector('.sticker-picker');
  await page.click('.composer button[aria-label="Record a voice message"]');
  await page.waitForSelector('.recorder [role=timer]');

  await openChat(alice, 'Cai');
  for (const gone of ['.recorder', '.sticker-picker', '.composer .icon-button.recording'])
    assert.equal(await page.$(gone), null, gone);
  // Back in Ben's chat, nothing is still recording there either.
  await openChat(alice, 'Ben');
  assert.equal(await page.$('.recorder'), null);
  assert.deepEqual(alice.pageErrors, []);
});
