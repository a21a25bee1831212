// The host's choice of who is on the main picture and whose video the others keep: the loudest voice heard
// lately takes the main place once it is clearly louder or the main speaker has gone quiet for a while, and the
// most recent speakers keep their video.

import { MAX_VIDEO } from './layers.js';
import { SPEAKER_HEARD_MS, SPEAKER_HOLD_MS, SPEAKER_SWITCH_RATIO } from './limits.js';
import { emit } from './control.js';

/** @typedef {import('./session.js').CallSession} Session */

/** @typedef {{main: string, since: number, recent: string[]}} SpeakerState */

/** The host's speaker state, kept with its other duties. @returns {SpeakerState} */
export const speakerState = () => ({ main: '', since: -Infinity, recent: [] });

/** Every level heard from a member in the last moments; my own only while my microphone is on. */
function heardLevels(/** @type {Session} */ s, /** @type {number} */ now) {
  /** @type {Map<string, number>} */
  const levels = new Map();
  for (const [id, { level, at }] of s.demand.levels) {
    if (now - at > SPEAKER_HEARD_MS || !s.members.has(id)) continue;
    if (id === s.me.id && !s.myState().audio) continue;
    levels.set(id, level);
  }
  return levels;
}

/**
 * One round of the host's speaker choice. The main speaker wins a tie; otherwise the smaller id does, so that
 * every round over the same levels picks the same member.
 */
export function hostSpeakers(/** @type {Session} */ s) {
  const now = s.clock.now();
  /** @type {SpeakerState} */
  const state = s.hc.speakers;
  const levels = heardLevels(s, now);
  if (state.main && !s.members.has(state.main)) {
    state.main = '';
    state.since = -Infinity;
  }
  state.recent = state.recent.filter((id) => s.members.has(id));
  let loudest = '';
  let top = -1;
  for (const [id, level] of levels) {
    // My own voice takes the place only when it is louder than everyone else's.
    const tie = level === top && id !== s.me.id && loudest !== state.main && (id === state.main || id < loudest);
    const better = level > top || tie;
    if (better) [loudest, top] = [id, level];
  }
  if (!loudest) return;
  const mainLevel = levels.get(state.main) ?? 0;
  let changed = false;
  if (loudest === state.main) state.since = now;
  else if (top > SPEAKER_SWITCH_RATIO * mainLevel || (mainLevel === 0 && now - state.since > SPEAKER_HOLD_MS)) {
    state.main = loudest;
    state.since = now;
    changed = true;
  }
  const entered = !state.recent.includes(loudest);
  state.recent = [loudest, ...state.recent.filter((id) => id !== loudest)].slice(0, MAX_VIDEO);
  if (!changed && !entered) return;
  s.speakers = { main: state.main, video: [...state.recent] };
  s.broadcast({ k: 'speakers', main: state.main, video: [...state.recent] });
  emit(s, { type: 'speakers', main: state.main, video: [...state.recent] });
}
