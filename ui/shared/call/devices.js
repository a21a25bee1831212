// Opening the microphone and camera for a call or a meeting. A missing or refused device never fails a call:
// that side simply receives only.

/** @typedef {(constraints: MediaStreamConstraints) => Promise<MediaStream>} Capture */
/** @typedef {{stream: MediaStream, mic: boolean, cam: boolean, micDenied: boolean, camDenied: boolean}} Devices */

const AUDIO = { echoCancellation: true, noiseSuppression: true, autoGainControl: true };

/** @param {unknown} error */
const isDenial = (error) =>
  /NotAllowed|Permission|denied|Security/i.test(
    `${/** @type {Error} */ (error)?.name} ${/** @type {Error} */ (error)?.message}`,
  );

/**
 * @param {Capture} capture
 * @param {MediaTrackConstraints | false} video
 * @returns {Promise<Devices>}
 */
export async function openDevices(capture, video) {
  const wantsVideo = video !== false;
  try {
    const stream = await capture({ audio: AUDIO, video });
    return {
      stream,
      mic: stream.getAudioTracks().length > 0,
      cam: wantsVideo && stream.getVideoTracks().length > 0,
      micDenied: false,
      camDenied: false,
    };
  } catch (first) {
    const stream = new MediaStream();
    let micDenied = false;
    let camDenied = false;
    try {
      for (const track of (await capture({ audio: AUDIO })).getTracks()) stream.addTrack(track);
    } catch (error) {
      micDenied = isDenial(error);
    }
    if (wantsVideo) {
      try {
        for (const track of (await capture({ video })).getTracks()) stream.addTrack(track);
      } catch (error) {
        camDenied = isDenial(error);
      }
    }
    const mic = stream.getAudioTracks().length > 0;
    if (!wantsVideo && !mic) micDenied = isDenial(first);
    return { stream, mic, cam: wantsVideo && stream.getVideoTracks().length > 0, micDenied, camDenied };
  }
}

/** A camera's track for a call already running, or undefined when none can be had. @param {Capture} capture @param {MediaTrackConstraints} video */
export async function cameraTrack(capture, video) {
  try {
    return (await capture({ video })).getVideoTracks()[0];
  } catch {
    return undefined;
  }
}

/**
 * @param {{mic: boolean, cam: boolean, micDenied: boolean, camDenied: boolean}} result
 * @param {boolean} videoWanted
 * @returns {string | null} the language key of the notice to show
 */
export function deviceNotice(result, videoWanted) {
  if (!result.mic) return result.micDenied ? 'call.micDenied' : 'call.noMic';
  if (videoWanted && !result.cam) return result.camDenied ? 'call.camDenied' : 'call.noCam';
  return null;
}
