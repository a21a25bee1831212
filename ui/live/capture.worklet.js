// The livestream's microphone capture: posts blocks of exactly 1,024 mono samples, one AAC frame each.

/** @type {any} the worklet scope, which the page's type library does not describe */
const scope = globalThis;
const BLOCK = 1024;

class Capture extends scope.AudioWorkletProcessor {
  constructor() {
    super();
    this.block = new Float32Array(BLOCK);
    this.fill = 0;
  }

  /** @param {Float32Array[][]} inputs @returns {boolean} */
  process(inputs) {
    const samples = inputs[0]?.[0];
    if (!samples) return true;
    for (let at = 0; at < samples.length;) {
      const take = Math.min(BLOCK - this.fill, samples.length - at);
      this.block.set(samples.subarray(at, at + take), this.fill);
      this.fill += take;
      at += take;
      if (this.fill < BLOCK) continue;
      const full = this.block;
      this.port.postMessage(full, [full.buffer]);
      this.block = new Float32Array(BLOCK);
      this.fill = 0;
    }
    return true;
  }
}

scope.registerProcessor('tavrin-capture', Capture);
