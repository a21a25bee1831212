// Writing a meeting recording: its file name, its container and the ordered chain of appends to the file.

/** The notice shown when a recording stops because its file cannot be written. */
export const RECORD_LOST = 'uxerr.recordLost';

export const RECORDING_TYPES = ['video/mp4;codecs=avc1', 'video/mp4', 'video/webm;codecs=vp8,opus', 'video/webm'];

/**
 * @param {(type: string) => boolean} supported
 * @returns {string} the first supported type, or "" to let the recorder choose
 */
export function pickContainer(supported) {
  return RECORDING_TYPES.find((type) => supported(type)) ?? '';
}

/**
 * @param {Date} when
 * @param {string} type the chosen container type
 * @returns {string}
 */
export function recordingName(when, type) {
  const stamp = when.toISOString().slice(0, 16).replace('T', ' ').replace(':', '.');
  return `Tavrin meeting ${stamp}.${type.includes('mp4') ? 'mp4' : 'webm'}`;
}

/**
 * Appends chunks strictly in order. A recording with a hole in it is worth nothing, so the first failed
 * append ends the chain: later chunks are not written and `onFail` is told once.
 * @param {(chunk: Uint8Array) => Promise<unknown>} append writes one chunk to the file
 * @param {(error: unknown) => void} onFail stops the recorder and tells the user
 */
export function createAppendChain(append, onFail) {
  /** @type {Promise<void>} */
  let tail = Promise.resolve();
  /** @type {unknown} */
  let failure = null;
  let failed = false;

  return {
    /**
     * @param {() => Promise<Uint8Array>} read the chunk's bytes
     * @returns {Promise<void>}
     */
    push(read) {
      tail = tail.then(async () => {
        if (failed) return;
        try {
          const chunk = await read();
          if (chunk.byteLength > 0) await append(chunk);
        } catch (error) {
          failed = true;
          failure = error;
          onFail(error);
        }
      });
      return tail;
    },

    /** @returns {Promise<void>} settles once every queued chunk is written or dropped */
    drain() {
      return tail;
    },

    /** @returns {{failed: boolean, error: unknown}} */
    get status() {
      return { failed, error: failure };
    },
  };
}
