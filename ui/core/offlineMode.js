// The driver of the mode without internet: it senses every 10 seconds, steps the machine of `shared/autoOffline`,
// starts and stops the engine's mesh one change at a time, and hands the mesh the texts that wait.

import {
  AUTO,
  bannerOf,
  initialAuto,
  modeFromPrefs,
  nextDeadline,
  pendingForMesh,
  stepAuto,
  wantsProbe,
} from '../shared/autoOffline.js';
import { probeInternet } from '../shared/netProbe.js';
import { attempt } from './events.js';

/** @typedef {import('../shared/autoOffline.js').AutoState} AutoState */
/** @typedef {import('../shared/autoOffline.js').Mode} Mode */
/** @typedef {{conv: string, peer: string, rows: {id: string, mine: boolean, ts: number, state?: string, deleted?: boolean, text?: string}[]}} Pending */

const SENSE_EVERY_MS = 10_000;
const PROBE_AGAIN_MS = 3000;
const DEADLINE_SLACK_MS = 50;

/**
 * @param {{
 *   req: (method: string, params?: object) => Promise<any>,
 *   meta: {get: (key: string) => Promise<string | null>, put: (key: string, value: string) => Promise<unknown>},
 *   isMac: boolean,
 *   onChange: () => void,
 *   queue: () => Promise<Pending[]>,
 *   myName: () => string,
 *   online?: () => boolean,
 *   probe?: () => Promise<'ok' | 'fail'>,
 *   hosts?: string[],
 * }} options
 */
export function createAutoOffline({
  req: ask,
  meta,
  isMac,
  onChange,
  queue,
  myName: nameOfMine,
  online = () => navigator.onLine,
  hosts = [],
  probe = () => probeInternet((...args) => fetch(...args), { hosts, noCors: true }),
}) {
  /** @type {AutoState} */
  let s = initialAuto('auto', Date.now());
  let running = false;
  let lanOk = !isMac;
  let probing = false;
  /** @type {ReturnType<typeof setTimeout> | undefined} */
  let timer;
  /** @type {Promise<unknown>} */
  let applying = Promise.resolve();
  /** @type {Promise<unknown>} */
  let handing = Promise.resolve();

  const mayRun = () => s.meshOn && (s.mode === 'always' || lanOk);

  /** @param {Pending[]} pending */
  async function flush(pending) {
    let handed = 0;
    for (const { conv, peer, rows } of pending) {
      const sent = new Set();
      for (const row of rows) if (await meta.get(`meshsent.${row.id}`)) sent.add(row.id);
      for (const row of pendingForMesh(rows, (id) => sent.has(id), Date.now())) {
        if (await handCopy(conv, peer, row.id, row.text ?? '')) handed += 1;
      }
    }
    if (handed) console.info(`[tavrin] auto offline: ${handed} texts handed to the mesh`);
  }

  /** One hand-over at a time, so that a text that two of them find waiting goes to the mesh once. @param {() => Promise<unknown>} work */
  function inTurn(work) {
    const turn = handing.then(work);
    handing = turn.catch(() => {});
    return turn;
  }

  function apply() {
    applying = applying.then(async () => {
      const wish = mayRun();
      if (wish === running) return;
      try {
        if (wish) {
          await ask('offline.start', { relay: true });
          running = true;
          onChange();
          await inTurn(async () => flush(await queue()));
        } else {
          await ask('offline.stop');
          running = false;
        }
      } catch (error) {
        console.warn('[tavrin] lan mesh', error);
      }
      onChange();
    });
    return applying;
  }

  /** @param {Omit<Parameters<typeof stepAuto>[1], 'now'>} input */
  function evaluate(input = {}) {
    const before = s;
    const now = Date.now();
    s = stepAuto(s, { now, ...input });
    clearTimeout(timer);
    const wait = nextDeadline(s, now);
    if (wait !== null) timer = setTimeout(() => evaluate(), wait + DEADLINE_SLACK_MS);
    const changed = ['noInternet', 'nodesDown', 'meshOn', 'mode'].some(
      (key) => before[/** @type {keyof AutoState} */ (key)] !== s[/** @type {keyof AutoState} */ (key)],
    );
    if (changed) onChange();
    return apply();
  }

  async function sense() {
    const net = await ask('net').catch(() => null);
    const os = online() ? 'unknown' : 'none';
    await evaluate(net?.diag ? { os, engine: String(net.diag) } : { os });
    if (!wantsProbe(s) || s.os === 'none' || probing) return;
    probing = true;
    const result = await probe().catch(() => /** @type {'fail'} */ ('fail'));
    probing = false;
    await evaluate({ probe: result });
    if (result === 'fail' && s.probeFails < AUTO.PROBE_FAILS) setTimeout(() => attempt(sense), PROBE_AGAIN_MS);
  }

  /**
   * Hands one text to the mesh unless it was handed before. @returns whether it went
   * @param {string} conv @param {string} peer @param {string} messageId @param {string} text
   */
  async function handCopy(conv, peer, messageId, text) {
    if (!running || (await meta.get(`meshsent.${messageId}`))) return false;
    try {
      const body = JSON.stringify({ t: 'text', mid: messageId, text, n: nameOfMine() });
      const { id } = await ask('offline.send', { conv, peer, body });
      await meta.put(`meshsent.${messageId}`, String(id));
      return true;
    } catch (error) {
      console.warn('[tavrin] mesh send', error);
      return false;
    }
  }

  return {
    async init() {
      s = stepAuto(s, { now: Date.now(), mode: modeFromPrefs(await meta.get('pref.offlineMode').catch(() => null)) });
      if (isMac) lanOk = (await meta.get('pref.lanOk').catch(() => null)) === '1';
      await evaluate();
      attempt(sense);
      setInterval(() => attempt(sense), SENSE_EVERY_MS);
      addEventListener('online', () => attempt(sense));
      addEventListener('offline', () => attempt(sense));
    },
    sense,
    state: () => s,
    meshOn: () => running,
    banner() {
      const shown = bannerOf(s);
      if (shown === 'mesh' && !running) return isMac && s.mode === 'auto' && !lanOk ? 'lan' : 'waiting';
      return shown;
    },
    /** @param {Mode} mode */
    async setMode(mode) {
      await meta.put('pref.offlineMode', mode);
      await evaluate({ mode });
    },
    async allowLan() {
      await meta.put('pref.lanOk', '1');
      lanOk = true;
      await evaluate();
    },
    /** @param {any} event @returns {Promise<string | null>} the chat to redraw */
    async onEngine(event) {
      if (event?.type === 'mesh.receipt' && typeof event.id === 'string') {
        await meta.put(`meshack.${event.id}`, '1');
      }
      // Copies that arrive are kept by the page's mesh store, which also checks them.
      return event?.type === 'mesh.message' && typeof event.conv === 'string' ? event.conv : null;
    },
    /** @param {string} conv @param {string} peer @param {string} messageId @param {string} text */
    sendCopy: (conv, peer, messageId, text) => inTurn(() => handCopy(conv, peer, messageId, text)),
    /**
     * Hands the mesh what waits for the contacts out of reach. A contact who drops while the mesh runs leaves texts
     * in the outbox that were written while the connection was already dead but not yet given up.
     */
    handOver: () => inTurn(async () => running && flush(await queue())),
  };
}
