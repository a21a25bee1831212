// The person segmenter that the page ships: its wasm runtime and the selfie model, with the input
// normalisation written into the model's metadata (the runtime refuses a float model without it).
// Run directly it writes them: node scripts/segmenter.js FOLDER
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { Builder, ByteBuffer } from 'flatbuffers';

const require = createRequire(import.meta.url);

/** The name under which the runtime looks for the model's metadata buffer. */
export const METADATA_NAME = 'TFLITE_METADATA';
const MODEL_IDENT = 'TFL3';
const METADATA_IDENT = 'M001';

// Field slots of the model tables that this step reads or writes.
const MODEL = {
  version: 0,
  operatorCodes: 1,
  subgraphs: 2,
  description: 3,
  buffers: 4,
  metadataBuffer: 5,
  metadata: 6,
  signatureDefs: 7,
};
const MODEL_FIELDS = 8;
/** The union tag of normalisation options among the process units, and of image properties among contents. */
const NORMALIZATION_OPTIONS = 1;
const IMAGE_PROPERTIES = 2;
const RGB = 1;

/** @param {number} slot */
const vtableOffset = (slot) => 4 + 2 * slot;

/**
 * The absolute position that an offset field of a table points to, or null when the field is absent.
 * @param {ByteBuffer} bb @param {number} table @param {number} slot
 */
function fieldTarget(bb, table, slot) {
  const at = bb.__offset(table, vtableOffset(slot));
  return at ? table + at + bb.readUint32(table + at) : null;
}

/**
 * The tables of a vector of tables, as absolute positions.
 * @param {ByteBuffer} bb @param {number | null} vector
 */
function tablesOf(bb, vector) {
  if (vector === null) return [];
  const count = bb.readUint32(vector);
  return Array.from({ length: count }, (_, i) => {
    const element = vector + 4 + 4 * i;
    return element + bb.readUint32(element);
  });
}

/**
 * The metadata buffer of a model: its position in the buffer list and its bytes, or null.
 * @param {Uint8Array} model
 */
export function readMetadata(model) {
  const bb = new ByteBuffer(model);
  if (model.length < 8 || !bb.__has_identifier(MODEL_IDENT)) throw new Error('not a TFLite model');
  const root = bb.readUint32(0);
  const buffers = tablesOf(bb, fieldTarget(bb, root, MODEL.buffers));
  for (const entry of tablesOf(bb, fieldTarget(bb, root, MODEL.metadata))) {
    const nameAt = fieldTarget(bb, entry, 0);
    if (nameAt === null) continue;
    const name = new TextDecoder().decode(model.subarray(nameAt + 4, nameAt + 4 + bb.readUint32(nameAt)));
    if (name !== METADATA_NAME) continue;
    const indexAt = bb.__offset(entry, vtableOffset(1));
    const index = indexAt ? bb.readUint32(entry + indexAt) : 0;
    const data = index < buffers.length ? fieldTarget(bb, buffers[index], 0) : null;
    if (data === null) throw new Error('the metadata names a buffer without data');
    return { index, bytes: model.subarray(data + 4, data + 4 + bb.readUint32(data)) };
  }
  return null;
}

/**
 * The model's metadata as a flatbuffer: one subgraph whose first input is an RGB image normalised as
 * (value - mean) / std.
 * @param {{name: string, mean: number[], std: number[]}} description
 */
export function imageInputMetadata({ name, mean, std }) {
  const b = new Builder(256);
  const floats = (/** @type {number[]} */ values) => {
    b.startVector(4, values.length, 4);
    for (let i = values.length - 1; i >= 0; i -= 1) b.addFloat32(values[i]);
    return b.endVector();
  };
  const normalization = table(b, 2, [
    [0, floats(mean)],
    [1, floats(std)],
  ]);
  const unit = table(b, 2, [
    [0, NORMALIZATION_OPTIONS, 'byte'],
    [1, normalization],
  ]);
  const image = table(b, 2, [[0, RGB, 'byte']]);
  const content = table(b, 3, [
    [0, IMAGE_PROPERTIES, 'byte'],
    [1, image],
  ]);
  const tensor = table(b, 7, [
    [0, b.createString('input')],
    [3, content],
    [4, vectorOf(b, [unit])],
  ]);
  const subgraph = table(b, 9, [[2, vectorOf(b, [tensor])]]);
  const root = table(b, 8, [
    [0, b.createString(name)],
    [3, vectorOf(b, [subgraph])],
    [7, b.createString('1.0.0')],
  ]);
  b.finish(root, METADATA_IDENT);
  return b.asUint8Array();
}

/**
 * Writes one table: each field is [slot, offset] or [slot, value, 'byte'].
 * @param {Builder} b @param {number} size @param {[number, number, string?][]} fields
 */
function table(b, size, fields) {
  b.startObject(size);
  for (const [slot, value, byte] of fields) {
    if (byte) b.addFieldInt8(slot, value, 0);
    else b.addFieldOffset(slot, value, 0);
  }
  return b.endObject();
}

/** Writes a vector of tables. @param {Builder} b @param {number[]} offsets */
function vectorOf(b, offsets) {
  b.startVector(4, offsets.length, 4);
  for (let i = offsets.length - 1; i >= 0; i -= 1) b.addOffset(offsets[i]);
  return b.endVector();
}

/**
 * Reads the normalisation of the first input of a metadata flatbuffer.
 * @param {Uint8Array} metadata
 * @returns {{mean: number[], std: number[]} | null}
 */
export function readNormalization(metadata) {
  const bb = new ByteBuffer(metadata);
  if (!bb.__has_identifier(METADATA_IDENT)) throw new Error('not model metadata');
  const root = bb.readUint32(0);
  const [subgraph] = tablesOf(bb, fieldTarget(bb, root, 3));
  const [tensor] = subgraph === undefined ? [] : tablesOf(bb, fieldTarget(bb, subgraph, 2));
  if (tensor === undefined) return null;
  for (const unit of tablesOf(bb, fieldTarget(bb, tensor, 4))) {
    const typeAt = bb.__offset(unit, vtableOffset(0));
    if (!typeAt || bb.readUint8(unit + typeAt) !== NORMALIZATION_OPTIONS) continue;
    const options = fieldTarget(bb, unit, 1);
    if (options === null) return null;
    const floats = (/** @type {number} */ slot) => {
      const at = fieldTarget(bb, options, slot);
      if (at === null) return [];
      return Array.from({ length: bb.readUint32(at) }, (_, i) => bb.readFloat32(at + 4 + 4 * i));
    };
    return { mean: floats(0), std: floats(1) };
  }
  return null;
}

/**
 * A copy of the model with one more buffer holding `metadata`, named in the model's metadata list.
 * The original bytes are carried whole at the end of the new file: flatbuffer offsets point forward and
 * are relative, so the new root table can refer to the old subgraphs, codes and buffers where they lie.
 * @param {Uint8Array} model
 * @param {Uint8Array} metadata
 */
export function withMetadata(model, metadata) {
  if (readMetadata(model)) throw new Error('the model already carries metadata');
  const bb = new ByteBuffer(model);
  const root = bb.readUint32(0);
  // Padded to 16 bytes, so the builder adds no padding behind it and tensor data keeps its alignment.
  const carried = new Uint8Array(Math.ceil(model.length / 16) * 16);
  carried.set(model);
  const b = new Builder(carried.length + metadata.length + 1024);
  b.prep(16, 0);
  b.createByteVector(carried);
  /** Where an old object lies, counted from the end of the new file as the builder counts. */
  const old = (/** @type {number} */ position) => carried.length - position;

  b.startVector(16, metadata.length, 16);
  for (let i = metadata.length - 1; i >= 0; i -= 1) b.addInt8(metadata[i]);
  const buffer = table(b, 3, [[0, b.endVector()]]);
  const oldBuffers = tablesOf(bb, fieldTarget(bb, root, MODEL.buffers));
  const buffers = vectorOf(b, [...oldBuffers.map(old), buffer]);

  const name = b.createString(METADATA_NAME);
  b.startObject(2);
  b.addFieldOffset(0, name, 0);
  b.addFieldInt32(1, oldBuffers.length, -1);
  const entry = b.endObject();
  const entries = vectorOf(b, [...tablesOf(bb, fieldTarget(bb, root, MODEL.metadata)).map(old), entry]);

  b.startObject(MODEL_FIELDS);
  const versionAt = bb.__offset(root, vtableOffset(MODEL.version));
  if (versionAt) b.addFieldInt32(MODEL.version, bb.readUint32(root + versionAt), -1);
  for (const slot of [
    MODEL.operatorCodes,
    MODEL.subgraphs,
    MODEL.description,
    MODEL.metadataBuffer,
    MODEL.signatureDefs,
  ]) {
    const target = fieldTarget(bb, root, slot);
    if (target !== null) b.addFieldOffset(slot, old(target), 0);
  }
  b.addFieldOffset(MODEL.buffers, buffers, 0);
  b.addFieldOffset(MODEL.metadata, entries, 0);
  b.finish(b.endObject(), MODEL_IDENT);
  return b.asUint8Array();
}

/** The selfie model's input is 0..255 colour; the network wants 0..1. */
export const SELFIE_NORMALIZATION = { name: 'Selfie segmentation', mean: [0], std: [255] };

/**
 * Writes the runtime and the prepared model into `folder`: `mediapipe/` and `models/`.
 * @param {string} folder
 */
export function writeSegmenter(folder) {
  const wasm = join(dirname(require.resolve('@mediapipe/tasks-vision')), 'wasm');
  const runtime = join(folder, 'mediapipe');
  mkdirSync(runtime, { recursive: true });
  for (const name of ['vision_wasm_internal.js', 'vision_wasm_internal.wasm'])
    copyFileSync(join(wasm, name), join(runtime, name));
  const source = require.resolve('@mediapipe/selfie_segmentation/selfie_segmentation.tflite');
  const model = withMetadata(readFileSync(source), imageInputMetadata(SELFIE_NORMALIZATION));
  mkdirSync(join(folder, 'models'), { recursive: true });
  writeFileSync(join(folder, 'models', 'selfie_segmenter.tflite'), model);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [folder] = process.argv.slice(2);
  if (!folder) throw new Error('usage: node scripts/segmenter.js FOLDER');
  writeSegmenter(resolve(folder));
}
