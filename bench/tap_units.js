// How the benches of the livestream tap follow the sender's 1280 by 720 pictures to a viewer's canvas. A picture is
// known by its encoded bytes, which the bridges and engines carry unchanged; so a viewer that skips pictures does
// not confuse the count. All times are milliseconds since the epoch (a page's time origin plus its clock), which two
// windows on one machine share.

const percentile = (list, share) => [...list].sort((a, b) => a - b)[Math.floor((list.length - 1) * share)];

/** Defines `window.unitKey(bytes)` in a page: a short name for an encoded picture. */
const defineKey = (page) =>
  page.evaluate(() => {
    window.unitKey = (bytes) => {
      let hash = 0x811c9dc5;
      for (let i = 0; i < bytes.length; i++) hash = Math.imul(hash ^ bytes[i], 0x01000193);
      return `${bytes.length}:${hash >>> 0}`;
    };
  });

/**
 * On the sender, before the tap starts: for each top-layer unit that the encoders' worker hands back, when its picture
 * was captured, when it went into the encoder and when it reached the page (`window.sentUnits`, by unit key).
 */
export async function watchUnits(page) {
  await defineKey(page);
  await page.evaluate(() => {
    window.sentUnits = new Map();
    const Thread = window.Worker;
    window.Worker = class extends Thread {
      constructor(url, options) {
        super(url, options);
        this.addEventListener('message', ({ data }) => {
          if (data?.type !== 'unit' || data.layer !== 2) return;
          const times = [data.captured, data.timestamp / 1000, performance.timeOrigin + performance.now()];
          window.sentUnits.set(window.unitKey(new Uint8Array(data.data)), times);
        });
      }
    };
  });
}

/** On the viewer, before pictures come: each picture drawn, its unit, its width, when it went into the decoder and
 * when it was drawn (`window.drawn`). */
export async function watchPictures(page) {
  await defineKey(page);
  await page.evaluate(() => {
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
}

/** How many pictures the viewer has drawn so far. */
export const drawnSoFar = (page) => page.evaluate(() => window.drawn.length);

/**
 * Prints what the viewer drew from picture `from` on, over `seconds`: pictures a second, new camera pictures a
 * second, and each traced picture's time from capture to canvas, step by step.
 */
export async function report(title, sender, viewer, from, seconds, crossing) {
  const drawn = (await viewer.evaluate(() => window.drawn)).slice(from);
  const sent = new Map(await sender.evaluate(() => [...window.sentUnits]));
  const top = drawn.filter(({ width }) => width === 1280);
  // Each picture's road: captured, into the encoder, out of it on the sender's page, into the decoder, drawn.
  const roads = top.filter(({ key }) => sent.has(key)).map(({ key, decoding, at }) => [...sent.get(key), decoding, at]);
  const spans = (start, end) => roads.map((road) => road[end] - road[start]);
  const fresh = new Set(roads.map(([captured]) => captured)).size;
  const figures = (list) =>
    list.length ? `median ${percentile(list, 0.5).toFixed(1)}, 95th ${percentile(list, 0.95).toFixed(1)}` : 'none';
  const rate = (count) => (count / seconds).toFixed(1);
  console.log(title);
  console.log(`  pictures drawn per second: ${rate(drawn.length)}, at 1280 by 720: ${rate(top.length)}`);
  console.log(`  new camera pictures among them per second: ${rate(fresh)}`);
  console.log(`  capture to canvas (ms): ${figures(spans(0, 4))} (${roads.length} of ${top.length} pictures traced)`);
  console.log(`    capture to encoder input: ${figures(spans(0, 1))}`);
  console.log(`    encoding, to the sender's page: ${figures(spans(1, 2))}`);
  console.log(`    sender's page to the viewer's decoder (${crossing}): ${figures(spans(2, 3))}`);
  console.log(`    decoding and drawing: ${figures(spans(3, 4))}`);
}
