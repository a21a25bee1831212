// For `scripts/run --pair`: two throw-away profiles side by side, until both are quit or this is interrupted.
import { once } from 'node:events';

import { Computer } from './computer.js';

const computers = await Promise.all([Computer.create(), Computer.create()]);
const ended = computers.map((computer, place) => {
  computer.write('data/id.tavrin.desktop/window.json', JSON.stringify({ x: 20 + place * 940, y: 60, w: 920, h: 740 }));
  computer.process = computer.open();
  return once(computer.process, 'exit');
});
await Promise.race([Promise.all(ended), once(process, 'SIGINT')]);
await Promise.all(computers.map((computer) => computer.remove()));
