// Mono 16-bit PCM WAV files, for the page's sounds and for the tones that tests play into a fake microphone.

/** @param {ArrayLike<number>} samples from -1 to 1 @param {number} rate samples a second */
export function wav(samples, rate) {
  const data = Buffer.alloc(samples.length * 2);
  for (let at = 0; at < samples.length; at += 1) {
    data.writeInt16LE(Math.round(Math.max(-1, Math.min(1, samples[at])) * 32_000), at * 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}
