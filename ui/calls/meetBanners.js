// What a group shows of its meetings: the banner of the one running, with its host, and the meetings scheduled
// in it. A start counts only from the host it may come from.

import { handoverMsg, lastAllowed, takeHost } from '../shared/call/control.js';
import { heardOf, hostOf, startBanner, startCounts } from '../shared/call/meetHost.js';
import { randomHex } from '../shared/values.js';
import { MEET_V, SCHEDULED_MAX } from './meetState.js';

/** @typedef {import('../shared/call/meetHost.js').Banner} Banner */

/**
 * @typedef {object} BannersHost what the group's banners need of the meeting controller
 * @property {() => any} state
 * @property {(change: object) => void} set
 * @property {() => import('../shared/call/control.js').Room} room
 * @property {() => string} me
 * @property {() => number} heardAt when the host was last heard
 * @property {() => void} heardHost
 * @property {(b: Record<string, any>, to?: string) => Promise<unknown>} sendCtl
 * @property {import('./meetings.js').MeetDeps} deps
 */

/** @param {BannersHost} host */
export function createMeetBanners(host) {
  const { state, set, room, me, heardAt, heardHost, sendCtl, deps } = host;

  /**
   * A meeting scheduled in a group, from someone there.
   * @param {string} chatId @param {string} from @param {boolean} mine @param {Record<string, any>} body
   */
  function takeScheduled(chatId, from, mine, body) {
    const dur = Number(body.dur);
    const startAt = Number(body.startAt);
    if (
      mine ||
      state().scheduled[body.m] ||
      !Number.isFinite(startAt) ||
      !(dur > 0 && dur <= 1440) ||
      typeof body.title !== 'string'
    )
      return;
    const scheduled = { ...state().scheduled };
    // Each sender keeps a few meetings scheduled in a group: a new one beyond them puts out its earliest.
    const theirs = Object.values(scheduled)
      .filter((one) => one.chatId === chatId && one.host === from)
      .sort((a, b) => a.startAt - b.startAt);
    for (const one of theirs.slice(0, Math.max(0, theirs.length - SCHEDULED_MAX + 1))) delete scheduled[one.m];
    scheduled[body.m] = {
      m: body.m,
      title: body.title.slice(0, 200),
      startAt,
      dur,
      pc: body.pc === 1,
      chatId,
      host: from,
    };
    set({ scheduled });
    return;
  }

  /**
   * The end of a meeting running in a group: its banner goes when its host, or the last one in, ended it.
   * @param {string} chatId @param {string} from @param {Record<string, any>} body @param {boolean} inThis whether it is my meeting
   */
  function ended(chatId, from, body, inThis) {
    const banner = state().live[chatId];
    const members = inThis ? Object.keys(room().roles) : [];
    const host = hostOf({ room: inThis ? room() : null, banner });
    const last = body.last === true && banner && lastAllowed({ bannerHost: banner.host, from, members });
    if (banner?.m === body.m && (from === host || last)) {
      const live = { ...state().live };
      delete live[chatId];
      set({ live });
    }
  }

  /** A meeting scheduled in this group. @param {string} chatId @param {string} m */
  function scheduledIn(chatId, m) {
    const one = state().scheduled[m];
    return one && one.chatId === chatId ? one : null;
  }

  /**
   * What a body of the meeting running in a group says of its host. Only a change of host, of whom it let in or of
   * whether it left is shown; when it was last heard is kept in place, for the next start to weigh.
   * @param {string} chatId @param {string} from @param {Record<string, any>} body
   */
  function noteHost(chatId, from, body) {
    const banner = state().live[chatId];
    if (banner?.m !== body.m) return;
    const next = heardOf(banner, from, body, Date.now());
    if (next.host === banner.host && next.gone === banner.gone && next.members === banner.members)
      banner.heard = next.heard;
    else set({ live: { ...state().live, [chatId]: next } });
  }

  /** @param {string} chatId @param {string} from @param {Record<string, any>} body */
  async function onStart(chatId, from, body) {
    const now = Date.now();
    const shown = state().live[chatId] ?? null;
    const mine = state().room !== null && state().meetingId === body.m && state().chatId === chatId;
    // The meeting I knock on keeps the host I knock at when its banner is gone or shows another meeting.
    const banner = shown?.m === body.m ? shown : mine ? startBanner(null, null, room().host, body, heardAt()) : null;
    const scheduled = scheduledIn(chatId, body.m);
    // Only someone let in knows the host first-hand; one still knocking checks the hand-over like anyone outside.
    const roomHost = mine && room().admitted ? room().host : null;
    const before = banner?.host ?? scheduled?.host;
    let signedOk = false;
    if (!roomHost && body.prev && body.prev === before && from !== before && typeof body.ho === 'string') {
      const verdict = await deps
        .req('identity.verify', { identity: body.prev, msg: handoverMsg(body.m, from), sig: body.ho })
        .catch(() => ({ ok: false }));
      signedOk = verdict?.ok === true;
    }
    if (!startCounts({ banner, scheduled, from, prev: body.prev, signedOk, roomHost, now })) return;
    set({ live: { ...state().live, [chatId]: startBanner(banner, scheduled, from, body, now) } });
    // The meeting I knock on has a new host, whom my knock may not have reached: I knock again, for that one.
    if (mine && !room().admitted && room().host !== from) {
      const r = structuredClone(room());
      takeHost(r, from);
      heardHost();
      set({ room: r, host: from });
      await sendCtl({ k: 'knock', name: deps.myName(), relay: deps.relayCap() });
    }
  }

  /** The group's banner of my meeting; none when it shows another meeting. */
  function myBanner() {
    const banner = state().chatId ? state().live[state().chatId] : undefined;
    return banner && banner.m === state().meetingId ? banner : null;
  }

  /**
   * @param {string} chatId
   * @param {{title: string, at: number, minutes: number, passcode?: string}} plan
   */
  async function schedule(chatId, { title, at, minutes, passcode = '' }) {
    const m = randomHex(10);
    const pc = Boolean(passcode.trim());
    await deps.sendBody(chatId, {
      t: 'meet',
      v: MEET_V,
      at: Date.now(),
      k: 'sched',
      m,
      title,
      startAt: at,
      dur: minutes,
      ...(pc ? { pc: 1 } : {}),
    });
    const entry = {
      m,
      title: title.slice(0, 200),
      startAt: at,
      dur: minutes,
      pc,
      chatId,
      host: me(),
      ...(pc ? { passcode, kdf: 2 } : {}),
    };
    set({ scheduled: { ...state().scheduled, [m]: entry } });
    return entry;
  }

  return { takeScheduled, ended, scheduledIn, noteHost, onStart, myBanner, schedule };
}
