// The live screen's small rules: pinned comments, the connection's quality and the clock on the stage.

/** Marks a chat line as the pinned comment; older apps just show the text after it. */
export const PIN_MARK = '\u2060pin\u2060';
export const TITLE_MAX = 80;
export const COMMENT_MAX = 300;
/** The reactions a viewer may send, and how many of one burst float. */
export const REACTIONS = ['👏', '❤️', '😂', '🔥', '🙏'];
export const FLOATS_MAX = 8;

/** @param {string} text */
export const pinText = (text) => PIN_MARK + text;

/** The pinned text of a line, "" to unpin, or null for an ordinary line. @param {string} text */
export const parsePin = (text) =>
  typeof text === 'string' && text.startsWith(PIN_MARK) ? text.slice(PIN_MARK.length) : null;

/** The roles of those on the stage, whom everyone sees and hears. */
export const ON_STAGE = ['cohost', 'panelist'];

/**
 * How long a viewer waits, after the host fell silent, for it or for someone on the stage with it to carry the
 * stream on: longer than the whole line of successors takes to try for the seat.
 */
export const HOST_GONE_MS = 15_000;

/**
 * Whether the stream died with its host. It did when the host fell silent and, for `HOST_GONE_MS` on the session's
 * clock, neither came back nor had its seat taken by one who was on the stage, and nobody is left on the stage: a
 * viewer that takes the seat keeps the meeting's order but has no picture or sound to give, while a panelist who
 * stays on the stage still has.
 */
export function hostWatch() {
  /** @type {{at: number, host: string, stage: Set<string>} | null} */
  let lost = null;
  return {
    /** @param {any} event a session event @param {any} session */
    event(event, session) {
      if (event.type === 'host-lost' && !lost) {
        const stage = (session?.roster?.members ?? []).filter((/** @type {any} */ m) => ON_STAGE.includes(m.role));
        lost = { at: event.at, host: event.host, stage: new Set(stage.map((/** @type {any} */ m) => m.id)) };
      } else if (event.type === 'host-changed' && lost && (event.host === lost.host || lost.stage.has(event.host)))
        lost = null;
    },
    /** @param {any} session */
    gone(session) {
      if (!lost) return false;
      if (session.host === lost.host && !session.hostLostAt) {
        lost = null;
        return false;
      }
      const host = lost.host;
      const staying = (session.roster?.members ?? []).some(
        (/** @type {any} */ m) => m.id !== host && ON_STAGE.includes(m.role),
      );
      if (session.host !== host && staying) return false;
      return session.clock.now() - lost.at >= HOST_GONE_MS;
    },
  };
}

/** The roles whose pin lines set the pinned comment that every screen shows. */
const PINNERS = ['host', 'cohost'];

/**
 * What a chat line does: a pin line of a host or co-host pins its text ("" unpins), one of anyone else does
 * nothing, and an ordinary line is a comment.
 * @param {string} text @param {string | undefined} role the sender's role in the roster
 * @returns {{pin: string} | {comment: string} | null}
 */
export function readLine(text, role) {
  const pin = parsePin(text);
  if (pin === null) return { comment: text };
  return role && PINNERS.includes(role) ? { pin } : null;
}

/** @param {string} title */
export const cleanTitle = (title) =>
  Array.from(String(title ?? '').trim())
    .slice(0, TITLE_MAX)
    .join('');

/**
 * How the connection looks from two statistics samples a second apart.
 * @param {any} previous @param {any} current @param {{host: boolean}} options
 * @returns {'good' | 'fair' | 'weak'}
 */
export function quality(previous, current, { host }) {
  if (!previous || !current) return 'good';
  if (host) {
    const sent = (current.sentPackets ?? 0) - (previous.sentPackets ?? 0);
    const encoded = (current.videoFrames ?? 0) + (current.audioFrames ?? 0);
    return sent > 0 || encoded === 0 ? 'good' : 'weak';
  }
  const received =
    (current.recvPackets ?? 0) -
    (previous.recvPackets ?? 0) +
    20 * ((current.segmentsIn ?? 0) - (previous.segmentsIn ?? 0));
  if (received >= 20) return 'good';
  return received > 0 ? 'fair' : 'weak';
}

/** Elapsed time: mm:ss, or h:mm:ss from an hour on. @param {number} ms */
export function clock(ms) {
  const total = Math.max(0, Math.floor(ms / 1000));
  const [h, m, s] = [Math.floor(total / 3600), Math.floor(total / 60) % 60, total % 60];
  const two = (/** @type {number} */ n) => String(n).padStart(2, '0');
  return h ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

/**
 * What the session is told of this computer.
 * @param {boolean} relayOff the user switched stream relaying off
 */
export const deviceOf = (relayOff) => ({
  desktop: true,
  metered: false,
  unmeteredLink: true,
  charging: true,
  battery: 1,
  uploadKbps: 4000,
  downloadKbps: 20000,
  relaySetting: !relayOff,
});
