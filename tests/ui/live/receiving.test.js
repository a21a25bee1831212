import '../support/globals.js';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { PICTURES_MAX, VOICES_MAX, createReceiving } from '../../../ui/live/receiving.js';
import { FLAG_KEY, PARTIAL_MAX, Reassembler } from '../../../ui/shared/live/framing.js';

/** Web view media classes that only note what is made and closed. */
function fakeMedia() {
  const made = [];
  class Decoder {
    state = 'unconfigured';
    constructor() {
      made.push(this);
    }
    configure() {
      this.state = 'configured';
    }
    decode() {}
    close() {
      this.state = 'closed';
    }
  }
  class Chunk {
    constructor(init) {
      Object.assign(this, init);
    }
  }
  class Context {
    currentTime = 0;
    resume = async () => {};
    close = async () => {};
  }
  const classes = {
    VideoDecoder: Decoder,
    AudioDecoder: Decoder,
    EncodedVideoChunk: Chunk,
    EncodedAudioChunk: Chunk,
    AudioContext: Context,
  };
  return { made, media: () => classes };
}

/** A delivered packet: the origin's 8 bytes, seq, kind, layer, payload. */
function delivered(origin, kind, payload) {
  const packet = new Uint8Array(14 + payload.length);
  new DataView(packet.buffer).setUint32(0, origin);
  packet[12] = kind;
  packet.set(payload, 14);
  return packet;
}

test('made-up senders by the thousand keep a bounded number of decoders, players and units in the making', () => {
  globalThis.document = /** @type {any} */ ({
    createElement: () => ({ dataset: {}, width: 0, height: 0, getContext: () => null }),
  });
  const { made, media } = fakeMedia();
  let time = 0;
  const tap = /** @type {any} */ ({
    stats: { recvPackets: 0, decoded: 0 },
    canvases: new Map(),
    drawnAt: new Map(),
    decoders: new Map(),
    players: new Map(),
    playback: null,
    partial: new Reassembler(),
  });
  const receiving = createReceiving(tap, { media, now: () => time });
  const whole = Uint8Array.of(0, 1, 0, 1, FLAG_KEY, 9, 9);
  const half = Uint8Array.of(0, 1, 0, 2, FLAG_KEY, 9, 9);
  const speaker = 1;
  for (let origin = 1; origin <= 5000; origin++) {
    time += 1;
    receiving.receiveMedia(delivered(origin, 0, Uint8Array.of(1, 2, 3)));
    receiving.receiveMedia(delivered(origin, 1, whole));
    receiving.receiveMedia(delivered(origin + 10_000, 1, half));
    // One genuine sender goes on all along: it is never the one let go.
    receiving.receiveMedia(delivered(speaker, 0, Uint8Array.of(4)));
    receiving.receiveMedia(delivered(speaker, 1, Uint8Array.of(0, origin & 0xff, 0, 1, FLAG_KEY, 7)));
  }
  assert.ok(tap.decoders.size <= PICTURES_MAX, `${tap.decoders.size} decoders`);
  assert.ok(tap.canvases.size <= PICTURES_MAX, `${tap.canvases.size} canvases`);
  assert.ok(tap.players.size <= VOICES_MAX, `${tap.players.size} players`);
  assert.ok(tap.partial.partial.size <= PARTIAL_MAX, `${tap.partial.partial.size} units in the making`);
  const open = made.filter((one) => one.state !== 'closed').length;
  assert.equal(open, tap.decoders.size + tap.players.size, 'every decoder let go is closed');
  const first = '0000000100000000';
  assert.ok(tap.players.has(first) && tap.decoders.has(first), 'the sender still speaking keeps its decoders');
});
