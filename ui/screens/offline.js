// Running the local mesh while the internet is gone: the machine of `shared/autoOffline` fed every 10 seconds,
// the banner, the choice in Settings, and the texts that the mesh carries for contacts who are out of reach.

import { html, nothing } from 'lit-html';
import { req } from '../core/bridge.js';
import { refreshNet } from '../core/chats.js';
import { loadRows, threadOf } from '../core/conversations.js';
import { appEntered, attempt, bodySent, chatsRefreshed, onEngine } from '../core/events.js';
import { tr } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { meta as store, setMeta } from '../core/meta.js';
import { slots } from '../core/slots.js';
import { S, acceptedContacts, myName } from '../core/state.js';
import { redraw } from '../core/view.js';
import { createAutoOffline } from '../core/offlineMode.js';
import { MODES, waitsForInternet } from '../shared/autoOffline.js';

/** @typedef {import('../shared/autoOffline.js').Mode} Mode */

const QUEUE_ROWS = 50;

const checkHosts = () =>
  String(BUILD_SETTINGS.checkUrls ?? '')
    .split(',')
    .map((url) => url.trim())
    .filter(Boolean);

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

/** @param {import('../shared/records.js').Chat} chat */
function chatBanner({ id, kind }) {
  const shown = auto?.banner() ?? null;
  if (shown !== 'mesh') return nothing;
  const queued = threadOf(id).messages.some((message) => message.mine && message.state === 'queued');
  if (!waitsForInternet(shown, kind, queued)) return nothing;
  return html`<div class="banner warn" role="status" data-offline-chat>
    ${icon('clock')}<span class="grow">${tr('offline', 'chatWaits')}</span>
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
    hosts: checkHosts(),
  });
  slots.sideBanners.add(bannerView, 10);
  slots.banners.add(chatBanner);
  slots.settingsSections.add(settingsView);
  appEntered.on(() => attempt(() => auto?.init()));
  onEngine('mesh.receipt', (event) => attempt(() => auto?.onEngine(event)));
  // A connection that died with the internet is given up only after a while; what was written to the contact
  // meanwhile waits in the outbox, and goes to the mesh once the contact is seen out of reach.
  let reachable = new Set();
  chatsRefreshed.on(() => {
    const online = new Set(
      acceptedContacts()
        .filter((one) => one.online)
        .map((one) => one.identity),
    );
    const dropped = [...reachable].some((identity) => !online.has(identity));
    reachable = online;
    if (dropped && auto?.meshOn()) attempt(() => auto?.handOver());
  });
  bodySent.on(({ conv, id, body }) => {
    const contact = S.contacts.find((one) => one.chatId === conv);
    if (!auto?.meshOn() || !contact || contact.online || body?.t !== 'text' || !body.text) return;
    attempt(() => auto?.sendCopy(conv, contact.identity, id, String(body.text)));
  });
}
