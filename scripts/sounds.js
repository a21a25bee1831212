// Synthesises the page's short sounds: node scripts/sounds.js writes them into ui/sounds.
// Mono 16-bit PCM at 22,050 Hz; each tone has a soft attack and an exponential fade, so that nothing clicks.
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import { wav } from './wav.js';

const RATE = 22_050;

/**
 * Tones laid over each other: each starts at `at` seconds and fades with its own time constant.
 * @param {number} seconds @param {{hz: number, at: number, fade: number, gain: number}[]} tones
 */
function render(seconds, tones) {
  const samples = new Float32Array(Math.round(seconds * RATE));
  for (const { hz, at, fade, gain } of tones) {
    for (let i = Math.round(at * RATE); i < samples.length; i += 1) {
      const t = i / RATE - at;
      const attack = Math.min(1, t / 0.004);
      const tail = Math.min(1, (seconds - i / RATE) / 0.01);
      samples[i] += gain * attack * tail * Math.exp(-t / fade) * Math.sin(2 * Math.PI * hz * t);
    }
  }
  return samples;
}

/**
 * Tones that each rise to their gain within `rise` seconds and fall back to silence `fall` seconds later.
 * @param {number} seconds @param {{hz: number, at: number, rise: number, fall: number, gain: number}[]} tones
 */
function swell(seconds, tones) {
  const samples = new Float32Array(Math.round(seconds * RATE));
  for (const { hz, at, rise, fall, gain } of tones) {
    const end = Math.min(samples.length, Math.round((at + rise + fall) * RATE));
    for (let i = Math.round(at * RATE); i < end; i += 1) {
      const t = i / RATE - at;
      const level = t < rise ? t / rise : Math.max(0, 1 - (t - rise) / fall);
      samples[i] += gain * level * Math.sin(2 * Math.PI * hz * t);
    }
  }
  return samples;
}

const sounds = {
  'vn-chime': render(0.43, [
    { hz: 840, at: 0, fade: 0.09, gain: 0.45 },
    { hz: 1175, at: 0.11, fade: 0.12, gain: 0.4 },
  ]),
  'vn-sent': render(0.21, [
    { hz: 670, at: 0, fade: 0.04, gain: 0.4 },
    { hz: 990, at: 0.07, fade: 0.05, gain: 0.4 },
  ]),
  'vn-rec': render(0.09, [{ hz: 870, at: 0, fade: 0.03, gain: 0.45 }]),
  // A meeting invite that rings: three tones half a second apart.
  'meet-ring': swell(
    1.45,
    [880, 660, 880].map((hz, i) => ({ hz, at: i * 0.5, rise: 0.05, fall: 0.4, gain: 0.15 })),
  ),
};

const folder = fileURLToPath(new URL('../ui/sounds/', import.meta.url));
for (const [name, samples] of Object.entries(sounds)) writeFileSync(`${folder}${name}.wav`, wav(samples, RATE));
