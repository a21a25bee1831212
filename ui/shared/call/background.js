// Camera background effects: the person stays, the background is blurred or replaced, all with 2D canvas work.

/**
 * @typedef {{width: number, height: number, data: Float32Array | number[]}} Mask one confidence per pixel, row by row
 * @typedef {{kind: 'none'} | {kind: 'blur', strength: number} | {kind: 'image', image: CanvasImageSource & {width: number, height: number}}} Mode
 * @typedef {'drawn' | 'waiting' | 'unavailable'} Outcome
 */

/** The notice shown when the segmentation model cannot run here. */
export const BG_UNAVAILABLE = 'call.bgUnavailable';

/**
 * Writes a smooth step of the mask into the alpha bytes, so hair and edges fade instead of cutting.
 * @param {Mask} mask
 * @param {Uint8ClampedArray} rgba
 * @param {number} [lo]
 * @param {number} [hi]
 */
export function maskToAlpha(mask, rgba, lo = 0.25, hi = 0.75) {
  const count = mask.width * mask.height;
  for (let i = 0; i < count; i += 1) {
    const t = Math.min(1, Math.max(0, (mask.data[i] - lo) / (hi - lo)));
    rgba[i * 4 + 3] = 255 * t * t * (3 - 2 * t);
  }
}

/**
 * @typedef {object} EffectDeps
 * @property {(width: number, height: number) => any} make a new canvas
 * @property {() => number} now milliseconds
 * @property {(frame: CanvasImageSource, time: number) => Mask | null | undefined} segment throws when the model cannot run
 * @property {number} [segIntervalMs]
 */

/**
 * @param {EffectDeps} deps
 */
export function createBackgroundEffect({ make, now, segment, segIntervalMs = 66 }) {
  /** @type {Mode} */
  let mode = { kind: 'none' };
  /** @type {Mask | null} */
  let mask = null;
  let maskAt = 0;
  let unavailable = false;
  /** @type {any} */
  let maskCanvas = null;
  /** @type {any} */
  let maskPixels = null;
  const person = make(1, 1);
  const small = make(16, 9);
  const stats = { frames: 0, segMs: 0, drawMs: 0, segRuns: 0 };

  /**
   * @param {CanvasImageSource} frame
   * @returns {Mask | null}
   */
  function currentMask(frame) {
    const t = now();
    if (mask && t - maskAt < segIntervalMs) return mask;
    try {
      const next = segment(frame, t);
      stats.segRuns += 1;
      stats.segMs += now() - t;
      maskAt = t;
      if (next) mask = next;
    } catch {
      unavailable = true;
    }
    return mask;
  }

  /** @param {Mask} m */
  function maskImage(m) {
    if (!maskCanvas || maskCanvas.width !== m.width || maskCanvas.height !== m.height) {
      maskCanvas = make(m.width, m.height);
      maskPixels = maskCanvas.getContext('2d').createImageData(m.width, m.height);
    }
    maskToAlpha(m, maskPixels.data);
    maskCanvas.getContext('2d').putImageData(maskPixels, 0, 0);
    return maskCanvas;
  }

  return {
    /** @param {Mode} next */
    setMode(next) {
      mode = next;
    },
    mode: () => mode,
    /** @returns {boolean} whether the segmentation model failed, so the effect cannot work here */
    unavailable: () => unavailable,

    /**
     * Composes one frame. With an effect chosen and no mask yet (or no model at all), nothing is drawn:
     * the camera's own picture must not go out in place of the one the user asked for.
     * @param {CanvasImageSource} frame
     * @param {number} w
     * @param {number} h
     * @param {CanvasRenderingContext2D} out
     * @returns {Outcome}
     */
    process(frame, w, h, out) {
      stats.frames += 1;
      if (mode.kind === 'none') {
        out.drawImage(frame, 0, 0, w, h);
        return 'drawn';
      }
      const m = unavailable ? null : currentMask(frame);
      if (!m) return unavailable ? 'unavailable' : 'waiting';
      const started = now();
      if (person.width !== w || person.height !== h) {
        person.width = w;
        person.height = h;
      }
      const pctx = person.getContext('2d');
      pctx.globalCompositeOperation = 'copy';
      pctx.drawImage(frame, 0, 0, w, h);
      pctx.globalCompositeOperation = 'destination-in';
      pctx.drawImage(maskImage(m), 0, 0, w, h);
      pctx.globalCompositeOperation = 'source-over';

      if (mode.kind === 'blur') {
        const f = Math.min(24, Math.max(4, mode.strength));
        small.width = Math.max(16, Math.round(w / f));
        small.height = Math.max(9, Math.round(h / f));
        small.getContext('2d').drawImage(frame, 0, 0, small.width, small.height);
        out.imageSmoothingEnabled = true;
        out.imageSmoothingQuality = 'high';
        out.drawImage(small, 0, 0, w, h);
      } else {
        const image = mode.image;
        const scale = Math.max(w / image.width, h / image.height);
        const iw = image.width * scale;
        const ih = image.height * scale;
        out.drawImage(image, (w - iw) / 2, (h - ih) / 2, iw, ih);
      }
      out.drawImage(person, 0, 0, w, h);
      stats.drawMs += now() - started;
      return 'drawn';
    },

    stats: () => ({
      frames: stats.frames,
      segRuns: stats.segRuns,
      segMsAvg: stats.segMs / Math.max(1, stats.segRuns),
      drawMsAvg: stats.drawMs / Math.max(1, stats.frames),
    }),
    resetStats() {
      Object.assign(stats, { frames: 0, segMs: 0, drawMs: 0, segRuns: 0 });
    },
  };
}
