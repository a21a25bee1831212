// What a viewer's page decides about the pictures and the sound it receives: which simulcast layer a sender's
// decoder shows, when sound is played, and which of a sender's pictures is on screen.

/** How long the shown layer may be missing before a lower one takes over, at its next key frame. */
export const STEP_DOWN_MS = 1000;
/** Sound waits this long before it plays, to ride out uneven arrival. */
export const JITTER_S = 0.08;
/** Sound scheduled further ahead than this has drifted: it starts again from the jitter buffer. */
export const MAX_AHEAD_S = 0.5;

/**
 * What to do with one received video frame, given the layer that the origin's decoder shows (null for none yet) and
 * when that layer was last seen. The highest layer wins; a switch needs a key frame, since the new decoder starts
 * from nothing; a lower layer takes over only once the shown one has been missing for a while (its sender stopped
 * sending it, or a forwarder stopped passing it on), so that the picture does not freeze.
 * @param {{layer: number, seenAt: number} | null} shown
 * @param {number} layer @param {boolean} key @param {number} now milliseconds
 * @returns {'decode' | 'switch' | 'ignore'}
 */
export function layerVerdict(shown, layer, key, now) {
  if (shown && layer === shown.layer) return 'decode';
  if (!key) return 'ignore';
  if (!shown || layer > shown.layer) return 'switch';
  return now - shown.seenAt >= STEP_DOWN_MS ? 'switch' : 'ignore';
}

/**
 * When a decoded block of sound plays: right after the one before it, unless that time has passed or lies too far
 * ahead, and then after the jitter buffer from now.
 * @param {number} next the origin's next start time (seconds of the audio clock), 0 for none yet
 * @param {number} now @param {number} duration of the block
 * @returns {{at: number, next: number}}
 */
export function audioSlot(next, now, duration) {
  const at = next < now || next > now + MAX_AHEAD_S ? now + JITTER_S : next;
  return { at, next: at + duration };
}

/**
 * Of one sender's pictures (camera under its origin, screen under the origin plus ":s"), the one that was drawn last:
 * a sender who changes to the screen stops drawing the camera, and the other way round.
 * @param {string} origin @param {Map<string, number>} drawnAt canvas key -> time of its last picture
 * @returns {string | null} the key of the canvas to show
 */
export function shownPicture(origin, drawnAt) {
  const camera = drawnAt.get(origin);
  const screen = drawnAt.get(`${origin}:s`);
  if (camera === undefined && screen === undefined) return null;
  return (screen ?? -Infinity) > (camera ?? -Infinity) ? `${origin}:s` : origin;
}

/**
 * A packet that the meeting-media port delivered: an 8-byte origin, the sequence number, the kind, the layer and the
 * payload. Null for one too short to hold that header.
 * @param {Uint8Array} packet
 */
export function parseDelivered(packet) {
  if (packet.length < 14) return null;
  let origin = '';
  for (let i = 0; i < 8; i++) origin += packet[i].toString(16).padStart(2, '0');
  return { origin, kind: packet[12], layer: packet[13], payload: packet.subarray(14) };
}

/**
 * The packet the tap writes for one coded sound frame: sequence number, kind 0, layer 0, the frame.
 * @param {number} seq @param {Uint8Array} frame
 */
export function audioPacket(seq, frame) {
  const packet = new Uint8Array(6 + frame.length);
  new DataView(packet.buffer).setUint32(0, seq >>> 0);
  packet.set(frame, 6);
  return packet;
}
