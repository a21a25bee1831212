// The intercom's player: plays decoded blocks in order at the output's rate, whatever rate they were decoded at.

import { PcmRing, createResampler } from '../shared/call/intercom.js';

/** @type {any} the worklet scope, which the page's type library does not describe */
const scope = globalThis;

class PcmPlayer extends scope.AudioWorkletProcessor {
  constructor() {
    super();
    this.ring = new PcmRing();
    /** @type {Map<number, ReturnType<typeof createResampler>>} */
    this.resamplers = new Map();
    /** @param {MessageEvent<{samples: Float32Array, rate: number}>} event */
    this.port.onmessage = ({ data }) => {
      const rate = Number(data.rate) || scope.sampleRate;
      let resampler = this.resamplers.get(rate);
      if (!resampler) {
        resampler = createResampler(rate, scope.sampleRate);
        this.resamplers.set(rate, resampler);
      }
      this.ring.write(resampler.push(data.samples));
    };
  }

  /**
   * @param {Float32Array[][]} _inputs
   * @param {Float32Array[][]} outputs
   * @returns {boolean}
   */
  process(_inputs, outputs) {
    const [first, ...others] = outputs[0];
    if (first) {
      this.ring.fill(first);
      for (const channel of others) channel.set(first);
    }
    return true;
  }
}

scope.registerProcessor('tavrin-pcm', PcmPlayer);
