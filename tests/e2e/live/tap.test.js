import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { Computer } from '../support/computer.js';
import { until } from '../support/wait.js';

const ORIGIN = '0123456789abcdef';
const run = promisify(execFile);

/** One ADTS header for a raw AAC-LC frame at 48 kHz, mono, so that ffmpeg reads the frames as a stream. */
function adts(frame) {
  const length = frame.length + 7;
  const header = Buffer.from([
    0xff,
    0xf1,
    (1 << 6) | (3 << 2),
    (1 << 6) | (length >> 11),
    (length >> 3) & 0xff,
    ((length & 7) << 5) | 0x1f,
    0xfc,
  ]);
  return Buffer.concat([header, frame]);
}

/** What ffprobe reads of a file: its first stream's codec, size and decoded frames. */
async function probe(path, format) {
  const { stdout } = await run('ffprobe', [
    '-v',
    'error',
    '-f',
    format,
    '-count_frames',
    '-show_entries',
    'stream=codec_name,width,height,nb_read_frames',
    '-of',
    'json',
    path,
  ]);
  return JSON.parse(stdout).streams[0];
}

/** Runs `body(tap, ...args)` in the real page, with the tap loaded as the live screen loads it. */
const inPage = (computer, body, ...args) =>
  computer.page.evaluate(`(async () => {
    window.liveTap ??= (await import(new URL('live/tap.js', document.baseURI).href)).tap;
    return (${body})(window.liveTap, ...${JSON.stringify(args)});
  })()`);

/** A hash of what a canvas shows now, so that two looks tell whether the picture moves. */
const looks = (computer, key) =>
  inPage(
    computer,
    (tap, which) => {
      const canvas = tap.canvas(which);
      if (!canvas || !tap.drawnAt.has(which)) return null;
      const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let sum = 0;
      for (let i = 0; i < pixels.length; i += 97) sum = (sum * 31 + pixels[i]) >>> 0;
      return { sum, width: canvas.width, height: canvas.height };
    },
    key,
  );

test('the tap sends packets that decode, and draws and plays what the engine delivers', async (t) => {
  const computer = await Computer.launch(t);
  // A port that the engine named for its media plane and then let go: the test stands in for the engine there.
  const { port, maxPayload } = await computer.request('meet.media.open');
  await computer.request('meet.media.close');
  const socket = createSocket('udp4');
  t.after(() => socket.close());
  await until(
    'the engine port to be free',
    () =>
      new Promise((resolve) => {
        socket.once('error', () => resolve(false));
        socket.bind(port, '127.0.0.1', () => resolve(true));
      }),
  );
  const media = [];
  const swarm = [];
  const hellos = [];
  const greeted = new Set();
  // The bridges tell themselves apart by their own ports: the media bridge speaks first, the view bridge says hello.
  const senders = new Map();
  socket.on('message', (packet, from) => {
    if (!senders.has(from.port)) {
      const hello = packet.length === 1 && packet[0] === 0;
      if (hello) greeted.add(from.port);
      senders.set(from.port, senders.size === 0 ? 'media' : hello ? 'view' : 'seed');
    }
    const role = senders.get(from.port);
    if (packet.length === 1) hellos.push(role);
    else if (role === 'media') media.push(packet);
    else if (role === 'seed') swarm.push(packet);
  });

  assert.equal(await inPage(computer, (tap, p, payload) => tap.start(p, payload, 7), port, maxPayload), true);
  await until('the first media packet', () => media.length > 0);
  await inPage(computer, (tap, p) => tap.seedPort(p), port);
  await until('three seconds of video and sound', () => media.length > 400 && swarm.length > 20, 30_000);

  // The media bridge says hello first, so that the engine knows where to deliver before the page sends.
  assert.equal(hellos[0], 'media');
  assert.ok(greeted.has([...senders.keys()][0]));
  // Sent packets: one sequence from 1, within the signed datagram's payload, video cut into whole frames.
  const seqs = media.map((packet) => packet.readUInt32BE(0));
  assert.equal(seqs[0], 1);
  assert.ok(
    seqs.every((seq, i) => i === 0 || seq > seqs[i - 1]),
    'sequence numbers rise',
  );
  assert.ok(
    media.every((packet) => packet.length - 6 <= 1063),
    'no payload above 1063 bytes',
  );
  const layers = new Map();
  const audio = [];
  for (const packet of media) {
    const [kind, layer] = [packet[4], packet[5]];
    if (kind === 0) {
      audio.push(packet.subarray(6));
      continue;
    }
    assert.equal(kind, 1, 'camera video');
    const [id, index, count, flags] = [packet.readUInt16BE(6), packet[8], packet[9], packet[10]];
    const own = layers.get(layer) ?? { frames: [], partial: null, keys: 0 };
    layers.set(layer, own);
    if (index === 0) own.partial = { id, count, flags, parts: [] };
    if (own.partial?.id !== id) continue;
    own.partial.parts[index] = packet.subarray(11);
    if (own.partial.parts.filter(Boolean).length === count) {
      own.frames.push(Buffer.concat(own.partial.parts));
      if (own.partial.flags === 3) own.keys += 1;
      own.partial = null;
    }
  }
  assert.deepEqual([...layers.keys()].sort(), [0, 1, 2]);
  for (const [layer, { frames, keys }] of layers) {
    const path = join(computer.home, `layer${layer}.h264`);
    // Decoding begins at a key frame, as a viewer's does.
    writeFileSync(path, Buffer.concat(frames));
    const seen = await probe(path, 'h264');
    assert.equal(seen.codec_name, 'h264');
    assert.deepEqual(
      [seen.width, seen.height],
      [
        [320, 180],
        [640, 360],
        [1280, 720],
      ][layer],
    );
    assert.ok(Number(seen.nb_read_frames) >= frames.length - 2, `layer ${layer}: ${seen.nb_read_frames} decoded`);
    assert.ok(keys >= 2, `a key frame a second on layer ${layer}`);
  }
  // This web view has no AAC encoder of its own: the sound then comes from the program's.
  const encoders = await inPage(computer, async (tap) => ({
    used: tap.audioEncoder?.constructor.name,
    native: await globalThis.AudioEncoder?.isConfigSupported({
      codec: 'mp4a.40.2',
      sampleRate: 48000,
      numberOfChannels: 1,
    }).then(
      (answer) => answer.supported,
      () => false,
    ),
  }));
  t.diagnostic(`sound encoded by ${encoders.used}`);
  if (!encoders.native) assert.equal(encoders.used, 'ShellAacEncoder');
  const aac = join(computer.home, 'sound.aac');
  writeFileSync(aac, Buffer.concat(audio.map(adts)));
  const heard = await probe(aac, 'aac');
  assert.equal(heard.codec_name, 'aac');
  assert.ok(Number(heard.nb_read_frames) >= audio.length - 1 && audio.length > 100, `${audio.length} sound frames`);

  // Paused video sends no pictures while the sound goes on, and picks up again when unpaused.
  const videoSent = () => media.filter((packet) => packet[4] !== 0).length;
  const soundSent = () => media.length - videoSent();
  await inPage(computer, (tap) => {
    tap.videoPaused = true;
  });
  let pictures = videoSent();
  await until('the pictures to stop', async () => {
    const sound = soundSent();
    await until('more sound', () => soundSent() > sound + 10);
    return videoSent() === pictures || ((pictures = videoSent()), false);
  });
  const sound = soundSent();
  await until('a second of sound', () => soundSent() > sound + 45);
  assert.equal(videoSent(), pictures, 'no pictures while paused');
  await inPage(computer, (tap) => {
    tap.videoPaused = false;
  });
  await until('the pictures again', () => videoSent() > pictures + 10);

  // A new picture, with the camera over it, goes to the same encoders and changes the kind on the wire.
  const swapped = await inPage(computer, async (tap) => {
    const ask = () => navigator.mediaDevices.getUserMedia({ video: { width: 1280, height: 720 } });
    return tap.swapVideo(await ask(), await ask(), 'both');
  });
  assert.equal(swapped, true);
  const before = media.length;
  await until('screen video on every layer', () => {
    const layers = new Set(
      media
        .slice(before)
        .filter((packet) => packet[4] === 2)
        .map((packet) => packet[5]),
    );
    return layers.size === 3;
  });

  // Delivered packets come back with an origin in front: the tap draws a moving picture for it and plays its sound.
  const bridge = [...senders].find(([, role]) => role === 'media')[0];
  let kindOnWire = 1;
  let topLayer = 2;
  const echo = (packet) => {
    if (packet[4] !== 0 && packet[5] > topLayer) return;
    const out = Buffer.concat([Buffer.from(ORIGIN, 'hex'), packet]);
    if (out[12] !== 0) out[12] = kindOnWire;
    socket.send(out, bridge, '127.0.0.1');
  };
  socket.on('message', (packet, from) => from.port === bridge && echo(packet));
  // The highest layer wins.
  const first = await until('a 1280 by 720 picture on the origin canvas', async () => {
    const now = await looks(computer, ORIGIN);
    return now?.width === 1280 && now.height === 720 && now;
  });
  await until('the picture to move', async () => (await looks(computer, ORIGIN))?.sum !== first.sum);
  // A page too busy to draw for a while does not then lag behind: its decoder drops what it holds at the next key
  // frame, and holds no more than a few pictures meanwhile.
  const peak = await inPage(
    computer,
    async (tap, o) => {
      const busyUntil = performance.now() + 1500;
      while (performance.now() < busyUntil);
      let most = 0;
      const end = performance.now() + 2000;
      while (performance.now() < end) {
        most = Math.max(most, tap.decoders.get(o)?.waiting ?? 0);
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
      return most;
    },
    ORIGIN,
  );
  assert.ok(peak <= 7, `${peak} pictures waiting to be drawn`);
  const after = await looks(computer, ORIGIN);
  await until('the picture to move on', async () => (await looks(computer, ORIGIN))?.sum !== after.sum);
  if (process.env.TAVRIN_SHOTS) {
    // What the viewer's canvas shows, for whoever looks at the pictures.
    const url = await inPage(computer, (tap, o) => tap.canvas(o).toDataURL('image/png'), ORIGIN);
    writeFileSync(join(process.env.TAVRIN_SHOTS, 'live-tap-canvas.png'), Buffer.from(url.split(',')[1], 'base64'));
  }
  await until('its sound to play', () => inPage(computer, (tap, o) => tap.players.has(o), ORIGIN));

  // The top layer stops: the picture steps down at a key frame a second later instead of freezing.
  topLayer = 1;
  await until('the step down to 640 by 360', async () => (await looks(computer, ORIGIN))?.width === 640, 10_000);
  // The sender changes to the screen: the newest picture is the one shown.
  kindOnWire = 2;
  await until('the screen shown', () => inPage(computer, (tap, o) => tap.shown(o) === tap.canvas(`${o}:s`), ORIGIN));

  // The swarm: segments that the seed sent, delivered through a view bridge, play at their own pace.
  await inPage(computer, (tap, p) => tap.viewPort(p), port);
  const viewer = await until('the view bridge hello', () => [...senders].find(([, role]) => role === 'view')?.[0]);
  for (const chunk of swarm) socket.send(chunk, viewer, '127.0.0.1');
  const drawn = await until('a swarm picture', () => looks(computer, 'swarm'), 15_000);
  const stats = await inPage(computer, (tap) => ({ ...tap.stats }));
  assert.ok(stats.segmentsIn >= 2 && stats.segmentsOut >= 2, JSON.stringify(stats));
  await until('the swarm picture to move', async () => (await looks(computer, 'swarm'))?.sum !== drawn.sum, 10_000);

  // A delivered packet too short for its header is neither played nor counted.
  topLayer = -1;
  await inPage(computer, (tap) => tap.stop());
  const received = () => inPage(computer, (tap) => tap.stats.recvPackets);
  let last = await received();
  await until('the echoes to end', async () => {
    await new Promise((resolve) => setTimeout(resolve, 300));
    const now = await received();
    return now === last || ((last = now), false);
  });
  socket.send(Buffer.alloc(13), bridge, '127.0.0.1');
  socket.send(Buffer.alloc(14, 7), bridge, '127.0.0.1');
  await until('the 14-byte packet counted', async () => (await received()) === last + 1, 5000);

  // A viewer that never publishes opens the bridge on joining: its hello alone lets the engine deliver to it.
  await inPage(computer, (tap) => tap.closeAll());
  const opened = senders.size;
  assert.equal(await inPage(computer, (tap, p) => tap.listen(p).then(() => true), port), true);
  const watcher = await until('the watching bridge', () => senders.size > opened && [...senders.keys()].at(-1));
  assert.ok(greeted.has(watcher), 'it spoke first, with a hello');
  for (const packet of media) socket.send(Buffer.concat([Buffer.from(ORIGIN, 'hex'), packet]), watcher, '127.0.0.1');
  await until('a picture for the viewer', () => looks(computer, ORIGIN), 15_000);

  await inPage(computer, (tap) => tap.closeAll());
  assert.deepEqual(computer.pageErrors, []);
});
