import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  MAX_PAYLOAD,
  maxPayload,
  paceSegment,
  Reassembler,
  Segmenter,
  swarmFrames,
  videoChunks,
} from '../../../ui/shared/live/framing.js';

test('video frames are cut to fit a signed datagram and joined again', () => {
  assert.equal(maxPayload(undefined), MAX_PAYLOAD);
  assert.equal(maxPayload(1100), MAX_PAYLOAD, 'a caller cannot ask for more than the engine carries');
  assert.equal(maxPayload(600), 600);
  let seq = 0;
  const next = () => ++seq;
  const unit = Uint8Array.from({ length: 3000 }, (_, i) => i & 0xff);
  const packets = videoChunks(1, 2, 7, 3, unit, 1100, next);
  assert.deepEqual(
    packets.map((p) => p.length),
    [1063, 1063, 3000 - 2 * 1052 + 11],
  );
  assert.deepEqual(
    packets.map((p) => [p[8], p[9]]),
    [
      [0, 3],
      [1, 3],
      [2, 3],
    ],
  );
  assert.equal(new DataView(packets[0].buffer).getUint32(0), 1, 'the first packet carries sequence 1');
  assert.deepEqual(videoChunks(1, 0, 1, 0, new Uint8Array(256 * 1052), 0, next), [], 'more than 255 chunks');
  assert.deepEqual(videoChunks(1, 0, 1, 0, new Uint8Array(0), 0, next), []);

  const joiner = new Reassembler();
  const payload = (p) => p.subarray(6);
  assert.equal(joiner.add('o:1:2', payload(packets[2])), null);
  assert.equal(joiner.add('o:1:2', payload(packets[2])), null, 'a repeated chunk');
  assert.equal(joiner.add('o:1:2', payload(packets[0])), null);
  const done = joiner.add('o:1:2', payload(packets[1]));
  assert.deepEqual(done, { unit, key: true });
  const other = videoChunks(1, 2, 8, 0, unit, 1100, next);
  joiner.add('o:1:2', payload(other[0]));
  assert.equal(joiner.add('o:1:2', payload(packets[1])), null, 'a new frame id abandons the partial one');
});

test('segments go out in swarm chunks, come back as frames and play at their pace', () => {
  let now = 0;
  const sent = [];
  const segmenter = new Segmenter(
    (chunk) => sent.push(chunk),
    () => now,
  );
  // Five audio frames of 495 bytes: 2,500 bytes of layer data with their headers.
  for (let i = 0; i < 5; i++) segmenter.frame('audio', 0, new Uint8Array(495).fill(i), false);
  segmenter.frame('video', 2, Uint8Array.of(9, 9), true);
  now = 1000;
  segmenter.frame('audio', 0, Uint8Array.of(1), false);
  const first = sent.filter((c) => new DataView(c.buffer).getUint32(0) === 0);
  assert.deepEqual(
    first.map((c) => [c[4], c[5], c.length - 6]),
    [
      [0, 0, 1200],
      [0, 0, 1200],
      [0, 1, 100],
      [3, 1, 7],
    ],
  );

  const layer0 = Uint8Array.from(first.filter((c) => c[4] === 0).flatMap((c) => [...c.subarray(6)]));
  const frames = swarmFrames(layer0);
  assert.equal(frames.length, 5);
  assert.deepEqual(swarmFrames(layer0.subarray(0, 600)).length, 1, 'a frame running past the end stops the walk');
  const paced = paceSegment(
    [...frames, { type: 2, data: new Uint8Array(1) }, { type: 1, data: new Uint8Array(1) }],
    50,
  );
  assert.deepEqual(
    paced.map((f) => Math.round(f.at)),
    [50, 71, 93, 114, 135, 50, 92],
  );
});
