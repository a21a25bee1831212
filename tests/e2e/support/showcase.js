// For `scripts/run` without a display: two people meet and talk in real windows on a virtual display, and each
// window is saved as a picture in the folder given.
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { befriend, newcomer, say, shows } from './people.js';
import { themed } from './screens.js';

const folder = resolve(process.argv[2] ?? 'build/screenshots');
mkdirSync(folder, { recursive: true });
const cleanups = [];
const context = { after: (cleanup) => cleanups.push(cleanup) };

try {
  const [ann, ben] = await Promise.all([newcomer(context, 'Ann'), newcomer(context, 'Ben')]);
  console.log('Ann and Ben are set up; Ann invites Ben.');
  await befriend(ann, ben);
  await say(ben, 'Hello Ann, it works!');
  await shows(ann, 'Hello Ann, it works!');
  await say(ann, 'Hi Ben. Straight from my computer to yours.');
  await shows(ben, 'Straight from my computer to yours.');
  for (const { page, name } of [ann, ben]) {
    // The pointer would leave a message's tools open in the picture.
    await page.mouse.move(1, 1);
    for (const theme of ['light', 'dark']) {
      await themed(page, theme);
      const path = join(folder, `${name.toLowerCase()}-${theme}.png`);
      await page.screenshot({ path });
      console.log(`${name}'s window, ${theme}: ${path}`);
    }
  }
} finally {
  for (const cleanup of cleanups.reverse()) await cleanup();
}
