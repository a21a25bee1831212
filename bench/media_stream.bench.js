// A whole livestream on one machine: a host goes live in one window, a guest opens its link in another, and the
// pictures go from the host's camera through both engines' media planes to the guest's stage. It prints how many
// 1280 by 720 pictures a second the guest draws (and how many of them are new pictures from the camera), and how
// long each takes from the capture (when the camera's frame reached the host's encoders) to the guest's canvas. The
// target: 24 a second, under 500 ms. Pictures are told apart by their encoded bytes, which the engines carry
// unchanged. Run by scripts/bench under `scripts/isolated --desktop`.
import { setTimeout as sleep } from 'node:timers/promises';

import { newcomer, press } from '../tests/e2e/support/people.js';
import { until } from '../tests/e2e/support/wait.js';
import { watchUnits } from './tap_units.js';

const SECONDS = 10;
const cleanups = [];
const context = { after: (cleanup) => cleanups.push(cleanup) };
const percentile = (list, share) => [...list].sort((a, b) => a - b)[Math.floor((list.length - 1) * share)];
// The fake camera gives 20 pictures a second unless told otherwise; a camera for a stream gives 24 at least.
const start = { flags: '--use-fake-device-for-media-stream=fps=24' };

/** Defines `window.unitKey(bytes)` in a page: a short name for an encoded picture. */
const defineKey = (page) =>
  page.evaluate(() => {
    window.unitKey = (bytes) => {
      let hash = 0x811c9dc5;
      for (let i = 0; i < bytes.length; i++) hash = Math.imul(hash ^ bytes[i], 0x01000193);
      return `${bytes.length}:${hash >>> 0}`;
    };
  });

try {
  const [ann, ben] = await Promise.all([newcomer(context, 'Ann', { start }), newcomer(context, 'Ben', { start })]);
  await Promise.all([defineKey(ann.page), defineKey(ben.page)]);

  // The host notes when the picture behind each top-layer unit was captured (since the epoch).
  await watchUnits(ann.page);
  await ann.page.evaluate(() => {
    window.captured = new Map();
    window.onUnit = (unit) => {
      if (unit.layer !== 2) return;
      const times = [unit.captured, unit.timestamp / 1000, performance.timeOrigin + performance.now()];
      window.captured.set(window.unitKey(new Uint8Array(unit.data)), times);
    };
  });
  // The guest notes which unit each drawn picture came from, and when it was drawn (since the epoch).
  await ben.page.evaluate(() => {
    window.drawn = [];
    const Decoder = window.VideoDecoder;
    window.VideoDecoder = class extends Decoder {
      constructor(init) {
        const waiting = [];
        super({
          ...init,
          output: (frame) => {
            const width = frame.displayWidth;
            init.output(frame);
            const { key, decoding } = waiting.shift() ?? {};
            window.drawn.push({ key, width, decoding, at: performance.timeOrigin + performance.now() });
          },
        });
        this.waiting = waiting;
      }
      decode(chunk) {
        const bytes = new Uint8Array(chunk.byteLength);
        chunk.copyTo(bytes);
        this.waiting.push({ key: window.unitKey(bytes), decoding: performance.timeOrigin + performance.now() });
        super.decode(chunk);
      }
    };
  });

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
  );

  const count = () => ben.page.evaluate(() => window.drawn.length);
  const from = await count();
  await sleep(SECONDS * 1000);
  const to = await count();
  const drawn = (await ben.page.evaluate(() => window.drawn)).slice(from, to);
  const captured = new Map(await ann.page.evaluate(() => [...window.captured]));
  const top = drawn.filter(({ width }) => width === 1280);
  const matched = top.filter(({ key }) => captured.has(key));
  // Each picture's road: captured, into the encoder, out of it on the host's page, into the guest's decoder, drawn.
  const roads = matched.map(({ key, decoding, at }) => [...captured.get(key), decoding, at]);
  const spans = (from, to) => roads.map((road) => road[to] - road[from]);
  const fresh = new Set(roads.map(([when]) => when)).size;
  const figures = (list) =>
    list.length ? `median ${percentile(list, 0.5).toFixed(1)}, 95th ${percentile(list, 0.95).toFixed(1)}` : 'none';
  console.log('livestream, 720p, host and guest in two windows through their engines on one machine');
  console.log(
    `  pictures drawn per second: ${(drawn.length / SECONDS).toFixed(1)}, at 1280 by 720: ${(top.length / SECONDS).toFixed(1)}`,
  );
  console.log(`  new camera pictures among them per second: ${(fresh / SECONDS).toFixed(1)}`);
  console.log(`  capture to canvas (ms): ${figures(spans(0, 4))} (${matched.length} of ${top.length} pictures traced)`);
  console.log(`    capture to encoder input: ${figures(spans(0, 1))}`);
  console.log(`    encoding, to the host's page: ${figures(spans(1, 2))}`);
  console.log(`    host's page to the guest's decoder (bridges, engines): ${figures(spans(2, 3))}`);
  console.log(`    decoding and drawing: ${figures(spans(3, 4))}`);
} finally {
  for (const cleanup of cleanups.reverse()) await cleanup();
}
