import assert from 'node:assert/strict';
import { test } from 'node:test';

import { befriend, newcomer, press } from '../support/people.js';
import { until } from '../support/wait.js';

/** Keeps every "call" body that the page sends or receives, as text. */
const recordBodies = (computer) =>
  computer.page.evaluate(() => {
    const seen = [];
    window.callBodies = seen;
    const invoke = window.tavrinShell.invoke.bind(window.tavrinShell);
    window.tavrinShell.invoke = (name, args, ...rest) => {
      if (name === 'engine_request' && args?.method === 'send' && String(args.params?.body).includes('"t":"call"'))
        seen.push(String(args.params.body));
      return invoke(name, args, ...rest);
    };
    window.tavrinShell.listen('engine', (payload) => {
      const event = typeof payload === 'string' ? JSON.parse(payload) : payload;
      if (event?.type === 'message' && String(event.body).includes('"t":"call"')) seen.push(String(event.body));
    });
  });

const statusOf = (computer) =>
  computer.page.evaluate(() => document.querySelector('.call-overlay .call-status')?.textContent.trim() ?? '');

const codeOf = (computer) =>
  computer.page.evaluate(() => document.querySelector('.call-overlay .call-code')?.textContent.match(/\d{5}/)?.[0]);

/** How many frames the other side's picture has shown, and how loud its sound is now. */
const received = (computer) =>
  computer.page.evaluate(async () => {
    const video = document.querySelector('.call-overlay .call-remote');
    const stream = video?.srcObject;
    if (!stream) return { frames: 0, level: 0 };
    window.callProbe ??= (() => {
      const context = new AudioContext();
      const analyser = context.createAnalyser();
      context.createMediaStreamSource(stream).connect(analyser);
      return { context, analyser };
    })();
    await window.callProbe.context.resume();
    const samples = new Float32Array(2048);
    window.callProbe.analyser.getFloatTimeDomainData(samples);
    return {
      frames: video.getVideoPlaybackQuality().totalVideoFrames,
      level: Math.max(...samples.map(Math.abs)),
    };
  });

/** Waits for the first frame from the other side, then for frames and sound to keep coming. */
async function flowing(computer, since) {
  const first = await until(`${computer.name} to get frames`, async () => {
    const now = await received(computer);
    return now.frames > 0 && now;
  });
  computer.firstFrameMs = Date.now() - since;
  await until(`${computer.name}'s frames to advance and sound to arrive`, async () => {
    const now = await received(computer);
    return now.frames > first.frames + 10 && now.level > 0.01;
  });
}

/** With TAVRIN_SHOTS set, each window in both themes, for whoever looks at the screens. */
async function pictures(computers, what) {
  const folder = process.env.TAVRIN_SHOTS;
  if (!folder) return;
  for (const { page, name } of computers) {
    for (const theme of ['light', 'dark']) {
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: theme }]);
      await page.screenshot({ path: `${folder}/${what}-${name.toLowerCase()}-${theme}.png` });
    }
    await page.emulateMediaFeatures([]);
  }
}

const phaseOf = (computer) =>
  computer.page.evaluate(() => document.querySelector('.call-overlay')?.dataset.phase ?? 'idle');

async function call(from, to, video = true) {
  await from.page.locator(`.pane-head button[aria-label="${video ? 'Video call' : 'Voice call'}"]`).click();
  await until(`${to.name} to ring`, async () => (await phaseOf(to)) === 'incoming');
}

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

  // A declined call.
  await call(ben, ann, false);
  await press(ann.page, 'Decline', '.call-overlay');
  await until('Ben to see the decline', async () => (await statusOf(ben)) === 'Declined');
  await until('both idle again', async () => (await phaseOf(ann)) === 'idle' && (await phaseOf(ben)) === 'idle');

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
