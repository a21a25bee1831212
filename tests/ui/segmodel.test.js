import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { test } from 'node:test';

import { ByteBuffer } from 'flatbuffers';

import {
  SELFIE_NORMALIZATION,
  imageInputMetadata,
  readMetadata,
  readNormalization,
  withMetadata,
} from '../../scripts/segmenter.js';

const original = new Uint8Array(
  readFileSync(createRequire(import.meta.url).resolve('@mediapipe/selfie_segmentation/selfie_segmentation.tflite')),
);

/** The parts of a model that the runtime reads first: version, operator codes, tensors and buffer contents. */
function outline(/** @type {Uint8Array} */ model) {
  const bb = new ByteBuffer(model);
  const table = (/** @type {number} */ at) => at + bb.readUint32(at);
  const field = (/** @type {number} */ t, /** @type {number} */ slot) => {
    const at = bb.__offset(t, 4 + 2 * slot);
    return at ? t + at : 0;
  };
  const vector = (/** @type {number} */ t, /** @type {number} */ slot) => {
    const at = field(t, slot);
    if (!at) return [];
    const start = table(at);
    return Array.from({ length: bb.readUint32(start) }, (_, i) => table(start + 4 + 4 * i));
  };
  const text = (/** @type {number} */ t, /** @type {number} */ slot) => {
    const at = field(t, slot);
    return at ? bb.__string(at) : null;
  };
  const bytes = (/** @type {number} */ t) => {
    const at = field(t, 0);
    if (!at) return 0;
    const start = table(at);
    const length = bb.readUint32(start);
    if (length) assert.equal((start + 4) % 16, 0, 'buffer data stays aligned');
    return length;
  };
  const root = table(0);
  const [subgraph] = vector(root, 2);
  return {
    version: bb.readUint32(field(root, 0)),
    codes: vector(root, 1).length,
    tensors: vector(subgraph, 0).map((tensor) => text(tensor, 3)),
    operators: vector(subgraph, 3).length,
    buffers: vector(root, 4).map(bytes),
  };
}

test('the selfie model gains its input normalisation and keeps everything else', () => {
  assert.equal(readMetadata(original), null, 'the shipped model has no metadata of its own');
  const written = withMetadata(original, imageInputMetadata(SELFIE_NORMALIZATION));
  assert.equal(new TextDecoder().decode(written.subarray(4, 8)), 'TFL3');

  const found = readMetadata(written);
  assert.ok(found);
  assert.deepEqual(readNormalization(found.bytes), { mean: [0], std: [255] });

  const before = outline(original);
  const after = outline(written);
  assert.ok(before.tensors.length > 10 && before.tensors.every((name) => typeof name === 'string'));
  assert.deepEqual({ ...after, buffers: after.buffers.slice(0, -1) }, before);
  assert.equal(found.index, before.buffers.length, 'the metadata is a buffer of its own, after the others');
  assert.equal(after.buffers.at(-1), found.bytes.length);

  assert.throws(() => withMetadata(written, imageInputMetadata(SELFIE_NORMALIZATION)), /already/);
  assert.throws(() => readMetadata(new Uint8Array(16)), /not a TFLite model/);
});
