// The intercom's rules: its packets, the floor, the playout ring and the order in which the audio starts.

export const RATE = 16000;
export const FRAME = 320;
export const RING_SAMPLES = 24000;
const RX_HEADER = 20;

/**
 * @param {number} ms
 * @param {Uint8Array} opus
 * @returns {Uint8Array} the send time (8 bytes, big-endian) followed by the frame
 */
export function txPacket(ms, opus) {
  const out = new Uint8Array(8 + opus.length);
  new DataView(out.buffer).setBigUint64(0, BigInt(Math.max(0, Math.trunc(ms))));
  out.set(opus, 8);
  return out;
}

/**
 * @param {Uint8Array} bytes talker (8), sequence (4), time (8), then the frame
 * @returns {{talker: string, seq: number, ts: number, opus: Uint8Array} | null}
 */
export function rxPacket(bytes) {
  if (bytes.length <= RX_HEADER) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const talker = Array.from(bytes.subarray(0, 8), (b) => b.toString(16).padStart(2, '0')).join('');
  return {
    talker,
    seq: view.getUint32(8),
    ts: Number(view.getBigUint64(12)),
    opus: bytes.slice(RX_HEADER),
  };
}

/**
 * @typedef {object} Floor
 * @property {string | null} holder
 * @property {boolean} talking
 * @property {string | null} [note]
 */

/**
 * @param {Floor} state
 * @param {{type?: string, state?: string, holder?: string | null, mine?: boolean, reason?: string}} event
 * @param {string} me
 * @returns {Floor}
 */
export function floorReduce(state, event, me) {
  if (event.type !== 'ptt.floor') return state;
  switch (event.state) {
    case 'taken': {
      const holder = event.holder ?? null;
      return { ...state, holder, talking: Boolean(event.mine) || (state.talking && holder === me) };
    }
    case 'free':
      return { ...state, holder: null, talking: false };
    case 'preempted':
      return {
        ...state,
        holder: event.holder ?? null,
        talking: false,
        note: event.reason === 'turn_limit' ? 'ic.turnLimit' : 'ic.preempted',
      };
    default:
      return state;
  }
}

/**
 * @param {Floor} state
 * @param {string} me
 * @returns {[string, boolean]} the status text's key, and whether someone else holds the floor
 */
export function statusOf(state, me) {
  if (state.talking) return ['ic.talking', false];
  if (state.holder && state.holder !== me) return ['ic.busy', true];
  return ['ic.free', false];
}

/**
 * Converts decoded blocks to the output's rate. Decoders may deliver another rate than was asked for, and
 * playing their samples as if they were at the output's rate would shift the pitch.
 * @param {number} from the decoded audio's own sample rate
 * @param {number} to the output's sample rate
 */
export function createResampler(from, to) {
  const step = from / to;
  let position = 0;
  let previous = 0;
  return {
    /**
     * @param {Float32Array} input
     * @returns {Float32Array}
     */
    push(input) {
      if (from === to) return input;
      /** @type {number[]} */
      const out = [];
      // position counts in input samples, from the previous block's last sample (index -1).
      while (position < input.length - 1 + 1e-9) {
        const at = Math.floor(position);
        const frac = position - at;
        const a = at < 0 ? previous : input[at];
        const b = input[Math.min(at + 1, input.length - 1)];
        out.push(a + (b - a) * frac);
        position += step;
      }
      position -= input.length;
      if (input.length > 0) previous = input[input.length - 1];
      return Float32Array.from(out);
    },
  };
}

/** The playout ring: when more than it holds is queued, the oldest samples go. */
export class PcmRing {
  /** @param {number} size */
  constructor(size = RING_SAMPLES) {
    this.buffer = new Float32Array(size);
    this.read = 0;
    this.count = 0;
  }

  /** @param {Float32Array} samples */
  write(samples) {
    const size = this.buffer.length;
    for (const sample of samples) {
      this.buffer[(this.read + this.count) % size] = sample;
      if (this.count === size) this.read = (this.read + 1) % size;
      else this.count += 1;
    }
  }

  /**
   * Fills the block from the ring, and with silence once the ring is empty.
   * @param {Float32Array} out
   */
  fill(out) {
    const size = this.buffer.length;
    for (let i = 0; i < out.length; i += 1) {
      if (this.count === 0) {
        out.fill(0, i);
        return;
      }
      out[i] = this.buffer[this.read];
      this.read = (this.read + 1) % size;
      this.count -= 1;
    }
  }
}

/**
 * @typedef {object} AudioSteps
 * @property {() => boolean} hasDecoder
 * @property {() => boolean} hasEncoder
 * @property {() => Promise<void>} startPlayback the output, the player and the decoder
 * @property {() => Promise<void>} startCapture the microphone and the encoder
 */

/**
 * Starts the intercom's audio. Listening needs neither a microphone nor an encoder, so playback is built
 * first and a capture failure leaves it running.
 * @param {AudioSteps} steps
 * @returns {Promise<{listen: boolean, talk: boolean, note: string | null}>}
 */
export async function startAudio(steps) {
  if (!steps.hasDecoder()) return { listen: false, talk: false, note: 'ic.noCodec' };
  try {
    await steps.startPlayback();
  } catch {
    return { listen: false, talk: false, note: 'ic.noCodec' };
  }
  if (!steps.hasEncoder()) return { listen: true, talk: false, note: 'ic.noCodec' };
  try {
    await steps.startCapture();
  } catch {
    return { listen: true, talk: false, note: 'ic.mic' };
  }
  return { listen: true, talk: true, note: null };
}
