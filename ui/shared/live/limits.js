// The figures that bound a call session: windows, rates, retries and how much is kept.

export const SEEN_MAX = 50_000;
export const EPOCHS_KEPT = 6;
export const MAX_SKEW_MS = 120_000;
export const NONMEMBER_WIRE_MAX = 4096;
export const NONMEMBER_RATE_PER_S = 4;
/** The largest probe or probe answer taken from a non-member: it carries a whole chain of certificates. */
export const PROBE_WIRE_MAX = 96 * 1024;
export const JOIN_RETRY_MS = 1500;
export const JOIN_RETRY_MAX_MS = 3000;
export const LOBBY_MAX = 200;
export const OVERFLOW_AT = 1000;
export const OVERFLOW_ENTRIES = 3;
/** The viewers a host remembers having sent to the live stream, so that one asking again is not counted twice. */
export const VIEWERS_KEPT = 20_000;
export const STAGE_INVITES_MAX = 32;
export const PROBE_MS = 5000;
export const LOST_MAX = 64;
export const LOST_TTL_MS = 600_000;
export const LOST_HOST_GAP_MS = 60_000;
export const LOST_HOST_MAX_GAP_MS = 600_000;
export const LOST_HOSTS_MAX = 8;
export const EVICT_HOLD_MS = 1500;
export const PARENT_WATCH_MS = 50;
export const ATTACH_TIMEOUT_MS = 450;
export const ADMIT_PER_COMMIT = 400;
export const SEQ_WINDOW = 4096;
export const SUCC_MAX = 8;
export const RESYNC_EVERY_MS = 1000;
/**
 * How often the host acts on one member's asks: a resync or a lost admit at most every half second, a join with
 * a new session, which re-keys everyone, at most every 10 s.
 */
export const ASK_EVERY_MS = 500;
export const REJOIN_EVERY_MS = 10_000;
export const REPLAY_KEPT = 16;
/** Roster and plan versions kept to serve fetches. */
export const HISTORY_KEPT = 5;
export const CATCHUP_EVERY_MS = 400;
export const REPLAY_PER_S = 4;
export const BEHIND_RESYNC_MS = 4000;
export const REPLAY_BOUND = new Set(['host-cmd', 'breakout', 'breakout-key', 'recording', 'end']);
export const PLAN_OPTS = {
  meeting: {},
  webinar: { perChildKbps: 1900, fanoutCap: 24, uploadShare: 0.8, upwardKbps: 0 },
};

/** A number accepted once per sender; numbers far below the highest are refused outright. */
export class SequenceWindow {
  max = -Infinity;
  /** @type {Set<number>} */
  seen = new Set();

  accept(/** @type {any} */ seq) {
    if (seq <= this.max - SEQ_WINDOW || this.seen.has(seq)) return false;
    this.seen.add(seq);
    if (seq > this.max) this.max = seq;
    if (this.seen.size > 2 * SEQ_WINDOW) {
      for (const one of this.seen) if (one <= this.max - SEQ_WINDOW) this.seen.delete(one);
    }
    return true;
  }
}

export const CONTROL_BULK_BYTES = 2048;
export const CONTROL_BURST_BYTES = 64 * 1024;
export const CONTROL_SHARE = 0;
export const LAGGED_SHARE = 0.5;
export const REKEY_SEND_LAG_MS = 8000;
export const REKEY_DEFER_MS = 3000;
export const REKEY_CALM_CHECK_MS = 500;
export const REKEY_MAX_DEFER_MS = 10_000;
export const URGENT_KINDS = new Set(['roster', 'admit', 'join-deny', 'end', 'merge', 'ping', 'alive']);
export const UNORDERED_KINDS = new Set(['ping', 'pong', 'alive']);
export const ADMIT_INLINE_MAX = 64;
export const ADMIT_FETCH_TRIES = 6;
export const ADMIT_FETCH_STEP_MS = 300;
export const ADMIT_FORGET_MS = 2000;
export const HELD_RETRY_MAX_MS = 15_000;
export const STATE_WAIT_MS = 5000;
export const STATE_WAITING_MAX = 64;
export const FETCH_PER_S = 4;
export const LARGE_TAKEOVER_MEMBERS = 200;
export const REBALANCE_CALM_MS = 10_000;
export const SEND_SWITCH_MS = 1000;
export const DEMAND_EVERY_MS = 500;
export const LOUDEST_AUDIO = 3;
export const LOUDEST_WINDOW_MS = 300;
export const LAYER_SEEN_MS = 1000;
export const FORWARD_SHARE = 0.85;
export const UPWARD_WINDOW_MS = 1000;
export const SPEAKERS_EVERY_MS = 300;
export const SPEAKER_HEARD_MS = 400;
export const SPEAKER_SWITCH_RATIO = 1.3;
export const SPEAKER_HOLD_MS = 1500;
export const ALIVE_EVERY_MS = 1000;
export const TAKEOVER_REBALANCE_MS = 5000;
export const COMMIT_TIMES_KEPT = 256;
export const FAST_TIMEOUT_MS = 450;
export const HANDOVER_GRACE_MS = 1500;
/** Warm standbys get a heartbeat every this many ticks. */
export const STANDBY_BEAT_TICKS = 1;
export const ATTACH_RESERVE = 0.25;
/** What a new host assumes of the members that forward for the tree until they report themselves. */
export const STRONG = Object.freeze({
  uploadKbps: 20_000,
  downloadKbps: 50_000,
  charging: true,
  battery: 1,
  cpuFree: 0.6,
  nat: 'open',
  rttMs: 60,
});
export const TRUST_AFTER_MS = 60_000;
export const STRIKE_TTL_MS = 120_000;
export const STRIKES_TO_EXCLUDE = 2;
/** A parent that sends media is given up after this many of its usual gaps between frames. */
export const MEDIA_GAPS_TO_DEAD = 8;
export const MEDIA_GAP_MAX_MS = 2000;
/** A host whose media flowed this close to its last control message is given up in half the time. */
export const HOST_STREAMING_MS = 1000;
/** How often a tree member closes the links it no longer needs, and how long after a new plan it first does. */
export const PRUNE_EVERY_MS = 5000;
export const PRUNE_AFTER_PLAN_MS = 3000;
/** A link stays while a frame came on it this recently, or while own media went straight up it. */
export const PRUNE_HEARD_MS = 4000;
export const PRUNE_PUBLISH_MS = 5000;
