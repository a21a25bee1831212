// Recording a voice note from the microphone, with pause, a level meter and the note's waveform.

import { waveOf } from '../shared/voice.js';

const TYPES = ['audio/mp4', 'audio/webm;codecs=opus', 'audio/webm'];
const BITS_PER_SECOND = 32_000;
const CHUNK_MS = 250;
const METER_MS = 100;

/**
 * @typedef {object} Recording
 * @property {() => number} elapsed milliseconds recorded, pauses left out
 * @property {() => boolean} paused
 * @property {() => void} pause
 * @property {() => void} resume
 * @property {() => void} stop
 * @property {() => void} cancel
 * @property {Promise<{bytes: Uint8Array, mime: string, secs: number, ms: number, wave: string} | null>} done null once cancelled
 * @property {number} startedAt
 */

/** Starts recording; rejects when the microphone cannot be opened. @returns {Promise<Recording>} */
export async function recordVoice() {
  // Made while the press that started the recording still counts as a gesture: later, the page may not start it.
  const audio = new AudioContext();
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: { echoCancellation: true, noiseSuppression: true } });
  } catch (error) {
    audio.close().catch(() => {});
    throw error;
  }
  await audio.resume().catch(() => {});
  const type = TYPES.find((candidate) => MediaRecorder.isTypeSupported(candidate));
  const recorder = new MediaRecorder(stream, type ? { mimeType: type, audioBitsPerSecond: BITS_PER_SECOND } : {});
  const analyser = Object.assign(audio.createAnalyser(), { fftSize: 256 });
  audio.createMediaStreamSource(stream).connect(analyser);
  const samples = new Uint8Array(analyser.fftSize);

  /** @type {Blob[]} */
  const chunks = [];
  /** @type {number[]} */
  const levels = [];
  const startedAt = Date.now();
  let pausedTotal = 0;
  /** @type {number | null} */
  let pausedAt = null;
  let cancelled = false;
  /** @type {number | null} */
  let final = null;

  const meter = setInterval(() => {
    if (pausedAt !== null) return;
    analyser.getByteTimeDomainData(samples);
    levels.push(samples.reduce((loudest, sample) => Math.max(loudest, Math.abs(sample - 128)), 0));
  }, METER_MS);
  const release = () => {
    clearInterval(meter);
    stream.getTracks().forEach((track) => track.stop());
    audio.close().catch(() => {});
  };
  const elapsed = () => Date.now() - startedAt - pausedTotal - (pausedAt === null ? 0 : Date.now() - pausedAt);

  recorder.ondataavailable = (event) => event.data.size > 0 && chunks.push(event.data);
  const done = new Promise((resolve) => {
    recorder.onstop = async () => {
      const ms = final ?? elapsed();
      const secs = Math.round(ms / 1000);
      release();
      if (cancelled) return resolve(null);
      const mime = (recorder.mimeType || 'audio/mp4').split(';')[0];
      const blob = new Blob(chunks, { type: mime });
      resolve({ bytes: new Uint8Array(await blob.arrayBuffer()), mime, secs, ms, wave: waveOf(levels) });
    };
  });
  recorder.start(CHUNK_MS);

  return {
    elapsed,
    paused: () => pausedAt !== null,
    pause() {
      if (pausedAt !== null || recorder.state !== 'recording') return;
      recorder.pause();
      pausedAt = Date.now();
    },
    resume() {
      if (pausedAt === null) return;
      pausedTotal += Date.now() - pausedAt;
      pausedAt = null;
      recorder.resume();
    },
    stop() {
      final ??= elapsed();
      if (recorder.state !== 'inactive') recorder.stop();
    },
    cancel() {
      cancelled = true;
      if (recorder.state !== 'inactive') recorder.stop();
      else release();
    },
    done: /** @type {Recording['done']} */ (done),
    startedAt,
  };
}
