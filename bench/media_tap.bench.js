// The livestream tap in a real window, with no engine between sender and viewer: what it sends comes straight back
// as if delivered from another sender. It prints how many 1280 by 720 pictures a second reach the viewer's canvas
// (and how many of them are new pictures from the camera), and how long each takes from the capture, and from the
// encoder's input, to the canvas (the target for a whole stream on one machine: 24 a second, under 500 ms from
// capture to canvas). Capture is when the camera's frame reached the encoders' thread. TAP_MASK=4 sends the top
// layer alone. Run by scripts/bench under `scripts/isolated --desktop`.
import { createSocket } from 'node:dgram';
import { setTimeout as sleep } from 'node:timers/promises';

import { Computer } from '../tests/e2e/support/computer.js';
import { until } from '../tests/e2e/support/wait.js';
import { watchUnits } from './tap_units.js';

const ORIGIN = Buffer.from('00112233445566aa', 'hex');
const SECONDS = 10;
const MASK = Number(process.env.TAP_MASK ?? 7);
const cleanups = [];
const context = { after: (cleanup) => cleanups.push(cleanup) };
const percentile = (list, share) => [...list].sort((a, b) => a - b)[Math.floor((list.length - 1) * share)];

try {
  // The fake camera gives 20 pictures a second unless told otherwise; a camera for a stream gives 24 at least.
  const computer = await Computer.create(context);
  await computer.start({ flags: '--use-fake-device-for-media-stream=fps=24' });
  await computer.invoke('engine_start');
  const { port, maxPayload } = await computer.request('meet.media.open');
  await computer.request('meet.media.close');
  const socket = createSocket('udp4');
  cleanups.push(() => socket.close());
  await until(
    'the port',
    () =>
      new Promise((resolve) => {
        socket.once('error', () => resolve(false));
        socket.bind(port, '127.0.0.1', () => resolve(true));
      }),
  );

  // The page notes when each 1280-wide frame went into its encoder and when each picture is drawn.
  await watchUnits(computer.page);
  await computer.page.evaluate(async () => {
    const times = { encoded: [], captured: [], drawn: [] };
    window.tapTimes = times;
    // Each unit of the top layer that the encoders' worker hands back is the next frame id. Its times are since the
    // epoch: the page's clock plus its time origin.
    window.onUnit = (unit) => {
      if (unit.layer !== 2) return;
      times.encoded.push(unit.timestamp / 1000 - performance.timeOrigin);
      times.captured.push(unit.captured - performance.timeOrigin);
    };
    const Decoder = window.VideoDecoder;
    window.VideoDecoder = class extends Decoder {
      constructor(init) {
        super({
          ...init,
          output: (frame) => {
            init.output(frame);
            times.drawn.push(performance.now());
          },
        });
      }
    };
    window.liveTap = (await import(new URL('live/tap.js', document.baseURI).href)).tap;
  });

  // Only the top layer comes back, from its first key frame on, so that the n-th picture drawn is frame id first + n.
  let first = 0;
  socket.on('message', (packet, from) => {
    if (packet.length < 11 || packet[4] !== 1 || packet[5] !== 2) return;
    const id = packet.readUInt16BE(6);
    if (!first && packet[10] === 3) first = id;
    if (first) socket.send(Buffer.concat([ORIGIN, packet]), from.port, '127.0.0.1');
  });
  await computer.page.evaluate((p, payload, mask) => window.liveTap.start(p, payload, mask), port, maxPayload, MASK);
  await until('pictures', () => computer.page.evaluate(() => window.tapTimes.drawn.length > 24));
  const count = () => computer.page.evaluate(() => [window.tapTimes.encoded.length, window.tapTimes.drawn.length]);
  const before = await count();
  await sleep(SECONDS * 1000);
  const after = await count();
  const { encoded, captured, drawn } = await computer.page.evaluate(() => window.tapTimes);
  const [sent, rate] = [0, 1].map((i) => (after[i] - before[i]) / SECONDS);
  // The n-th picture drawn shows the unit that the top layer's encoder gave out (first - 1 + n)-th.
  const shown = drawn.slice(before[1], after[1]).map((at, n) => ({ at, unit: first - 1 + before[1] + n }));
  const delays = (from) => shown.map(({ at, unit }) => at - from[unit]).filter(Number.isFinite);
  const fresh = new Set(shown.map(({ unit }) => captured[unit])).size / SECONDS;
  const figures = (list) => `median ${percentile(list, 0.5).toFixed(1)}, 95th ${percentile(list, 0.95).toFixed(1)}`;
  console.log('livestream tap, 720p, sent and delivered back on one machine');
  console.log(
    `  top-layer frames encoded per second: ${sent.toFixed(1)}; pictures drawn per second: ${rate.toFixed(1)}`,
  );
  console.log(`  new camera pictures among them per second: ${fresh.toFixed(1)}`);
  console.log(`  capture to canvas (ms): ${figures(delays(captured))}`);
  console.log(`  encoder input to canvas (ms): ${figures(delays(encoded))}`);
  await computer.page.evaluate(() => window.liveTap.closeAll());
} finally {
  for (const cleanup of cleanups.reverse()) await cleanup();
}
