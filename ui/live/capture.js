// Getting the host's pictures and sound. Every capture is asked for inside the user's click, before any wait, since
// the permission prompt and the screen picker are tied to that gesture; settling then waits for each with a time
// limit and walks down a ladder of fall-backs, so that going live never hangs and never ends in a dead end.

import { AAC_RATE } from './aac.js';

export const START_TIMEOUT_MS = 8000;

export const MIC = { echoCancellation: true, noiseSuppression: true, sampleRate: AAC_RATE, channelCount: 1 };
export const CAMERA = { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 24 } };
export const SCREEN = { video: { frameRate: { ideal: 24 } }, audio: false };

/** @typedef {Promise<MediaStream>} Pending */
/** @typedef {{mode: string, screen?: Pending, camera?: Pending, mic: Pending, camId?: string}} Capture */

/** @param {string} name @param {string} message */
const failure = (name, message = name) => Object.assign(new Error(message), { name });

/** Whether the web view can capture screens. @param {any} md */
export const screenSupported = (md) => typeof md?.getDisplayMedia === 'function';

/** @param {MediaStream | null | undefined} stream */
export const hasVideo = (stream) => Boolean(stream?.getVideoTracks().length);

/** Stops every track of the given streams. @param {(MediaStream | null | undefined)[]} streams */
export function stopAll(streams) {
  for (const stream of new Set(streams)) for (const track of stream?.getTracks() ?? []) track.stop();
}

/**
 * A promise, or a time-out failure after `ms`; what arrives later is handed to `late` (to be stopped).
 * @template T @param {Promise<T>} promise @param {number} ms @param {(value: T) => void} [late]
 * @returns {Promise<T>}
 */
export function withTimeout(promise, ms, late) {
  return new Promise((resolve, reject) => {
    let done = false;
    const timer = setTimeout(() => {
      done = true;
      reject(failure('TimeoutError', 'timed out'));
    }, ms);
    promise.then(
      (value) => {
        if (done) late?.(value);
        else {
          done = true;
          clearTimeout(timer);
          resolve(value);
        }
      },
      (error) => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

/** The reason key of a capture that failed. @param {any} error */
export function reasonOf(error) {
  const name = String(error?.name ?? '');
  const text = `${name} ${String(error?.message ?? error ?? '')}`;
  if (name === 'NoScreen') return 'noScreen';
  if (name === 'TimeoutError') return 'slow';
  if (/NotFound|Overconstrained|DevicesNotFound/.test(text)) return 'none';
  if (/NotReadable|TrackStart|Could not start/.test(text)) return 'busy';
  if (name === 'AbortError' || /cancel/i.test(text)) return 'cancelled';
  if (/NotAllowed|Permission|denied|gesture/i.test(text)) return 'denied';
  return 'other';
}

/** @param {any} md @param {object} constraints @returns {Pending} */
function ask(md, constraints) {
  try {
    return Promise.resolve(md.getUserMedia(constraints));
  } catch (error) {
    return Promise.reject(error);
  }
}

/** @param {string} [id] */
const cameraOf = (id) => ({ video: id ? { ...CAMERA, deviceId: { exact: id } } : CAMERA });

/**
 * Asks for what the mode needs, at once: call it inside the click. Never fails; each failure waits for `settle`.
 * @param {any} md the web view's media devices @param {string} mode "camera", "screen" or "both"
 * @param {{camId?: string, micId?: string}} [chosen]
 * @returns {Capture}
 */
export function request(md, mode, { camId, micId } = {}) {
  /** @type {Capture} */
  const pending = { mode, camId, mic: Promise.resolve(/** @type {any} */ (null)) };
  if (mode === 'screen' || mode === 'both') {
    if (!screenSupported(md)) pending.screen = Promise.reject(failure('NoScreen'));
    else {
      try {
        pending.screen = Promise.resolve(md.getDisplayMedia(SCREEN));
      } catch (error) {
        pending.screen = Promise.reject(error);
      }
    }
  }
  if (mode === 'camera' || mode === 'both') pending.camera = ask(md, cameraOf(camId));
  pending.mic = ask(md, { audio: micId ? { ...MIC, deviceId: { exact: micId } } : MIC });
  for (const one of [pending.screen, pending.camera, pending.mic]) one?.catch(() => {});
  return pending;
}

/**
 * @param {Pending | undefined} pending @param {number} ms
 * @returns {Promise<{stream: MediaStream | null, error: any}>}
 */
async function outcome(pending, ms) {
  if (!pending) return { stream: null, error: null };
  try {
    return { stream: await withTimeout(pending, ms, (late) => stopAll([late])), error: null };
  } catch (error) {
    return { stream: null, error };
  }
}

/**
 * Waits for the captures and picks what goes on air, down the ladder of fall-backs.
 * @param {Capture} pending
 * @param {{md?: any, ms?: number, fallbackCam?: boolean}} [options]
 * @returns {Promise<{main: MediaStream | null, pip: MediaStream | null, mic: MediaStream | null,
 *   source: string, notice: string | null, why: string | null}>}
 */
export async function settle(pending, { md, ms = START_TIMEOUT_MS, fallbackCam = true } = {}) {
  const [screen, camera, mic] = await Promise.all([
    outcome(pending.screen, ms),
    outcome(pending.camera, ms),
    outcome(pending.mic, ms),
  ]);
  /** @type {MediaStream | null} */
  let main = null;
  /** @type {MediaStream | null} */
  let pip = null;
  let source = 'none';
  /** @type {string | null} */
  let notice = null;
  /** @type {string | null} */
  let why = null;
  const spare = [];
  if (hasVideo(screen.stream)) {
    main = screen.stream;
    source = 'screen';
    if (hasVideo(camera.stream)) {
      pip = camera.stream;
      source = 'both';
    } else if (pending.mode === 'both') {
      notice = 'screenNoCam';
      why = camera.error ? reasonOf(camera.error) : null;
    }
  } else if (pending.screen) {
    spare.push(screen.stream);
    why = reasonOf(screen.error ?? failure('NoScreen'));
    let cam = camera.stream;
    if (!hasVideo(cam) && fallbackCam && pending.mode === 'screen' && typeof md?.getUserMedia === 'function') {
      cam = (await outcome(ask(md, cameraOf(pending.camId)), ms)).stream;
    }
    if (hasVideo(cam)) {
      main = cam;
      source = 'camera';
      notice = 'screenToCam';
    } else {
      spare.push(cam);
      notice = 'audioOnly';
    }
  } else if (pending.camera) {
    if (hasVideo(camera.stream)) {
      main = camera.stream;
      source = 'camera';
    } else {
      notice = 'audioOnly';
      why = reasonOf(camera.error);
    }
  }
  stopAll(spare);
  if (!main) source = mic.stream ? 'audio' : 'none';
  if (!mic.stream) {
    notice ??= 'noMic';
    why ??= mic.error ? reasonOf(mic.error) : null;
  }
  return { main, pip, mic: mic.stream, source, notice, why };
}
