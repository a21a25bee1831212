// The meeting's timings and bounds, and the state the controller starts each meeting from and returns to after it.

export const MEET_V = 2;
export const HOST_SILENCE_MS = 30_000;
export const HOST_BEAT_MS = 5_000;
export const KNOCK_REPEAT_MS = 5_000;
/** How often the host lets in again someone already in whose page started over: once in this long, each. */
export const READMIT_MS = 30_000;
export const LEVEL_MS = 250;
export const WAIT_LONG_MS = 15_000;
/** Meetings that one sender may have scheduled in one group. */
export const SCHEDULED_MAX = 20;

export const emptyState = () => ({
  meetingId: /** @type {string | null} */ (null),
  chatId: /** @type {string | null} */ (null),
  host: /** @type {string | null} */ (null),
  startedAt: 0,
  /** @type {Record<string, import('./meetings.js').Peer>} */
  peers: {},
  muted: false,
  camOff: false,
  sharing: false,
  raised: false,
  video: false,
  mic: true,
  notice: /** @type {string | null} */ (null),
  code: /** @type {string | null} */ (null),
  mitm: /** @type {string | null} */ (null),
  full: false,
  /** @type {import('../shared/call/control.js').Room | null} */
  room: null,
  waitingRoom: false,
  knocking: false,
  waitLong: false,
  speaker: /** @type {string | null} */ (null),
  pin: /** @type {string | null} */ (null),
  view: 'gallery',
  recording: false,
  recPath: /** @type {string | null} */ (null),
  toast: /** @type {string | null} */ (null),
  sub: /** @type {string | null} */ (null),
  board: 0,
  askUnmute: false,
  /** @type {import('./background.js').BgChoice} the camera background */
  bg: 'none',
  /** @type {Record<string, import('../shared/call/meetHost.js').Banner>} */
  live: {},
  /** @type {Record<string, any>} */
  scheduled: {},
});
