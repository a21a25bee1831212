import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { wav } from '../../../scripts/wav.js';
import { pictures } from '../support/calls.js';
import { chatAction, newcomer, openChat } from '../support/people.js';
import { until } from '../support/wait.js';

const TONE_HZ = 600;

/** A WAV of a tone in bursts, at 48 kHz, so that a player that takes its samples for another rate plays it off pitch. */
function toneFile(path) {
  const rate = 48_000;
  const samples = Float32Array.from({ length: rate * 2 }, (_, i) => {
    // 300 ms on, 100 ms off, so that noise suppression takes it for a voice rather than a hum.
    const on = i % (rate * 0.4) < rate * 0.3;
    return on ? 0.5 * Math.sin((2 * Math.PI * TONE_HZ * i) / rate) : 0;
  });
  writeFileSync(path, wav(samples, rate));
}

/** Taps what the intercom plays: the player's output also feeds an analyser that the test reads. */
const tapPlayer = (computer) =>
  computer.page.evaluate(() => {
    const connect = AudioNode.prototype.connect;
    AudioNode.prototype.connect = function (target, ...rest) {
      if (this instanceof AudioWorkletNode && target instanceof AudioDestinationNode) {
        const analyser = this.context.createAnalyser();
        analyser.fftSize = 4096;
        connect.call(this, analyser);
        window.intercomTap = analyser;
      }
      return connect.call(this, target, ...rest);
    };
  });

/** The loudest frequency that the player plays now, and how loud it is. */
const heard = (computer) =>
  computer.page.evaluate(() => {
    const analyser = window.intercomTap;
    if (!analyser) return { hz: 0, level: 0 };
    const wave = new Float32Array(analyser.fftSize);
    analyser.getFloatTimeDomainData(wave);
    const spectrum = new Float32Array(analyser.frequencyBinCount);
    analyser.getFloatFrequencyData(spectrum);
    let best = 1;
    for (let bin = 1; bin < spectrum.length; bin += 1) if (spectrum[bin] > spectrum[best]) best = bin;
    return {
      hz: (best * analyser.context.sampleRate) / analyser.fftSize,
      level: Math.max(...wave.map(Math.abs)),
    };
  });

const openIntercom = async (computer) => {
  await openChat(computer, 'Walkers');
  await chatAction(computer, 'Intercom');
  await computer.page.waitForSelector('.intercom');
  await until(`${computer.name} on the channel`, () => computer.page.$('.intercom .ic-talk:not([disabled])'));
};

const textOf = (computer, selector) =>
  computer.page.evaluate((which) => document.querySelector(which)?.textContent.trim() ?? '', selector);

test('the intercom plays a talker at true pitch to a member without a microphone, and refuses a second talker', async (t) => {
  const [ann, ben] = await Promise.all([newcomer(t, 'Ann'), newcomer(t, 'Ben')]);
  const tone = join(ann.home, 'tone.wav');
  toneFile(tone);

  // The group forms through the engines' own invite, as the page's invite sheet asks for it.
  const { id } = await ann.request('group.create', { name: 'Walkers' });
  const { link } = await ann.request('invite.create', { kind: 'group', target: id });
  await ben.request('invite.redeem', { link });
  for (const one of [ann, ben]) {
    await until(
      `${one.name} to see both members`,
      async () => (await one.request('group.members', { conv: id })).total === 2,
      120_000,
    );
  }
  // The list shows a group once it holds a message.
  await ann.request('send', { conv: id, body: JSON.stringify({ t: 'text', text: 'Radio check', n: 'Ann' }) });
  // Ann talks into a tone; Ben has no microphone at all.
  await ann.restart({ flags: `--use-file-for-fake-audio-capture=${tone}` });
  for (const one of [ann, ben])
    await until(`the group in ${one.name}'s list`, () => one.page.$('#chat-list .row ::-p-text(Walkers)'));
  await ben.page.evaluate(() => {
    navigator.mediaDevices.getUserMedia = () =>
      Promise.reject(Object.assign(new Error('Requested device not found'), { name: 'NotFoundError' }));
  });
  await tapPlayer(ben);

  await openIntercom(ann);
  await openIntercom(ben);
  assert.equal(await textOf(ben, '.intercom .ic-note'), 'Tavrin needs the microphone to talk on the intercom.');
  assert.equal(await textOf(ann, '.intercom .ic-status'), 'Channel is free');
  await pictures([ann], 'intercom');

  // Ann holds Space to talk.
  await ann.page.keyboard.down('Space');
  await until('Ann to talk', async () => (await textOf(ann, '.intercom .ic-status')).startsWith('Talking'));
  await until('Ben to see Ann talking', async () => (await textOf(ben, '.intercom .ic-status')).endsWith('is talking'));
  const pitch = await until(
    'the tone at Ben',
    async () => {
      const now = await heard(ben);
      return now.level > 0.05 && Math.abs(now.hz - TONE_HZ) < 60 && now;
    },
    30_000,
  ).catch(async (error) => {
    throw new Error(`${error.message}; last heard ${JSON.stringify(await heard(ben))}`);
  });
  t.diagnostic(`Ben hears ${pitch.hz.toFixed(0)} Hz at level ${pitch.level.toFixed(2)}`);
  await pictures([ann, ben], 'intercom-talking');

  // Ben presses while Ann holds the floor: refused, and told who holds it.
  await ben.page.locator('.intercom .ic-talk').hover();
  await ben.page.mouse.down();
  await until('Ben to be refused', async () =>
    /is talking\. Wait until they finish\.$/.test(await textOf(ben, '.intercom .ic-note')),
  );
  await ben.page.mouse.up();
  assert.equal((await ben.request('ptt.state')).mine, false);

  await ann.page.keyboard.up('Space');
  await until('the channel free again', async () => (await textOf(ben, '.intercom .ic-status')) === 'Channel is free');

  // The emergency channel shows its note; closing leaves the channel.
  await ann.page.locator('.ic-channels button:last-child').click();
  await until('the emergency note', () => ann.page.$('.intercom .ic-warn'));
  await until('Ann on the emergency channel', () => ann.page.$('.intercom .ic-talk:not([disabled])'));
  await pictures([ann], 'intercom-emergency');
  await ann.page.keyboard.press('Escape');
  await until('the intercom to close', async () => !(await ann.page.$('.intercom')));
  assert.deepEqual(ann.pageErrors.concat(ben.pageErrors), []);
});
