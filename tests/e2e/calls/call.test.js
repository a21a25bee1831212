import assert from 'node:assert/strict';
import { test } from 'node:test';

import { call, codeOf, flowing, phaseOf, pictures, statusOf } from '../support/calls.js';
import { befriend, newcomer, press, tab } from '../support/people.js';
import { until } from '../support/wait.js';

/** Keeps every "call" body that reaches the page. Each side receives what the other sent, so both see all. */
const recordBodies = (computer) =>
  computer.page.evaluate(() => {
    window.callBodies = [];
    window.tavrinShell.listen('engine', (payload) => {
      const event = typeof payload === 'string' ? JSON.parse(payload) : payload;
      if (event?.type === 'message' && String(event.body).includes('"t":"call"'))
        window.callBodies.push(String(event.body));
    });
  });

test('a video call carries picture and sound both ways, shows one code, and ends as each side says', async (t) => {
  const [ann, ben] = await Promise.all([newcomer(t, 'Ann'), newcomer(t, 'Ben')]);
  await befriend(ann, ben);
  await Promise.all([ann, ben].map(recordBodies));

  await call(ann, ben);
  await pictures([ben], 'ringing');
  assert.equal(await statusOf(ben), 'Incoming video call');
  assert.equal(await statusOf(ann), 'Calling');
  const answeredAt = Date.now();
  await press(ben.page, 'Accept', '.call-overlay');
  await Promise.all(
    [ann, ben].map((one) => until(`${one.name} in the call`, async () => (await phaseOf(one)) === 'active')),
  );
  await Promise.all([ann, ben].map((one) => flowing(one, answeredAt)));
  t.diagnostic(`answer to first remote frame: Ann ${ann.firstFrameMs} ms, Ben ${ben.firstFrameMs} ms`);
  await pictures([ann, ben], 'call');
  assert.match(await statusOf(ann), /^\d+:\d\d$/);

  const codes = await Promise.all([ann, ben].map(codeOf));
  assert.match(codes[0] ?? '', /^\d{5}$/);
  assert.equal(codes[0], codes[1]);

  const bodies = (await Promise.all([ann, ben].map((one) => one.page.evaluate(() => window.callBodies)))).flat();
  const kinds = bodies.map((text) => JSON.parse(text).k);
  assert.ok(kinds.includes('offer') && kinds.includes('answer'), kinds.join());
  for (const text of bodies) {
    assert.doesNotMatch(text, /a=candidate|end-of-candidates/);
    const addresses = text.match(/\b\d{1,3}(?:\.\d{1,3}){3}\b/g) ?? [];
    assert.deepEqual(
      addresses.filter((one) => one !== '127.0.0.1' && one !== '0.0.0.0'),
      [],
      text,
    );
  }

  await press(ann.page, 'End', '.call-overlay');
  await until('Ben to see the end', async () => (await statusOf(ben)) === 'Call ended');
  await until('both back to the chat', async () => (await phaseOf(ann)) === 'idle' && (await phaseOf(ben)) === 'idle');

  // A voice call shows a shared screen at the other side, and only while it is shared.
  const remoteShown = (computer) =>
    computer.page.evaluate(() => {
      const video = document.querySelector('.call-overlay .call-remote');
      return Boolean(video && !video.hidden && video.videoWidth > 0);
    });
  await call(ann, ben, false);
  // Until a picture arrives the other person's avatar shows, never an empty black screen.
  const black = (computer) =>
    computer.page.evaluate(() => {
      const video = document.querySelector('.call-overlay .call-remote');
      return Boolean(video && !video.hidden && getComputedStyle(video).opacity !== '0' && video.videoWidth === 0);
    });
  const blackAt = new Set();
  const watchingBlack = setInterval(async () => {
    for (const one of [ann, ben]) if (await black(one).catch(() => false)) blackAt.add(one.name);
  }, 100);
  t.after(() => clearInterval(watchingBlack));
  await press(ben.page, 'Accept', '.call-overlay');
  await until(
    'both in the voice call',
    async () => (await phaseOf(ann)) === 'active' && (await phaseOf(ben)) === 'active',
  );
  assert.equal(await remoteShown(ann), false);
  // The keyboard stays on the call: Tab never reaches the chat hidden behind it.
  for (let i = 0; i < 12; i++) {
    await tab(ann.page, i % 4 === 3);
    assert.ok(await ann.page.evaluate(() => Boolean(document.activeElement?.closest('.call-overlay'))), `Tab ${i}`);
  }
  // A picture that never comes leaves its track muted in the end: by then any black screen would have shown.
  await until('the empty picture to be muted at Ann’s', () =>
    ann.page.evaluate(() =>
      (document.querySelector('.call-overlay .call-remote')?.srcObject?.getVideoTracks() ?? []).every(
        (track) => track.muted,
      ),
    ),
  );
  clearInterval(watchingBlack);
  assert.deepEqual([...blackAt], [], 'a black screen in place of the avatar');
  assert.ok(await ann.page.$('.call-overlay .call-who .avatar'));
  await press(ben.page, 'Share screen', '.call-overlay');
  await until('Ben sharing', () => ben.page.$('.call-overlay button[aria-label="Stop sharing"]'), 20_000);
  await until("Ann to see Ben's screen", () => remoteShown(ann), 20_000);
  await pictures([ann, ben], 'call-voice-share');
  await press(ben.page, 'Stop sharing', '.call-overlay');
  await until('the shared screen to go', async () => !(await remoteShown(ann)), 20_000);
  await press(ann.page, 'End', '.call-overlay');
  await until(
    'both idle after the voice call',
    async () => (await phaseOf(ann)) === 'idle' && (await phaseOf(ben)) === 'idle',
  );

  // A declined call.
  await call(ben, ann, false);
  await press(ann.page, 'Decline', '.call-overlay');
  await until('Ben to see the decline', async () => (await statusOf(ben)) === 'Declined');
  await until('both idle again', async () => (await phaseOf(ann)) === 'idle' && (await phaseOf(ben)) === 'idle');

  // A caller without any device: the call goes on receive-only, and the other side is told why it hears nothing.
  await ben.page.evaluate(() => {
    navigator.mediaDevices.getUserMedia = () =>
      Promise.reject(Object.assign(new Error('Requested device not found'), { name: 'NotFoundError' }));
  });
  await call(ben, ann);
  const notes = (computer) =>
    computer.page.$$eval('.call-overlay .call-note', (all) => all.map((one) => one.textContent));
  await until('Ben to see why', async () =>
    (await notes(ben)).includes('No microphone detected. You can listen but not speak.'),
  );
  await press(ann.page, 'Accept', '.call-overlay');
  await until('Ann to see that Ben is silent', async () =>
    (await notes(ann)).includes('Ben has no microphone or camera'),
  );
  const acceptedAt = Date.now();
  await flowing(ben, acceptedAt);
  await press(ben.page, 'End', '.call-overlay');
  await until('both idle once more', async () => (await phaseOf(ann)) === 'idle' && (await phaseOf(ben)) === 'idle');

  // A peer that dies in the middle of a call: the other side first tries to reconnect, then gives up.
  await call(ann, ben);
  await press(ben.page, 'Accept', '.call-overlay');
  await until('Ann in the call', async () => (await phaseOf(ann)) === 'active');
  await ben.stop('SIGKILL');
  const shown = [];
  const watching = setInterval(async () => {
    const now = await statusOf(ann).catch(() => '');
    if (now.replace(/\d+:\d\d/, 'm:ss') !== shown.at(-1)) shown.push(now.replace(/\d+:\d\d/, 'm:ss'));
  }, 100);
  t.after(() => clearInterval(watching));
  await until('Ann to give up', async () => shown.some((one) => one.startsWith('Call failed')), 60_000).catch((error) =>
    assert.fail(`${error.message}: ${shown.join(' / ')}`),
  );
  clearInterval(watching);
  assert.ok(
    shown.some((one) => one.startsWith('Reconnecting')),
    shown.join(' / '),
  );
  assert.deepEqual(ann.pageErrors, []);
});
