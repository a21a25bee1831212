// Sound levels in a meeting: one analyser for each person's sound, sampled into the active speaker.

import { pickSpeaker } from '../shared/call/stage.js';

/**
 * @typedef {object} LevelsHost what the levels need of the meeting controller
 * @property {() => any} state
 * @property {(change: object) => void} set
 * @property {() => string} me
 * @property {() => AudioContext} audio the meeting's audio context, made when missing
 */

/** @param {LevelsHost} host */
export function createLevels(host) {
  /** @type {{id: string | null, since: number} | null} */
  let speakerHold = null;
  /** @type {Map<string, {analyser: AnalyserNode, level: number}>} */
  const meters = new Map();

  /** @param {string} id @param {MediaStream} stream */
  function meter(id, stream) {
    try {
      const audio = host.audio();
      const analyser = audio.createAnalyser();
      analyser.fftSize = 256;
      audio.createMediaStreamSource(stream).connect(analyser);
      meters.set(id, { analyser, level: 0 });
    } catch {
      // Without audio processing there is no active speaker; the meeting goes on.
    }
  }

  function sample() {
    const state = host.state();
    /** @type {Record<string, number>} */
    const levels = {};
    const samples = new Float32Array(256);
    for (const [id, entry] of meters) {
      entry.analyser.getFloatTimeDomainData(samples);
      const mean = samples.reduce((sum, x) => sum + x, 0) / samples.length;
      const rms = Math.sqrt(samples.reduce((sum, x) => sum + (x - mean) ** 2, 0) / samples.length);
      entry.level = 0.6 * entry.level + 0.4 * (id === host.me() && state.muted ? 0 : rms);
      levels[id] = entry.level;
    }
    speakerHold = pickSpeaker(speakerHold, levels, Date.now());
    if (speakerHold.id !== state.speaker) host.set({ speaker: speakerHold.id });
  }

  return { meter, sample, drop: (/** @type {string} */ id) => meters.delete(id), clear: () => meters.clear() };
}
