// 24-hour status posts: the sheet that lists and posts them, and the rings on the avatars of contacts with a
// post not seen yet. A post goes to each contact of the audience as a hidden "status" body.

import { html, nothing } from 'lit-html';
import { styleMap } from 'lit-html/directives/style-map.js';
import { fromContact } from '../core/chats.js';
import { hasOlder, loadRows, rowsOf } from '../core/conversations.js';
import { appEntered, attempt, onBody } from '../core/events.js';
import { t } from '../core/i18n.js';
import { iconButton } from '../core/icons.js';
import { meta, metaUnder, setMeta } from '../core/meta.js';
import { sendToEach } from '../core/send.js';
import { sheet } from '../core/sheets.js';
import { hooks, slots } from '../core/slots.js';
import { S, acceptedContacts, me, nameOf } from '../core/state.js';
import { debounce } from '../core/timing.js';
import { fmtWhen } from '../core/time.js';
import { toast } from '../core/toast.js';
import { fieldOf, redraw } from '../core/view.js';
import {
  STATUS_COLOURS,
  STATUS_MS,
  STATUS_TEXT_MAX,
  statusAudience,
  statusCard,
  statusPrivacy,
} from '../shared/status.js';
import { parseRecord, randomHex } from '../shared/values.js';

/** A chat is read back until its rows reach past a day, or this many: a status lives a day. */
const ROWS_READ_MAX = 5000;
const RINGS_SOON_MS = 300;

/** @param {{ts: number}[]} rows */
const reachesPastADay = (rows) => {
  const dayAgo = Date.now() - STATUS_MS;
  return rows.length >= ROWS_READ_MAX || rows.some((row) => row.ts <= dayAgo);
};

/** @typedef {import('../shared/status.js').StatusItem} Card */

/** Contacts with a live post not seen yet. @type {Set<string>} */
let ringed = new Set();

const people = () => S.contacts.filter((contact) => !contact.request && !contact.blocked);

/** Every live post, newest first. @returns {Promise<Card[]>} */
async function listStatuses() {
  const now = Date.now();
  /** @type {Card[]} */
  const cards = [];
  for (const [id, value] of metaUnder('status.mine.')) {
    const post = parseRecord(value);
    const card = post && statusCard({ t: 'status', ...post }, { chatId: 'mine', id, ts: Number(post.ts) || 0 }, now);
    if (card) cards.push({ ...card, sid: id, who: t('name.you'), author: me(), chatId: '', mine: true, seen: true });
  }
  for (const contact of people()) {
    if (!contact.chatId) continue;
    await loadRows(contact.chatId, reachesPastADay);
    for (const row of rowsOf(contact.chatId)) {
      if (row.mine || now - row.ts >= STATUS_MS) continue;
      const card = statusCard(row.body, { chatId: contact.chatId, id: row.id, ts: row.ts }, now);
      if (card)
        cards.push({
          ...card,
          sid: typeof row.body?.sid === 'string' ? row.body.sid : '',
          who: nameOf(contact.identity),
          author: contact.identity,
          chatId: contact.chatId,
          mine: false,
          seen: Boolean(S.meta[`status.seen.${card.key}`]),
        });
    }
  }
  return cards.sort((a, b) => b.ts - a.ts);
}

/** One walk of the chats for a burst of statuses. */
const ringsSoon = debounce(RINGS_SOON_MS, () => attempt(refreshRings));

async function refreshRings() {
  const unseen = new Set();
  /** @type {string[]} */
  const over = [];
  for (const contact of people()) {
    if (!contact.chatId) continue;
    await loadRows(contact.chatId, reachesPastADay);
    const now = Date.now();
    const rows = rowsOf(contact.chatId);
    const live = new Set(
      rows
        .filter((row) => !row.mine && statusCard(row.body, { chatId: contact.chatId, id: row.id, ts: row.ts }, now))
        .map((row) => row.id),
    );
    if ([...live].some((id) => !S.meta[`status.seen.${contact.chatId}.${id}`])) unseen.add(contact.identity);
    // A seen mark is needed while its status lives; once the rows read reach past its day, one not among them is gone.
    const dayAgo = now - STATUS_MS;
    if (hasOlder(contact.chatId) && !rows.some((row) => row.ts <= dayAgo)) continue;
    for (const [id] of metaUnder(`status.seen.${contact.chatId}.`))
      if (!live.has(id)) over.push(`status.seen.${contact.chatId}.${id}`);
  }
  ringed = unseen;
  redraw();
  for (const key of over) await setMeta(key, '');
  await forgetMyOldStatuses();
}

/** My statuses, and who saw them, go when their day is over. */
async function forgetMyOldStatuses() {
  const now = Date.now();
  for (const [sid, value] of metaUnder('status.mine.')) {
    const post = parseRecord(value);
    if (!post || !(now - Number(post.ts) < STATUS_MS)) await setMeta(`status.mine.${sid}`, '');
  }
  for (const [sid] of metaUnder('status.seenby.'))
    if (!S.meta[`status.mine.${sid}`]) await setMeta(`status.seenby.${sid}`, '');
}

/** @param {string} text @param {number} bg */
async function post(text, bg) {
  const sid = randomHex(8);
  await setMeta(`status.mine.${sid}`, JSON.stringify({ text, bg, ts: Date.now() }));
  // No screen here writes the record, so it is read from the store as it is now.
  const privacy = await meta.get('status.privacy').catch(() => S.meta['status.privacy']);
  const audience = statusAudience(acceptedContacts(), statusPrivacy(privacy ?? undefined));
  const reached = await sendToEach(
    { t: 'status', sid, text, bg },
    audience.map((contact) => contact.chatId),
  );
  toast(t(reached.length === 1 ? 'status.sharedOne' : 'status.shared', { n: reached.length }));
}

export function openStatus() {
  /** @type {Card[] | null} */
  let cards = null;
  let text = '';
  let bg = 0;
  const load = async () => {
    cards = await listStatuses();
    for (const card of cards) if (!card.mine) await setMeta(`status.seen.${card.key}`, '1').catch(() => {});
    redraw();
    attempt(refreshRings);
  };
  attempt(load);

  async function share() {
    const trimmed = text.trim();
    if (!trimmed) return;
    text = '';
    await post(trimmed, bg);
    await load();
  }

  sheet(
    () =>
      html`<h2>${t('status.title')}</h2>
        <p class="muted">${t('status.note')}</p>
        <label class="field"
          >${t('status.share')}<textarea
            rows="2"
            maxlength=${STATUS_TEXT_MAX}
            .value=${text}
            @input=${(/** @type {Event} */ e) => ((text = fieldOf(e).value), redraw())}
          ></textarea>
        </label>
        <div class="chips" role="radiogroup" aria-label=${t('status.colours')}>
          ${STATUS_COLOURS.map(
            (colour, at) =>
              html`<button
                class="swatch"
                role="radio"
                aria-checked=${bg === at}
                aria-label=${t('status.colour', { n: at + 1 })}
                style=${styleMap({ background: colour })}
                @click=${() => ((bg = at), redraw())}
              ></button>`,
          )}
        </div>
        <div class="actions">
          <button class="primary" ?disabled=${!text.trim()} @click=${share}>${t('status.post')}</button>
        </div>
        <div class="status-cards">
          ${
            cards === null
              ? html`<p class="muted">${t('common.loading')}</p>`
              : cards.length === 0
                ? html`<p class="muted">${t('status.none')}</p>`
                : cards.map(
                    (card) =>
                      html`<article class="status-card" style=${styleMap({ background: STATUS_COLOURS[card.bg] })}>
                        <p dir="auto">${card.text}</p>
                        ${card.media ? html`<p class="hint">${t('status.media')}</p>` : nothing}
                        <footer><bdi>${card.who}</bdi> · ${fmtWhen(card.ts)}</footer>
                      </article>`,
                  )
          }
        </div>`,
  );
}

export function installStatus() {
  hooks.hasStatusRing = (identity) => ringed.has(identity);
  hooks.statusList = listStatuses;
  hooks.openStatus = openStatus;
  hooks.refreshStatusRings = () => attempt(refreshRings);
  slots.sideButtons.add(() => iconButton('status', t('status.title'), openStatus), 40);
  appEntered.on(() => attempt(refreshRings));
  onBody('status', async ({ conv, from }) => {
    if (await fromContact(conv, from)) ringsSoon();
  });
}
