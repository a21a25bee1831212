// The livestream tap in a real window, with no engine between sender and viewer: what it sends comes straight back
// as if delivered from another sender. It prints how many 1280 by 720 pictures a second reach the viewer's canvas
// and how long each takes from the encoder's input to the canvas (the target for a whole stream on one machine:
// 24 a second, under 500 ms from capture to canvas). TAP_MASK=4 sends the top layer alone. Run by scripts/bench
// under `scripts/isolated --desktop`.
import { createSocket } from 'node:dgram';
import { setTimeout as sleep } from 'node:timers/promises';

import { Computer } from '../tests/e2e/support/computer.js';
import { until } from '../tests/e2e/support/wait.js';

const ORIGIN = Buffer.from('00112233445566aa', 'hex');
const SECONDS = 10;
const MASK = Number(process.env.TAP_MASK ?? 7);
const cleanups = [];
const context = { after: (cleanup) => cleanups.push(cleanup) };
const percentile = (list, share) => [...list].sort((a, b) => a - b)[Math.floor((list.length - 1) * share)];

try {
  const computer = await Computer.launch(context);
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
  await computer.page.evaluate(async () => {
    const times = { encoded: [], drawn: [] };
    window.tapTimes = times;
    // Each unit of the top layer that the encoders' worker hands back is the next frame id; its timestamp is when
    // the frame went into the encoder, in microseconds since the page's time origin plus that origin.
    const Thread = window.Worker;
    window.Worker = class extends Thread {
      constructor(url, options) {
        super(url, options);
        this.addEventListener('message', ({ data }) => {
          if (data?.type === 'unit' && data.layer === 2) times.encoded.push(data.timestamp / 1000 - performance.timeOrigin);
        });
      }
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
  const { encoded, drawn } = await computer.page.evaluate(() => window.tapTimes);
  const [sent, rate] = [0, 1].map((i) => (after[i] - before[i]) / SECONDS);
  const delays = drawn.map((at, n) => at - encoded[first - 1 + n]).filter(Number.isFinite);
  console.log('livestream tap, 720p, sent and delivered back on one machine');
  console.log(
    `  top-layer frames encoded per second: ${sent.toFixed(1)}; pictures drawn per second: ${rate.toFixed(1)}`,
  );
  console.log(
    `  encoder input to canvas (ms): median ${percentile(delays, 0.5).toFixed(1)}, 95th ${percentile(delays, 0.95).toFixed(1)}`,
  );
  await computer.page.evaluate(() => window.liveTap.closeAll());
} finally {
  for (const cleanup of cleanups.reverse()) await cleanup();
}
