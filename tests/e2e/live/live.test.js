import assert from 'node:assert/strict';
import { test } from 'node:test';

import { pictures } from '../support/calls.js';
import { newcomer, press } from '../support/people.js';
import { until } from '../support/wait.js';

/** Runs `body(tap, ...args)` in the page, on the one media tap that the live screen uses. */
const onTap = (computer, body, ...args) =>
  computer.page.evaluate(`(async () => {
    const { tap } = await import(new URL('live/tap.js', document.baseURI).href);
    return (${body})(tap, ...${JSON.stringify(args)});
  })()`);

/** A hash of the picture on the viewer's stage, so that two looks tell whether it moves. */
const stageLook = (computer) =>
  computer.page.evaluate(() => {
    const canvas = document.querySelector('.live-stage > canvas');
    if (!canvas?.width) return null;
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let sum = 0;
    for (let i = 0; i < pixels.length; i += 101) sum = (sum * 31 + pixels[i]) >>> 0;
    return { sum, width: canvas.width, height: canvas.height };
  });

const textOf = (computer, selector) =>
  computer.page.evaluate((which) => document.querySelector(which)?.textContent.trim() ?? '', selector);

/** The engine's meeting-media figures. */
const mediaStats = (computer) => computer.request('meet.media.stats').catch(() => ({}));

test('a host goes live, a guest watches by the link, comments are pinned, the screen is followed, the end is told', async (t) => {
  const [ann, ben] = await Promise.all([newcomer(t, 'Ann'), newcomer(t, 'Ben')]);

  // Ann opens the pre-live screen from "New": her camera shows and the link comes before she goes live.
  await press(ann.page, 'New', '.side-top').catch(() => ann.page.click('.side-top button:last-of-type'));
  await press(ann.page, 'Live', '#sheet');
  await ann.page.waitForSelector('.live-pre');
  await until('the preview', () =>
    ann.page.evaluate(() => document.querySelector('.live-pre .live-stage video')?.videoWidth > 0),
  );
  const link = await until('the live link', async () => {
    const text = await textOf(ann, '.live-pre .live-link');
    return text.startsWith('tavrin-live:') && text;
  });
  assert.match(link, /^tavrin-live:[^~]+~.+/, 'a stage invite and a guest link');
  // Naming the stream once its link is out gives a new link to the same stream, which carries the name.
  await ann.page.locator('.live-title-field').fill('Morning walk');
  await ann.page.keyboard.press('Tab');
  const named = await until('the link of the named stream', async () => {
    const text = await textOf(ann, '.live-pre .live-link');
    return text !== link && text.startsWith('tavrin-live:') && text;
  });
  const guestPart = (text) => text.slice(text.indexOf('~'));
  assert.equal(guestPart(named), guestPart(link), 'the same guest link');
  await pictures([ann], 'live-pre');

  await press(ann.page, 'Go live', '.live-pre');
  await ann.page.waitForSelector('.live-on.is-host');
  await until('Ann sending', () => onTap(ann, (tap) => tap.stats.sentPackets > 50));
  assert.equal(await textOf(ann, '.live-name'), 'Morning walk');

  // Ben opens the link: he joins, and gets a moving picture and sound.
  await press(ben.page, 'New', '.side-top').catch(() => ben.page.click('.side-top button:last-of-type'));
  await press(ben.page, 'Add a contact', '#sheet');
  await ben.page.locator('#sheet input[name=link]').fill(named);
  await ben.page.keyboard.press('Enter');
  await ben.page.waitForSelector('.live-on.is-viewer', { timeout: 60_000 });
  assert.equal(await textOf(ben, '.live-name'), 'Morning walk');
  const first = await until("a picture on Ben's stage", () => stageLook(ben), 90_000);
  await until('the picture to move', async () => (await stageLook(ben))?.sum !== first.sum);
  await until('sound to play', () => onTap(ben, (tap) => tap.players.size > 0 && tap.stats.recvPackets > 100));
  await until('Ann to count Ben', async () => (await textOf(ann, '.live-count')) === '1');
  await pictures([ann], 'live-stage');
  await pictures([ben], 'live-viewer');

  // Ben comments; Ann pins it; Ben sees the pinned comment.
  await ben.page.locator('.live-composer input[name=comment]').fill('Hello from Ben');
  await ben.page.keyboard.press('Enter');
  await until('the comment at Ann', () => ann.page.$('.live-list li ::-p-text(Hello from Ben)'));
  await ann.page.$eval('.live-list li .live-pin', (button) => button.click());
  await until('the pinned comment at Ben', async () => (await textOf(ben, '.live-pinned')).includes('Hello from Ben'));
  await press(ben.page, '👏', '.live-reacts');
  await until('the reaction at Ann', () => ann.page.$('.live-floats span'));

  // Ann invites Ben to the stage: Ben is asked, goes on with his camera and is sent; taken off, he stops.
  await press(ann.page, 'Viewers', '.live-tabs');
  await press(ann.page, 'Invite to stage', '.live-list');
  await ben.page.waitForSelector('.live-ask', { timeout: 30_000 });
  assert.equal(await textOf(ben, '.live-ask p'), 'The host invited you to the stage');
  await pictures([ben], 'live-stage-ask');
  await press(ben.page, 'Go on stage', '.live-ask');
  await until('Ben sending', () => onTap(ben, (tap) => tap.stats.sentPackets > 50), 30_000);
  assert.equal(await ben.page.$('.live-ask'), null);
  await press(ben.page, 'Turn camera off', '.live-controls');
  await press(ben.page, 'Turn camera on', '.live-controls');
  await pictures([ben], 'live-on-stage');
  await press(ann.page, 'Remove from stage', '.live-list');
  await until(
    'Ben no longer sending',
    () => onTap(ben, (tap) => tap.onAir === undefined || tap.onAir === 'none'),
    30_000,
  );
  // Taken off just after his camera came back on, Ben is still on the same page: one that had crashed and come back
  // would show no stream, and nothing sent either.
  assert.ok(await ben.page.$('.live-on'), "Ben's page still shows the stream");
  await until('Ben without his camera button', async () => !(await textOf(ben, '.live-controls')).includes('camera'));
  await press(ann.page, 'Comments', '.live-tabs');

  // Ann shares her screen: Ben's stage follows to the screen's picture.
  await press(ann.page, 'Share screen', '.live-controls');
  await until('Ann sending the screen', () => onTap(ann, (tap) => tap.source === 'screen'), 20_000);
  await until(
    "Ben's stage on the screen's canvas",
    () =>
      onTap(ben, (tap) => {
        const shown = document.querySelector('.live-stage > canvas');
        return [...tap.canvases].some(([key, canvas]) => key.endsWith(':s') && canvas === shown);
      }),
    30_000,
  );

  // Every packet that reached the engines was signed by a publisher on the card.
  for (const one of [ann, ben]) {
    const stats = await mediaStats(one);
    t.diagnostic(`${one.name}: ${JSON.stringify(stats)}`);
    assert.equal(stats.cardBadSig, 0, `${one.name}: no packet with a bad signature`);
  }
  assert.ok((await mediaStats(ben)).delivered > 100, 'Ben got packets from the media plane');

  // Share modal, then the end.
  await press(ann.page, 'Share', '.live-controls');
  await ann.page.waitForSelector('.live-modal .live-link');
  await pictures([ann], 'live-share');
  await ann.page.keyboard.press('Escape');
  await press(ann.page, 'End', '.live-controls');
  await press(ann.page, 'End livestream', '.live-modal');
  await ann.page.waitForSelector('.live-end');
  assert.equal(await textOf(ann, '.live-end h2'), 'Livestream ended');
  assert.match(await textOf(ann, '.live-sum'), /Peak viewers\s*1/);
  await pictures([ann], 'live-summary');
  await until('the end at Ben', async () => (await textOf(ben, '.live-end h2')) === 'The livestream has ended', 30_000);
  await pictures([ben], 'live-ended');

  assert.deepEqual([...ann.pageErrors, ...ben.pageErrors].map(String), []);
});
