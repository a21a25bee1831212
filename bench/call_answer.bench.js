// A one-to-one video call between two real windows: from pressing Accept to the first frame from the other side
// (target: under 1.5 s), and the frame rate that reaches each side while the other's window is minimised.
// Run by scripts/bench under `scripts/isolated --desktop`.
import { setTimeout as sleep } from 'node:timers/promises';

import { call, flowing, phaseOf, received } from '../tests/e2e/support/calls.js';
import { befriend, newcomer, press } from '../tests/e2e/support/people.js';
import { until } from '../tests/e2e/support/wait.js';

const RUNS = 5;
const cleanups = [];
const context = { after: (cleanup) => cleanups.push(cleanup) };
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

try {
  const [ann, ben] = await Promise.all([newcomer(context, 'Ann'), newcomer(context, 'Ben')]);
  await befriend(ann, ben);
  const firstFrames = [];
  let rates = null;
  let shown = null;
  for (let run = 0; run < RUNS; run++) {
    await call(ann, ben);
    const answeredAt = Date.now();
    await press(ben.page, 'Accept', '.call-overlay');
    await Promise.all([ann, ben].map((one) => flowing(one, answeredAt)));
    firstFrames.push(Math.max(ann.firstFrameMs, ben.firstFrameMs));
    if (run === RUNS - 1) {
      const rate = async () => {
        const before = await Promise.all([ann, ben].map(received));
        await sleep(5000);
        const after = await Promise.all([ann, ben].map(received));
        return after.map((one, i) => (one.frames - before[i].frames) / 5);
      };
      shown = await rate();
      const window = await ben.findWindow();
      await ben.run('xdotool', 'windowminimize', '--sync', window);
      rates = await rate();
      await ben.run('xdotool', 'windowactivate', window).catch(() => {});
    }
    await press(ann.page, 'End', '.call-overlay');
    await until('both idle', async () => (await phaseOf(ann)) === 'idle' && (await phaseOf(ben)) === 'idle');
  }
  console.log('one-to-one video call');
  console.log(
    `  Accept to first remote frame (ms), slower side, median of ${RUNS}: ${median(firstFrames)} (${firstFrames.join(', ')})`,
  );
  console.log(`  frames per second received, both windows open: Ann ${shown?.[0]}, Ben ${shown?.[1]}`);
  console.log(`  frames per second received with Ben's window minimised: Ann ${rates?.[0]}, Ben ${rates?.[1]}`);
} finally {
  for (const cleanup of cleanups.reverse()) await cleanup();
}
