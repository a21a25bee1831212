// An AudioEncoder for AAC-LC that encodes in the program, for web views that decode AAC but cannot encode it. It has
// the shape of the web view's own encoder, so the tap uses either the same way.

export const AAC = 'mp4a.40.2';
/** The sound's sample rate, from capture to playing. */
export const AAC_RATE = 48_000;
const FRAME = 1024;
/** What a decoder is told of the stream: AAC-LC, 48 kHz, mono. */
export const AAC_CONFIG = Uint8Array.of(0x11, 0x88);

/** The records of a batch answer: a big-endian u16 length, then that many bytes. @param {ArrayBuffer | null} body */
function framesOf(body) {
  const bytes = new Uint8Array(body ?? new ArrayBuffer(0));
  const frames = [];
  for (let at = 0; at + 2 <= bytes.length;) {
    const end = at + 2 + ((bytes[at] << 8) | bytes[at + 1]);
    if (end > bytes.length) break;
    frames.push(bytes.slice(at + 2, end));
    at = end;
  }
  return frames;
}

/** @param {any} config */
const fits = (config) =>
  config?.codec === AAC && config.sampleRate === AAC_RATE && (config.numberOfChannels ?? 1) === 1;

export class ShellAacEncoder {
  /** @param {any} config */
  static async isConfigSupported(config) {
    return { supported: fits(config), config };
  }

  /**
   * @param {{output: (chunk: any, meta?: any) => void, error: (error: Error) => void}} init
   * @param {(command: string, args?: object | Uint8Array, options?: object) => Promise<any>} invoke
   */
  constructor(init, invoke) {
    this.init = init;
    this.invoke = invoke;
    /** @type {'unconfigured' | 'configured' | 'closed'} */
    this.state = 'unconfigured';
    this.encodeQueueSize = 0;
    /** Every call to the program waits for the one before, so frames come out in order. */
    /** @type {Promise<any>} */
    this.chain = Promise.resolve();
    /** @type {Promise<number | null> | null} */
    this.session = null;
    this.described = false;
    /** @type {number | null} */
    this.firstTimestamp = null;
    this.framesOut = 0;
  }

  /** @param {any} config */
  configure(config) {
    if (this.state === 'closed') throw new DOMException('closed', 'InvalidStateError');
    if (!fits(config)) throw new DOMException(`unsupported: ${config?.codec}`, 'NotSupportedError');
    this.state = 'configured';
  }

  /** @returns {Promise<number | null>} */
  open() {
    this.session ??= this.invoke('aac_open').catch((/** @type {any} */ failure) => {
      this.fail(failure);
      return null;
    });
    return this.session;
  }

  /** @param {any} failure */
  fail(failure) {
    if (this.state === 'closed') return;
    this.state = 'closed';
    this.init.error(failure instanceof Error ? failure : new Error(String(failure)));
  }

  /** @param {Uint8Array[]} frames */
  emit(frames) {
    for (const data of frames) {
      if (this.state === 'closed') return;
      const timestamp = (this.firstTimestamp ?? 0) + Math.round((this.framesOut++ * FRAME * 1e6) / AAC_RATE);
      const duration = Math.round((FRAME * 1e6) / AAC_RATE);
      const chunk =
        typeof EncodedAudioChunk === 'function'
          ? new EncodedAudioChunk({ type: 'key', timestamp, duration, data })
          : {
              type: 'key',
              timestamp,
              duration,
              byteLength: data.length,
              copyTo: (/** @type {Uint8Array} */ to) => to.set(data),
            };
      const meta = this.described
        ? undefined
        : { decoderConfig: { codec: AAC, sampleRate: AAC_RATE, numberOfChannels: 1, description: AAC_CONFIG } };
      this.described = true;
      this.init.output(chunk, meta);
    }
  }

  /** @param {any} data an AudioData of mono samples at 48 kHz */
  encode(data) {
    if (this.state !== 'configured') throw new DOMException('not configured', 'InvalidStateError');
    const samples = new Float32Array(data.numberOfFrames);
    data.copyTo(samples, { planeIndex: 0, format: 'f32-planar' });
    this.firstTimestamp ??= data.timestamp;
    this.encodeQueueSize += 1;
    this.chain = this.chain.then(async () => {
      const id = await this.open();
      this.encodeQueueSize -= 1;
      if (id === null || this.state !== 'configured') return;
      const body = new Uint8Array(samples.buffer);
      try {
        this.emit(framesOf(await this.invoke('aac_encode', body, { headers: { 'x-id': String(id) } })));
      } catch (failure) {
        this.fail(failure);
      }
    });
  }

  /** Hands out what the program still holds; the next block starts a fresh stream. */
  flush() {
    const done = this.chain.then(async () => {
      const id = this.session && (await this.session);
      this.session = null;
      if (id === null || id === undefined) return;
      this.emit(framesOf(await this.invoke('aac_close', { id }).catch(() => null)));
    });
    this.chain = done;
    return done;
  }

  close() {
    if (this.state === 'closed') return;
    this.state = 'closed';
    const session = this.session;
    this.session = null;
    this.chain = this.chain.then(async () => {
      const id = session && (await session);
      if (id !== null && id !== undefined) await this.invoke('aac_close', { id }).catch(() => {});
    });
  }
}
