// Running the local mesh while the internet is gone: the machine of `shared/autoOffline` fed every 10 seconds,
// the banner, the choice in Settings, and the texts that the mesh carries for contacts who are out of reach.

import { html, nothing } from 'lit-html';
import { req } from '../core/bridge.js';
import { refreshNet } from '../core/chats.js';
import { loadRows, threadOf } from '../core/conversations.js';
import { appEntered, attempt, bodySent, onEngine } from '../core/events.js';
import { tr } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { meta as store, setMeta } from '../core/meta.js';
import { slots } from '../core/slots.js';
import { S, acceptedContacts, myName } from '../core/state.js';
import { redraw } from '../core/view.js';
import {
  bannerOf,
  initialAuto,
  MODES,
  modeFromPrefs,
  nextDeadline,
  pendingForMesh,
  stepAuto,
  wantsProbe,
  AUTO,
} from '../shared/autoOffline.js';
import { probeInternet } from '../shared/netProbe.js';

/** @typedef {import('../shared/autoOffline.js').AutoState} AutoState */
/** @typedef {import('../shared/autoOffline.js').Mode} Mode */
/** @typedef {{conv: string, peer: string, rows: {id: string, mine: boolean, ts: number, state?: string, deleted?: boolean, text?: string}[]}} Pending */

const SENSE_EVERY_MS = 10_000;
const PROBE_AGAIN_MS = 3000;
const DEADLINE_SLACK_MS = 50;
const QUEUE_ROWS = 50;

const checkHosts = () =>
  String(BUILD_SETTINGS.checkUrls ?? '')
    .split(',')
    .map((url) => url.trim())
    .filter(Boolean);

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
  probe = () => probeInternet((...args) => fetch(...args), { hosts: checkHosts(), noCors: true }),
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

  const mayRun = () => s.meshOn && (s.mode === 'always' || lanOk);

  /** @param {Pending[]} pending */
  async function flush(pending) {
    let handed = 0;
    for (const { conv, peer, rows } of pending) {
      const sent = new Set();
      for (const row of rows) if (await meta.get(`meshsent.${row.id}`)) sent.add(row.id);
      for (const row of pendingForMesh(rows, (id) => sent.has(id), Date.now())) {
        await sendCopy(conv, peer, row.id, row.text ?? '');
        handed += 1;
      }
    }
    console.info(`[tavrin] auto offline: ${handed} texts handed to the mesh`);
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
          await flush(await queue());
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
    s = stepAuto(s, { now: Date.now(), ...input });
    clearTimeout(timer);
    const wait = nextDeadline(s, Date.now());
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

  /** @param {string} conv @param {string} peer @param {string} messageId @param {string} text */
  async function sendCopy(conv, peer, messageId, text) {
    if (!running) return;
    try {
      const body = JSON.stringify({ t: 'text', mid: messageId, text, n: nameOfMine() });
      const { id } = await ask('offline.send', { conv, peer, body });
      await meta.put(`meshsent.${messageId}`, String(id));
    } catch (error) {
      console.warn('[tavrin] mesh send', error);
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
    sendCopy,
  };
}

/** @type {ReturnType<typeof createAutoOffline> | null} */
let auto = null;

/** The contacts out of reach, with their newest texts. */
async function unreachable() {
  const pending = [];
  for (const contact of acceptedContacts().filter((one) => !one.online && one.chatId)) {
    await loadRows(contact.chatId, (rows) => rows.length >= QUEUE_ROWS);
    const messages = threadOf(contact.chatId).messages.slice(-QUEUE_ROWS);
    pending.push({ conv: contact.chatId, peer: contact.identity, rows: messages });
  }
  return pending;
}

const BANNERS = { nodes: 'calm', mesh: 'calm', waiting: 'warn', lan: 'warn' };

function bannerView() {
  const shown = auto?.banner();
  if (!shown) return null;
  return html`<div class="banner offline ${BANNERS[shown]}" role="status" data-offline=${shown}>
    ${icon(shown === 'nodes' ? 'clock' : 'warning')}
    <span class="grow">${tr('offline', `banner.${shown === 'lan' ? 'waiting' : shown}`)}</span>
    ${
      shown === 'lan'
        ? html`<button @click=${() => attempt(() => auto?.allowLan())}>${tr('offline', 'useLan')}</button>`
        : nothing
    }
  </div>`;
}

function settingsView() {
  if (!auto) return null;
  const mode = auto.state().mode;
  return html`<h3>${tr('offline', 'auto.mode')}</h3>
    <div class="segmented" role="radiogroup" aria-label=${tr('offline', 'auto.mode')} data-offline-mode>
      ${MODES.map(
        (value) =>
          html`<button
            role="radio"
            aria-checked=${mode === value}
            @click=${() => attempt(() => auto?.setMode(/** @type {Mode} */ (value)))}
          >
            ${tr('offline', `auto.${value}`)}
          </button>`,
      )}
    </div>
    <p class="hint">${tr('offline', `auto.${mode}Sub`)} ${tr('offline', 'auto.lanNote')}</p>`;
}

export function installOffline() {
  auto = createAutoOffline({
    req,
    meta: { get: store.get, put: setMeta },
    isMac: false,
    onChange: () => {
      attempt(refreshNet);
      redraw();
    },
    queue: unreachable,
    myName,
  });
  slots.sideBanners.add(bannerView, 10);
  slots.settingsSections.add(settingsView);
  appEntered.on(() => attempt(() => auto?.init()));
  onEngine('mesh.receipt', (event) => attempt(() => auto?.onEngine(event)));
  bodySent.on(({ conv, id, body }) => {
    const contact = S.contacts.find((one) => one.chatId === conv);
    if (!auto?.meshOn() || !contact || contact.online || body?.t !== 'text' || !body.text) return;
    attempt(() => auto?.sendCopy(conv, contact.identity, id, String(body.text)));
  });
}
