// A meeting controller for tests: what it sends and asks of the engine is written down.

import { createMeetings } from '../../../ui/calls/meetings.js';
import { createRelays } from '../../../ui/shared/call/relays.js';

/**
 * A meeting controller for `me`.
 * @param {string} me
 * @param {{direct?: boolean, answers?: Record<string, (params: any) => any>}} [options] whether a one-to-one chat
 *   exists; answers to engine requests
 */
export function person(me, { direct = true, answers = {} } = {}) {
  /** @type {{to: string, body: any}[]} */
  const sent = [];
  /** @type {{method: string, params: any}[]} */
  const requests = [];
  const deps = {
    groupExporter: async () => null,
    sendDirect: async (identity, body) => {
      if (!direct) throw new Error('no 1:1 chat');
      sent.push({ to: `direct:${identity}`, body });
    },
    req: async (method, params) => {
      requests.push({ method, params });
      if (Object.hasOwn(answers, method)) return answers[method](params);
      if (method === 'identity.sign') return { sig: 'signed' };
      throw new Error(`UNKNOWN_METHOD: ${method}`);
    },
    sendBody: async (chat, body) => void sent.push({ to: chat, body }),
    me: () => me,
    nameOf: (id) => id.toUpperCase(),
    myName: () => me.toUpperCase(),
    calls: { stripCandidates: (sdp) => sdp, waitGathering: async () => {}, addProxyCandidates: async () => {} },
    localIps: () => [],
    relays: createRelays(async () => ({ port: 1 })),
    onChange: () => {},
    relayCap: () => 4,
    capture: async () => {
      throw new Error('no devices here');
    },
  };
  return { meetings: createMeetings(deps), sent, requests, deps };
}
