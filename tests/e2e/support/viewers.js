// A livestream viewer with no window: a real engine of its own, and the page's own session glue and edge facade run
// here against it. What the page's media tap would draw is taken off the engine's loopback ports as the tap takes
// it, counted, and cut into the pictures' coded frames. Everything here belongs under `scripts/isolated`.
import '../../ui/support/globals.js';
import { execFile } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { once } from 'node:events';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { createLiveGlue } from '../../../ui/live/glue.js';
import { NativeEdge } from '../../../ui/live/nativeEdge.js';
import { Reassembler, swarmFrames } from '../../../ui/shared/live/framing.js';
import { parseDelivered } from '../../../ui/shared/live/picture.js';
import { EngineHost } from './host.js';

const run = promisify(execFile);

/** A desktop on a good line: it asks for the full picture. */
const DEVICE = { desktop: true, metered: false, uploadKbps: 4000, downloadKbps: 20_000, relaySetting: true };

/** One end of an engine loopback port: the hello says where to deliver, and each datagram goes to `receive`. */
async function loopback(port, receive) {
  const socket = createSocket('udp4');
  socket.on('message', (message) => receive(new Uint8Array(message)));
  socket.bind(0, '127.0.0.1');
  await once(socket, 'listening');
  socket.send(new Uint8Array([0]), port, '127.0.0.1');
  return socket;
}

/** The coded video frames of one picture, oldest first, for a decoder to read. */
class Picture {
  /** @type {{unit: Uint8Array, key: boolean}[]} */
  frames = [];

  add(unit, key) {
    // Keep a bounded tail that starts at a key frame.
    if (key && this.frames.length > 400) this.frames = [];
    if (this.frames.length || key) this.frames.push({ unit, key });
  }
}

export class HeadlessViewer {
  /** Media packets delivered on the meeting-media port, by kind (0 sound, 1 camera, 2 screen). */
  packets = [0, 0, 0];
  /** Swarm chunks delivered on the view port. */
  swarmChunks = 0;
  /** Coded pictures by "source/layer", "source" being an origin or "swarm". @type {Map<string, Picture>} */
  pictures = new Map();
  /** Session events so far, by type. @type {Map<string, any[]>} */
  seen = new Map();
  /** @type {import('node:dgram').Socket[]} */
  #sockets = [];
  #partial = new Reassembler();
  /** @type {Map<number, Uint8Array[]>} */
  #swarmParts = new Map();
  #swarmSegment = -1;

  /**
   * @param {import('node:test').TestContext} context
   * @param {string} name
   * @param {{swarmAbove?: number}} [limits] the glue's own thresholds
   */
  static async start(context, name, limits = {}) {
    const viewer = new HeadlessViewer(name);
    context.after(() => viewer.stop());
    viewer.engine = await EngineHost.start(context);
    await viewer.engine.request('setName', { name });
    viewer.glue = createLiveGlue({
      request: (method, params) => viewer.engine.request(method, params),
      tap: viewer.#tap(),
      Edge: NativeEdge,
      ...limits,
    });
    viewer.engine.listeners.add((event) => {
      if (event.type === 'meet') viewer.glue.onMeetFrame(event);
      else if (event.type === 'edge') viewer.glue.onEdgeEvent(event);
      else if (event.type === 'guestSession') viewer.glue.emit('guestSession', event);
    });
    return viewer;
  }

  constructor(name) {
    this.name = name;
  }

  /** Joins by the live link, as the live screen does. @param {string} link */
  async join(link) {
    const onEvent = (event) => {
      if (!this.seen.has(event.type)) this.seen.set(event.type, []);
      this.seen.get(event.type).push(event);
    };
    this.handle = await this.glue.joinLivestream(link, DEVICE, this.name, onEvent);
    return this.handle;
  }

  /** Everything shown so far: packets of each kind, swarm chunks, and whole coded frames. */
  counts() {
    const frames = [...this.pictures.values()].reduce((sum, picture) => sum + picture.frames.length, 0);
    return { sound: this.packets[0], video: this.packets[1] + this.packets[2], swarm: this.swarmChunks, frames };
  }

  /**
   * How many different pictures the decoder draws from the picture with the most frames: ffmpeg decodes them and
   * each drawn picture's hash counts once. @param {string} folder where the coded stream is written
   */
  async distinctPictures(folder) {
    const [key, picture] = [...this.pictures].sort(([, a], [, b]) => b.frames.length - a.frames.length)[0] ?? [];
    if (!picture?.frames.length) return { decoded: 0, distinct: 0, key };
    const path = join(folder, `${this.name}.h264`);
    writeFileSync(path, Buffer.concat(picture.frames.map(({ unit }) => unit)));
    const { stdout } = await run('ffmpeg', ['-v', 'error', '-f', 'h264', '-i', path, '-f', 'framemd5', '-']);
    const hashes = stdout
      .split('\n')
      .filter((line) => line && !line.startsWith('#'))
      .map((line) => line.split(',').at(-1).trim());
    return { decoded: hashes.length, distinct: new Set(hashes).size, key };
  }

  #picture(key) {
    if (!this.pictures.has(key)) this.pictures.set(key, new Picture());
    return this.pictures.get(key);
  }

  /** What the glue needs of the page's media tap: the receiving ends. This viewer never publishes. */
  #tap() {
    return {
      mediaTap: {
        available: () => false,
        start: () => false,
        stop: () => {},
        videoPaused: () => {},
        listen: async (port) => void this.#sockets.push(await loopback(port, (packet) => this.#media(packet))),
      },
      swarm: {
        seed: () => {},
        view: async (port) => {
          if (port) this.#sockets.push(await loopback(port, (chunk) => this.#swarm(chunk)));
        },
      },
    };
  }

  /** A packet of the meeting-media port, read as the tap reads it. */
  #media(packet) {
    const got = parseDelivered(packet);
    if (!got || got.kind > 2) return;
    this.packets[got.kind] += 1;
    if (got.kind === 0) return;
    const whole = this.#partial.add(`${got.origin}/${got.kind}/${got.layer}`, got.payload);
    if (whole) this.#picture(`${got.origin}:${got.kind}/${got.layer}`).add(whole.unit, whole.key);
  }

  /** A chunk of a swarm segment: segment number, layer (0 sound, 1 to 3 pictures), flags (1 the last), data. */
  #swarm(chunk) {
    if (chunk.length < 6 || chunk[4] > 3) return;
    this.swarmChunks += 1;
    const segment = new DataView(chunk.buffer, chunk.byteOffset, chunk.byteLength).getUint32(0);
    if (segment !== this.#swarmSegment) [this.#swarmParts, this.#swarmSegment] = [new Map(), segment];
    const layer = chunk[4];
    const parts = this.#swarmParts.get(layer) ?? [];
    this.#swarmParts.set(layer, parts);
    parts.push(chunk.slice(6));
    if (!(chunk[5] & 1)) return;
    this.#swarmParts.delete(layer);
    if (layer === 0) return;
    for (const frame of swarmFrames(Buffer.concat(parts))) {
      this.#picture(`swarm/${layer - 1}`).add(frame.data.slice(), frame.type === 2);
    }
  }

  async stop() {
    this.glue?.leave();
    for (const socket of this.#sockets) socket.close();
    this.#sockets = [];
  }
}
