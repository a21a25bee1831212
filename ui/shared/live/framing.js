// How the media tap cuts what it encodes into the packets of the engine's loopback ports, and how it joins them
// again: video chunks for the meeting-media port, one-second segments for the swarm.

export const VIDEO_HEADER = 5;
export const PACKET_HEADER = 6;
/** The largest payload that still fits one sealed and signed datagram of the engine. */
export const MAX_PAYLOAD = 1063;
export const SWARM_CHUNK = 1200;
export const SEGMENT_MS = 1000;
export const FLAG_KEY = 1;
export const FLAG_CONFIG = 2;
/** Units in the making kept at once, across every sender, kind and layer. */
export const PARTIAL_MAX = 64;

/** What the tap may put in one packet: never more than a signed datagram takes, whatever the caller asks. */
export const maxPayload = (/** @type {number | undefined} */ asked) =>
  Math.min(MAX_PAYLOAD, asked && asked > PACKET_HEADER + VIDEO_HEADER ? asked : MAX_PAYLOAD);

/**
 * Cuts one access unit into meeting-media packets; a unit that needs more than 255 chunks is dropped.
 * @param {number} kind @param {number} layer @param {number} frameId @param {number} flags
 * @param {Uint8Array} unit @param {number} payload @param {() => number} nextSeq
 */
export function videoChunks(kind, layer, frameId, flags, unit, payload, nextSeq) {
  const room = maxPayload(payload) - PACKET_HEADER - VIDEO_HEADER;
  const count = Math.ceil(unit.length / room);
  if (count === 0 || count > 255) return [];
  const packets = [];
  for (let k = 0; k < count; k++) {
    const part = unit.subarray(k * room, Math.min(unit.length, (k + 1) * room));
    const packet = new Uint8Array(PACKET_HEADER + VIDEO_HEADER + part.length);
    const view = new DataView(packet.buffer);
    view.setUint32(0, nextSeq() >>> 0);
    packet[4] = kind;
    packet[5] = layer;
    view.setUint16(6, frameId & 0xffff);
    packet[8] = k;
    packet[9] = count;
    packet[10] = flags;
    packet.set(part, PACKET_HEADER + VIDEO_HEADER);
    packets.push(packet);
  }
  return packets;
}

/** Collects the chunks of video frames per origin, kind and layer; a new frame id abandons the partial one. */
export class Reassembler {
  /** @type {Map<string, {id: number, count: number, flags: number, parts: (Uint8Array | undefined)[], have: number}>} */
  partial = new Map();

  /**
   * @param {string} key origin, kind and layer
   * @param {Uint8Array} payload the video payload (after the 14-byte delivery header)
   * @returns {{unit: Uint8Array, key: boolean} | null} a whole access unit when this chunk completed one
   */
  add(key, payload) {
    if (payload.length <= VIDEO_HEADER) return null;
    const id = (payload[0] << 8) | payload[1];
    const [index, count, flags] = [payload[2], payload[3], payload[4]];
    let frame = this.partial.get(key);
    if (!frame || frame.id !== id) {
      if (count === 0) return null;
      // One unit in the making per sender, kind and layer; past the bound the oldest sender's goes.
      this.partial.delete(key);
      if (this.partial.size >= PARTIAL_MAX) this.partial.delete(this.partial.keys().next().value ?? '');
      frame = { id, count, flags, parts: new Array(count), have: 0 };
      this.partial.set(key, frame);
    }
    if (index >= frame.count || frame.parts[index]) return null;
    frame.parts[index] = payload.slice(VIDEO_HEADER);
    frame.have += 1;
    if (frame.have < frame.count) return null;
    this.partial.delete(key);
    const size = frame.parts.reduce((sum, part) => sum + (part?.length ?? 0), 0);
    const unit = new Uint8Array(size);
    let at = 0;
    for (const part of frame.parts) {
      unit.set(/** @type {Uint8Array} */ (part), at);
      at += /** @type {Uint8Array} */ (part).length;
    }
    return { unit, key: (frame.flags & FLAG_KEY) !== 0 };
  }
}

/** Groups frames into one-second segments of up to four layers and sends each layer in swarm chunks. */
export class Segmenter {
  /** @param {(chunk: Uint8Array) => void} send @param {() => number} clock milliseconds */
  constructor(send, clock) {
    this.send = send;
    this.clock = clock;
    this.sequence = 0;
    this.started = clock();
    /** @type {number[][]} */
    this.layers = [[], [], [], []];
  }

  /** @param {'audio' | 'video'} kind @param {number} simulcastLayer @param {Uint8Array} data @param {boolean} key */
  frame(kind, simulcastLayer, data, key) {
    if (this.clock() - this.started >= SEGMENT_MS) this.flush();
    const layer = kind === 'audio' ? 0 : Math.min(3, Math.max(1, simulcastLayer + 1));
    const type = kind === 'audio' ? 0 : key ? 2 : 1;
    const head = [
      (data.length >>> 24) & 0xff,
      (data.length >>> 16) & 0xff,
      (data.length >>> 8) & 0xff,
      data.length & 0xff,
      type,
    ];
    const target = this.layers[layer];
    for (const byte of head) target.push(byte);
    for (const byte of data) target.push(byte);
  }

  flush() {
    for (let layer = 0; layer < 4; layer++) {
      const bytes = this.layers[layer];
      if (!bytes.length) continue;
      for (let at = 0; at < bytes.length; at += SWARM_CHUNK) {
        const part = bytes.slice(at, at + SWARM_CHUNK);
        const chunk = new Uint8Array(6 + part.length);
        new DataView(chunk.buffer).setUint32(0, this.sequence >>> 0);
        chunk[4] = layer;
        chunk[5] = at + SWARM_CHUNK >= bytes.length ? 1 : 0;
        chunk.set(part, 6);
        this.send(chunk);
      }
    }
    this.layers = [[], [], [], []];
    this.sequence += 1;
    this.started = this.clock();
  }
}

/** The frames of one layer's data; a frame whose length runs past the end stops the walk. @param {Uint8Array} data */
export function swarmFrames(data) {
  const frames = [];
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  for (let at = 0; at + 5 <= data.length;) {
    const length = view.getUint32(at);
    if (at + 5 + length > data.length) break;
    frames.push({ type: data[at + 4], data: data.subarray(at + 5, at + 5 + length) });
    at += 5 + length;
  }
  return frames;
}

/**
 * Plays a segment's frames at their own pace rather than all at once: audio frames of 1,024 samples at 48 kHz,
 * video at 24 a second, each from the time the segment arrived.
 * @param {{type: number, data: Uint8Array}[]} frames @param {number} startMs
 * @returns {{at: number, type: number, data: Uint8Array}[]}
 */
export function paceSegment(frames, startMs) {
  const audioMs = (1024 * 1000) / 48_000;
  const videoMs = 1000 / 24;
  let audio = 0;
  let video = 0;
  return frames.map((frame) => ({
    ...frame,
    at: startMs + (frame.type === 0 ? audio++ * audioMs : video++ * videoMs),
  }));
}
