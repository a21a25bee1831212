// From starting the program to a window in which the page has started the engine. Target: under 1.5 s.
// Run by scripts/bench under `scripts/isolated --desktop`.
import { once } from 'node:events';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { Computer } from '../tests/e2e/support/computer.js';
import { until } from '../tests/e2e/support/wait.js';

const RUNS = 6;
const computer = await Computer.create();
const log = join(computer.appData, 'desktop.log');
const readyCount = () => (existsSync(log) ? (readFileSync(log, 'utf8').match(/ engine ready$/gm)?.length ?? 0) : 0);

const times = [];
try {
  for (let run = 0; run < RUNS; run++) {
    const before = readyCount();
    const start = performance.now();
    computer.process = computer.open();
    await until('the window', () => computer.findWindow(), 30_000);
    await until('the engine', () => readyCount() > before, 30_000);
    times.push(performance.now() - start);
    computer.process.kill('SIGTERM');
    await once(computer.process, 'exit');
  }
} finally {
  await computer.remove();
}
const [first, ...later] = times;
const median = [...later].sort((a, b) => a - b)[Math.floor(later.length / 2)];
console.log('start to a usable window (ms)');
console.log(`  first start, new profile and key: ${first.toFixed(0)}`);
console.log(
  `  later starts, median of ${later.length}: ${median.toFixed(0)} (${later.map((t) => t.toFixed(0)).join(', ')})`,
);
