// Livestream pages on one simulated clock: each runs the page's own glue and session against a stand-in engine
// that carries "meet.send" to the page of the engine identity it names and notes what the page hands its engine.

import { toHex } from '../../../ui/shared/call/bytes.js';
import { createIdentity } from '../../../ui/shared/call/identity.js';
import { createLiveGlue } from '../../../ui/live/glue.js';
import { deviceOf } from '../../../ui/live/rules.js';
import { SimClock } from './network.js';

const hex = (/** @type {number} */ n) => n.toString(16).padStart(2, '0');

export class StreamRig {
  clock = new SimClock();
  /** @type {Map<string, {engine: string, glue: any, handle: any, asked: Map<string, any>}>} by engine identity */
  pages = new Map();
  latencyMs = 5;
  /** Whether the engine of `engine` fails a request now. @type {(engine: string, method: string) => boolean} */
  refuses = () => false;

  /** A page on an engine of its own; `n` picks its identity and its call seed. */
  page(n) {
    const engine = hex(n).repeat(32);
    const seed = hex(0x80 + n).repeat(32);
    const page = { engine, seed, glue: null, handle: null, edge: null, asked: new Map() };
    const request = async (/** @type {string} */ method, /** @type {any} */ params = {}) => {
      if (this.refuses(engine, method)) throw new Error('ENGINE: busy');
      page.asked.set(method, params);
      if (method === 'meet.send') {
        const to = this.pages.get(params.peer);
        if (!to) return { ok: false };
        this.clock.setTimeout(() => to.glue.onMeetFrame({ peer: engine, data: params.data }), this.latencyMs);
        return { ok: true };
      }
      if (method === 'live.start') {
        const host = createIdentity(Uint8Array.from(Buffer.from(seed, 'hex')));
        this.stream = { meetingId: 'stream', callSigPub: toHex(host.sigPub), host: engine };
        return { ...this.stream, seed, invite: 'stage-invite' };
      }
      if (method === 'live.join') return { ...this.stream, seed };
      if (method === 'meet.join') return { seed, role: 'auto', metrics: {} };
      if (method === 'meet.media.open') return { port: 5000, maxPayload: 1063 };
      if (method === 'invite.create') return { link: '' };
      return { ok: true };
    };
    /** The engine's edge node of a core member: what the page feeds it. */
    class Edge {
      constructor() {
        page.edge = this;
      }
      source(card, chain, keys) {
        this.fed = { card, keys };
        return Promise.resolve();
      }
      join() {
        return Promise.resolve();
      }
      leave() {
        return Promise.resolve();
      }
    }
    page.glue = createLiveGlue({ request, clock: this.clock, tap: null, Edge });
    this.pages.set(engine, page);
    return page;
  }

  /** Runs the clock for `ms`, letting the pages' promises settle between steps. */
  async run(ms, step = 20) {
    for (let spent = 0; spent < ms; spent += step) {
      this.clock.run(step);
      for (let i = 0; i < 4; i++) await new Promise(setImmediate);
    }
  }

  async host() {
    const page = this.page(1);
    const { handle } = await page.glue.startLivestream('Stream', deviceOf(false), 'host');
    page.handle = handle;
    return page;
  }

  async viewer(n) {
    const page = this.page(n);
    const joining = page.glue.joinLivestream('tavrin-live:stage-invite', deviceOf(false), `v${n}`);
    await this.run(200);
    page.handle = await joining;
    return page;
  }
}
