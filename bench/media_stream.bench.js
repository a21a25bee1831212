// A whole livestream on one machine: a host goes live in one window, a guest opens its link in another, and the
// pictures go from the host's camera through both engines' media planes to the guest's stage. It prints how many
// 1280 by 720 pictures a second the guest draws (and how many of them are new pictures from the camera), and how
// long each takes from the capture (when the camera's frame reached the host's encoders) to the guest's canvas. The
// target: 24 a second, under 500 ms. Pictures are told apart by their encoded bytes, which the engines carry
// unchanged. Run by scripts/bench under `scripts/isolated --desktop`.
import { setTimeout as sleep } from 'node:timers/promises';

import { newcomer, press } from '../tests/e2e/support/people.js';
import { until } from '../tests/e2e/support/wait.js';
import { drawnSoFar, report, watchPictures, watchUnits } from './tap_units.js';

const SECONDS = 10;
const cleanups = [];
const context = { after: (cleanup) => cleanups.push(cleanup) };
// The fake camera gives 20 pictures a second unless told otherwise; a camera for a stream gives 24 at least.
const start = { flags: '--use-fake-device-for-media-stream=fps=24' };

try {
  const [ann, ben] = await Promise.all([newcomer(context, 'Ann', { start }), newcomer(context, 'Ben', { start })]);
  await Promise.all([watchUnits(ann.page), watchPictures(ben.page)]);

  await press(ann.page, 'New', '.side-top').catch(() => ann.page.click('.side-top button:last-of-type'));
  await press(ann.page, 'Live', '#sheet');
  await ann.page.waitForSelector('.live-pre');
  const link = await until('the live link', () =>
    ann.page.evaluate(() => {
      const text = document.querySelector('.live-pre .live-link')?.textContent.trim() ?? '';
      return text.startsWith('tavrin-live:') && text;
    }),
  );
  await press(ann.page, 'Go live', '.live-pre');
  await ann.page.waitForSelector('.live-on.is-host');

  await press(ben.page, 'New', '.side-top').catch(() => ben.page.click('.side-top button:last-of-type'));
  await press(ben.page, 'Add a contact', '#sheet');
  await ben.page.locator('#sheet input[name=link]').fill(link);
  await ben.page.keyboard.press('Enter');
  await ben.page.waitForSelector('.live-on.is-viewer', { timeout: 60_000 });
  await until(
    'a 1280 by 720 picture at the guest',
    () => ben.page.evaluate(() => window.drawn.filter(({ width }) => width === 1280).length > 48),
    90_000,
  ).catch(async (failure) => {
    // What the guest drew instead, and what its tap got.
    const seen = await ben.page.evaluate(async () => {
      const widths = {};
      for (const { width } of window.drawn) widths[width] = (widths[width] ?? 0) + 1;
      const { tap } = await import(new URL('live/tap.js', document.baseURI).href);
      return { widths, stats: tap.stats, decoders: [...tap.decoders].map(([key, one]) => [key, one.layer]) };
    });
    console.log(`  the guest drew ${JSON.stringify(seen)}`);
    throw failure;
  });

  const from = await drawnSoFar(ben.page);
  await sleep(SECONDS * 1000);
  const title = 'livestream, 720p, host and guest in two windows through their engines on one machine';
  await report(title, ann.page, ben.page, from, SECONDS, 'bridges, engines');
} finally {
  for (const cleanup of cleanups.reverse()) await cleanup();
}
