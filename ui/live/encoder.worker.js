// The sender's video encoders, on a thread of their own, so that drawing and encoding hold up no sound, packet or
// screen. The page hands over the frame streams of its pictures; this thread keeps the newest frame of each, draws
// them into one canvas per layer at the frame rate and encodes each canvas. Encoded units go back to the page,
// which cuts and sends them.
//
// The canvases are kept in memory: a picture in the renderer's would have to be read back for the encoder, tens of
// milliseconds a frame without a GPU. Only the largest layer's canvas is drawn from the frames; the others are
// scaled from it, which costs a fraction of converting the frame again.
//
// In:  {type: 'start', layers: [{layer, config}], fps, keyEvery, maxQueue, main, pip, paused}
//      {type: 'sources', main, pip}   new frame streams (either may be null); the old ones are let go
//      {type: 'paused', paused}
//      {type: 'stop'}                 encoders closed, streams let go, and the thread ends
// Out: {type: 'ready', layers}        the layers that have an encoder
//      {type: 'unit', layer, key, timestamp, captured, data}
//                                     timestamp: when the frame went into the encoder, in microseconds; captured:
//                                     when the picture it shows reached this thread, in milliseconds (both since
//                                     the epoch, as the page's performance.timeOrigin + performance.now() reads it)
//      {type: 'failed', layer}        that layer's encoder failed and is gone

/** @type {any} the worker scope, which the page's type library does not describe */
const scope = globalThis;

/** Milliseconds since the epoch, on the clock that the page's performance.timeOrigin also reads. */
const clock = () => performance.timeOrigin + performance.now();

/**
 * @typedef {object} Source the newest frame of one stream, and when it came
 * @property {VideoFrame | null} frame
 * @property {number} at
 * @property {boolean} done
 * @property {ReadableStreamDefaultReader<VideoFrame> | null} reader
 */

/**
 * Keeps the newest frame of a stream; older ones are closed at once, or the capture runs out of frames.
 * @param {ReadableStream<VideoFrame> | null} stream
 */
function follow(stream) {
  /** @type {Source} */
  const source = { frame: null, at: 0, done: false, reader: stream?.getReader() ?? null };
  const reader = source.reader;
  if (!reader) return source;
  void (async () => {
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done || source.done) {
          value?.close();
          break;
        }
        source.frame?.close();
        source.frame = value;
        source.at = clock();
      }
    } catch {
      // The stream ended under us: the last frame stays until it is replaced or let go.
    }
  })();
  return source;
}

/** @param {Source} source */
function letGo(source) {
  source.done = true;
  void source.reader?.cancel().catch(() => {});
  source.frame?.close();
  source.frame = null;
}

/** @type {any} */
let run = null;

/** @param {any} message */
async function start(message) {
  const own = {
    main: follow(message.main),
    pip: follow(message.pip),
    paused: Boolean(message.paused),
    frames: 0,
    /** When the picture behind each recent encoder input came. @type {Map<number, number>} */
    captured: new Map(),
    /** @type {{layer: number, encoder: VideoEncoder, canvas: OffscreenCanvas, pen: OffscreenCanvasRenderingContext2D}[]} */
    encoders: [],
    timer: /** @type {any} */ (null),
    keyEvery: message.keyEvery,
    maxQueue: message.maxQueue,
  };
  run = own;
  for (const { layer, config } of message.layers) {
    const support = await VideoEncoder.isConfigSupported(config).catch(() => null);
    if (run !== own) break;
    if (!support?.supported) continue;
    const encoder = new VideoEncoder({
      output: (chunk) => {
        if (run !== own) return;
        const data = new ArrayBuffer(chunk.byteLength);
        chunk.copyTo(data);
        const { timestamp } = chunk;
        const captured = own.captured.get(timestamp) ?? 0;
        const unit = { type: 'unit', layer, key: chunk.type === 'key', timestamp, captured, data };
        scope.postMessage(unit, [data]);
      },
      error: () => {
        own.encoders = own.encoders.filter((one) => one.encoder !== encoder);
        if (run === own) scope.postMessage({ type: 'failed', layer });
      },
    });
    encoder.configure(config);
    const canvas = new OffscreenCanvas(config.width, config.height);
    const pen = /** @type {OffscreenCanvasRenderingContext2D} */ (
      canvas.getContext('2d', { willReadFrequently: true })
    );
    own.encoders.push({ layer, encoder, canvas, pen });
  }
  own.encoders.sort((one, other) => other.canvas.width - one.canvas.width);
  if (run !== own) return close(own);
  scope.postMessage({ type: 'ready', layers: own.encoders.map((one) => one.layer) });
  if (own.encoders.length) own.timer = setInterval(() => tick(own), 1000 / message.fps);
}

/** @param {any} own */
function tick(own) {
  const main = own.main.frame;
  if (run !== own || own.paused || !main?.displayWidth) return;
  const keyFrame = own.frames % own.keyEvery === 0;
  own.frames += 1;
  const timestamp = Math.round(clock() * 1000);
  own.captured.set(timestamp, own.main.at);
  // An encoder holds a few frames at most: a second back is long gone.
  for (const [old] of own.captured) {
    if (old > timestamp - 1_000_000) break;
    own.captured.delete(old);
  }
  const pip = own.pip.frame;
  const [largest] = own.encoders;
  if (!largest) return;
  const { canvas: picture, pen: top } = largest;
  top.drawImage(main, 0, 0, picture.width, picture.height);
  if (pip?.displayWidth) {
    const width = picture.width * 0.24;
    const height = (width * pip.displayHeight) / pip.displayWidth;
    const margin = picture.width * 0.02;
    top.drawImage(pip, picture.width - width - margin, picture.height - height - margin, width, height);
  }
  for (const { encoder, canvas, pen } of own.encoders) {
    // A dropped frame costs less than added delay.
    if (encoder.state !== 'configured' || encoder.encodeQueueSize > own.maxQueue) continue;
    if (canvas !== picture) pen.drawImage(picture, 0, 0, canvas.width, canvas.height);
    const frame = new VideoFrame(canvas, { timestamp });
    try {
      encoder.encode(frame, { keyFrame });
    } finally {
      frame.close();
    }
  }
}

/** @param {any} own */
function close(own) {
  clearInterval(own.timer);
  for (const { encoder } of own.encoders) if (encoder.state !== 'closed') encoder.close();
  own.encoders = [];
  letGo(own.main);
  letGo(own.pip);
}

scope.onmessage = (/** @type {MessageEvent<any>} */ { data: message }) => {
  const own = run;
  if (message.type === 'start') {
    if (own) close(own);
    void start(message);
  } else if (!own) {
    if (message.type !== 'stop') for (const stream of [message.main, message.pip]) void stream?.cancel();
  } else if (message.type === 'sources') {
    letGo(own.main);
    letGo(own.pip);
    own.main = follow(message.main);
    own.pip = follow(message.pip);
  } else if (message.type === 'paused') {
    own.paused = Boolean(message.paused);
  } else if (message.type === 'stop') {
    run = null;
    close(own);
  }
  if (message.type === 'stop') scope.close();
};
