// What a meeting shows of itself: the state the controller starts each meeting from, and returns to after it.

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
