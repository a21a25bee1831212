// What a meeting's host and co-hosts do to the room: admit and deny, lock, mute, remove, promote, spotlight,
// bring a viewer on stage, open break-out rooms and polls. Each is a control body, applied here at once.

import { randomHex } from '../shared/values.js';
import { admitBody, applyCtl } from '../shared/call/control.js';

/**
 * @typedef {object} HostActionsHost what the host's actions need of the meeting controller
 * @property {(change: object) => void} set
 * @property {() => import('../shared/call/control.js').Room} room
 * @property {() => string} me
 * @property {Map<string, RTCPeerConnection>} links
 * @property {(b: Record<string, any>, to?: string) => Promise<void>} act
 * @property {(b: Record<string, any>, to?: string) => Promise<unknown>} sendCtl
 * @property {(r: import('../shared/call/control.js').Room, fx: import('../shared/call/control.js').Effect[]) => Promise<void>} settle
 * @property {(id: string) => Promise<void>} afterAdmission
 * @property {(id: string) => Promise<void>} offerTo
 * @property {(id: string, forget?: boolean) => void} dropLink
 * @property {{retree: () => void}} tree
 */

/** @param {HostActionsHost} host */
export function createHostActions(host) {
  const { set, room, me, links, act, sendCtl, settle, afterAdmission, offerTo, dropLink, tree } = host;
  return {
    /** @param {string} id @param {string} [role] */
    admit: async (id, role) => {
      if (room().banned.includes(id)) return act({ k: 'deny', reason: 'host' }, id);
      const body = admitBody(room(), [id]);
      if (role) body.roles[id] = role;
      await sendCtl(body);
      // My own admit passes my own checks: the person is in my lobby.
      const { r, fx } = applyCtl(room(), me(), body);
      await settle(r, fx);
      await afterAdmission(id);
      tree.retree();
    },
    /** Turns someone waiting away. A co-host's reaches them through the host, the only one they hear. @param {string} id */
    deny: async (id) => {
      await sendCtl({ k: 'deny', reason: 'host' }, id);
      set({ room: { ...room(), lobby: room().lobby.filter((one) => one.id !== id) } });
    },
    /**
     * As host: a co-host turned away someone waiting in my lobby; I turn them away myself.
     * @param {string} from @param {string} id
     */
    deniedBy: async (from, id) => {
      const r = room();
      if (r.host !== me() || r.roles[from] !== 'cohost' || !r.lobby.some((one) => one.id === id)) return;
      await sendCtl({ k: 'deny', reason: 'host' }, id);
      set({ room: { ...room(), lobby: room().lobby.filter((one) => one.id !== id) } });
    },
    /** @param {boolean} on */
    lock: (on) => act({ k: 'lock', on }),
    /** @param {boolean} strict */
    muteAll: (strict) => act({ k: 'mute-all', allowUnmute: !strict }),
    /** @param {string} target */
    mute: (target) => act({ k: 'host-cmd', target, cmd: 'mute' }),
    /** @param {string} target */
    askUnmute: (target) => act({ k: 'host-cmd', target, cmd: 'ask-unmute' }),
    /** @param {string} target */
    allowRecording: (target) => act({ k: 'host-cmd', target, cmd: 'allow-recording' }),
    /** @param {string} target */
    remove: async (target) => {
      await act({ k: 'host-cmd', target, cmd: 'remove' });
      dropLink(target);
    },
    /** @param {string} target @param {boolean} on */
    cohost: (target, on) => act({ k: 'host-cmd', target, cmd: on ? 'promote' : 'demote' }),
    /** @param {string | null} id */
    spotlight: (id) => act({ k: 'spotlight', id }),
    /** A webinar's viewer goes on stage, or back to watching, by the host. @param {string} id @param {boolean} on */
    toStage: async (id, on) => {
      // Every copy takes roles from the host alone: a co-host's would change nothing and only cost the link.
      if (room().host !== me()) return;
      await act({ k: 'roles', roles: { ...room().roles, [id]: on ? 'panelist' : 'attendee' } });
      if (on) await act({ k: 'host-cmd', target: id, cmd: 'lower-hand' });
      tree.retree();
      if (links.has(id)) {
        dropLink(id, false);
        await offerTo(id);
      }
    },
    /** @param {Record<string, string[]> | null} rooms */
    breakout: (rooms) => act({ k: 'breakout', open: Boolean(rooms), rooms: rooms ?? {} }),
    /** @param {string} q @param {string[]} opts */
    poll: (q, opts) => act({ k: 'poll', id: randomHex(6), q: q.slice(0, 300), opts: opts.slice(0, 12), multi: false }),
    /** @param {string} id */
    closePoll: (id) => act({ k: 'poll-close', id }),
    /** @param {boolean} on */
    setWaitingRoom: (on) => set({ waitingRoom: on, room: { ...room(), waitingRoom: on } }),
  };
}
