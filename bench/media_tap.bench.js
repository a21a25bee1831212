// The livestream tap in a real window, with no engine between sender and viewer: what it sends comes straight back
// as if delivered from another sender. It prints how many 1280 by 720 pictures a second reach the viewer's canvas
// (and how many of them are new pictures from the camera), and how long each takes from the capture (when the
// camera's frame reached the encoders' thread) to the canvas, step by step; the target for a whole stream on one
// machine: 24 a second, under 500 ms. TAP_MASK=4 sends the top layer alone. Run by scripts/bench under
// `scripts/isolated --desktop`.
import { createSocket } from 'node:dgram';
import { setTimeout as sleep } from 'node:timers/promises';

import { Computer } from '../tests/e2e/support/computer.js';
import { until } from '../tests/e2e/support/wait.js';
import { drawnSoFar, report, watchPictures, watchUnits } from './tap_units.js';

const ORIGIN = Buffer.from('00112233445566aa', 'hex');
const SECONDS = 10;
const MASK = Number(process.env.TAP_MASK ?? 7);
const cleanups = [];
const context = { after: (cleanup) => cleanups.push(cleanup) };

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

  await watchUnits(computer.page);
  await watchPictures(computer.page);
  await computer.page.evaluate(async () => {
    window.liveTap = (await import(new URL('live/tap.js', document.baseURI).href)).tap;
  });

  // Only the top layer comes back, from its first key frame on.
  let first = false;
  socket.on('message', (packet, from) => {
    if (packet.length < 11 || packet[4] !== 1 || packet[5] !== 2) return;
    first ||= packet[10] === 3;
    if (first) socket.send(Buffer.concat([ORIGIN, packet]), from.port, '127.0.0.1');
  });
  await computer.page.evaluate((p, payload, mask) => window.liveTap.start(p, payload, mask), port, maxPayload, MASK);
  await until('pictures', async () => (await drawnSoFar(computer.page)) > 24);
  const from = await drawnSoFar(computer.page);
  await sleep(SECONDS * 1000);
  const title = 'livestream tap, 720p, sent and delivered back on one machine';
  await report(title, computer.page, computer.page, from, SECONDS, 'bridges and back');
  await computer.page.evaluate(() => window.liveTap.closeAll());
} finally {
  for (const cleanup of cleanups.reverse()) await cleanup();
}
