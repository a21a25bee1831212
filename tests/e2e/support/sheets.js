// For looking at the sticker packs: one picture for each pack, every sticker at its resting frame and, small beside
// it, two moments of its motion, drawn by the page's evaluator in a real window.
//   scripts/isolated --desktop node tests/e2e/support/sheets.js [FOLDER]
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { buildPacks } from '../../../scripts/packs/index.js';
import { frameCount, frameTime, renderFrame, stillFrame } from '../../../ui/shared/lottie-eval.js';
import { Computer } from './computer.js';

const folder = resolve(process.argv[2] ?? 'build/stickers');
mkdirSync(folder, { recursive: true });

const attributes = (entry) =>
  entry.f
    ? `fill="${entry.f}" opacity="${entry.o.toFixed(3)}"`
    : `fill="none" stroke="${entry.s}" stroke-width="${entry.w.toFixed(2)}" stroke-linecap="round" ` +
      `stroke-linejoin="round" opacity="${entry.o.toFixed(3)}"`;
const frame = (l, k, size) =>
  `<svg width="${size}" height="${size}" viewBox="0 0 512 512">${renderFrame(l, frameTime(l, k))
    .map((entry) => `<path d="${entry.d}" ${attributes(entry)}/>`)
    .join('')}</svg>`;
const cell = ({ id, l }) =>
  `<figure>${frame(l, stillFrame(l), 150)}<span>${frame(l, Math.floor(frameCount(l) * 0.15), 70)}${frame(
    l,
    Math.floor(frameCount(l) * 0.75),
    70,
  )}</span><figcaption>${id}</figcaption></figure>`;
const sheet = (pack) => `<style>
  body { margin: 0; background: #f4f6fa; font: 13px sans-serif; }
  h1 { font-size: 16px; margin: 8px 12px; }
  main { display: grid; grid-template-columns: repeat(4, 228px); gap: 4px; padding: 0 8px; }
  figure { margin: 0; display: grid; grid-template-columns: 150px 70px; background: #fff; border-radius: 8px; }
  span { display: grid; }
  figcaption { grid-column: 1 / 3; text-align: center; padding-bottom: 2px; }
</style><h1>${pack.name} (${pack.id}, ${pack.stickers.length})</h1><main>${pack.stickers.map(cell).join('')}</main>`;

const computer = await Computer.create();
try {
  computer.write('data/id.tavrin.desktop/window.json', JSON.stringify({ x: 0, y: 0, w: 940, h: 800 }));
  await computer.start();
  const { page } = computer;
  await page.waitForSelector('body');
  for (const pack of buildPacks()) {
    await page.evaluate((html) => {
      document.head.replaceChildren();
      document.body.className = '';
      document.body.innerHTML = html;
    }, sheet(pack));
    const path = join(folder, `${pack.id}.png`);
    await page.screenshot({ path });
    console.log(path);
  }
} finally {
  await computer.remove();
}
