// Groups and events: the people sheet that creates them or adds to them, the codes and links that let others in,
// the group's information sheet, and the reminders that this computer sends while it runs.

import { html, nothing } from 'lit-html';
import { chatAvatar } from '../core/avatar.js';
import { req } from '../core/bridge.js';
import { refreshChats, showNow } from '../core/chats.js';
import { copyText } from '../core/clipboard.js';
import { claimedNames } from '../core/conversations.js';
import { fe } from '../core/errors.js';
import { appEntered, attempt } from '../core/events.js';
import { t, tr } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { meta, setMeta } from '../core/meta.js';
import { openChat } from '../core/navigation.js';
import { qrImage } from '../core/qr.js';
import { sendBody } from '../core/send.js';
import { closeSheet, sheet } from '../core/sheets.js';
import { hooks, slots } from '../core/slots.js';
import { S, nameOf } from '../core/state.js';
import { toast } from '../core/toast.js';
import { fieldOf, redraw } from '../core/view.js';
import {
  EVENT_HOURS,
  GROUP_LINK_MS,
  GUEST_CODE_MS,
  addEvent,
  dueReminders,
  groupName,
  reminderId,
} from '../shared/groups.js';
import { withGroup } from '../shared/listing.js';
import { filterContacts } from '../shared/newflow.js';
import { parseJson } from '../shared/values.js';

/** @typedef {import('../shared/records.js').Chat} Chat */
/** @typedef {'group' | 'event' | 'meeting'} GroupType */

const NAME_MAX = 60;
const REMIND_EVERY_MS = 30_000;

/** @typedef {(group: string, name: string) => Promise<import('../shared/bodies.js').Body>} InviteMaker */

/** @param {string} group @param {string} name @param {boolean} event @param {boolean} circle */
const plainInvite = async (group, name, event, circle) => {
  const { link } = await req('invite.create', { kind: 'group', chatId: group });
  return { t: 'ginv', link: withGroup(link, group, event, circle), name };
};

/**
 * Invites one person by a "ginv" body in their chat. False when it could not be done: they can be invited later.
 * @param {string} group @param {string} name @param {string} chatId the direct chat
 * @param {{event?: boolean, circle?: boolean, inviteFor?: InviteMaker}} flags
 */
export async function inviteInto(group, name, chatId, { event = false, circle = false, inviteFor } = {}) {
  try {
    await sendBody(await (inviteFor ?? ((g, n) => plainInvite(g, n, event, circle)))(group, name), chatId);
    return true;
  } catch {
    return false;
  }
}

/**
 * @param {string} name
 * @param {GroupType} type
 * @param {Chat[]} invitees direct chats
 * @returns {Promise<string>} the new group's id
 */
export async function createGroup(name, type, invitees) {
  const { id } = await req('group.create', { name });
  await setMeta(`created.${id}`, String(Date.now()));
  if (type === 'event') await setMeta(`kind.${id}`, 'event');
  const sub = { event: tr('nf', 'eventCreated'), meeting: tr('nf', 'meeting'), group: tr('nf', 'groupCreated') }[type];
  showNow({ id, type: type === 'event' ? 'event' : 'group', name, sub });
  for (const chat of invitees) await inviteInto(id, name, chat.id, { event: type === 'event' });
  await refreshChats();
  return id;
}

/**
 * The card of a link that others use to come in.
 * @param {string} title @param {string} note @param {{link: string} | null} made @param {unknown} buttons
 */
const linkCard = (title, note, made, buttons) =>
  html`<h2 dir="auto">${title}</h2>
    <p class="muted">${note}</p>
    ${made ? qrImage(made.link) : html`<div class="qr waiting" role="status">${t('invite.making')}</div>`}
    <div class="actions centred">
      ${made ? html`<button @click=${() => copyText(made.link, tr('nf', 'linkCopied'))}>${icon('link')}${tr('nf', 'copyLink')}</button>` : nothing}
      ${buttons}
    </div>`;

/**
 * Shows a link of a group or event as a picture to share.
 * @param {string} id @param {string} name @param {boolean} event @param {{link: string, until: number}} made
 */
const cardButton = (id, name, event, { link, until }) =>
  html`<button
    @click=${() => hooks.openInviteCard?.({ kind: event ? 'event' : 'group', link, name, chatId: id, photoKey: id, until })}
  >
    ${icon('image')}${tr('card', 'title')}
  </button>`;

/** A code for guests of an event or group: it lets in anyone who has it, for 12 hours. @param {string} id @param {string} name */
export function showGroupCode(id, name, event = S.meta[`kind.${id}`] === 'event') {
  /** @type {{link: string, until: number} | null} */
  let made = null;
  const make = () => {
    made = null;
    redraw();
    req('invite.create', { kind: 'group', chatId: id, ttlMs: GUEST_CODE_MS })
      .then(
        ({ link, expiresAt }) => (made = { link: withGroup(link, id, event), until: expiresAt }),
        (error) => toast(fe(error)),
      )
      .finally(redraw);
  };
  make();
  sheet(() =>
    linkCard(
      name,
      tr('nf', 'guestHint'),
      made,
      html`${made ? cardButton(id, name, event, made) : nothing}
        <button @click=${() => openNewGroup('add', { target: id, event })}>
          ${icon('personAdd')}${tr('nf', 'addFromContacts')}
        </button>
        <button @click=${make}>${tr('nf', 'nextGuest')}</button>
        <button class="primary" data-close>${t('common.done')}</button>`,
    ),
  );
}

/** The link of a new group, on which the host admits each person. @param {string} id @param {string} name */
export async function nfAfterCreate(id, name, event = false) {
  const params = { kind: 'group', chatId: id, ttlMs: GROUP_LINK_MS, maxUses: 0, approval: true };
  const made = await req('invite.create', params).catch(() => null);
  if (!made) return;
  const link = { link: withGroup(made.link, id, event), until: made.expiresAt };
  sheet(
    linkCard(
      name,
      tr('nf', 'linkHint'),
      link,
      html`${cardButton(id, name, event, link)}
        <button @click=${() => openNewGroup('add', { target: id, event })}>
          ${icon('personAdd')}${tr('nf', 'addFromContacts')}
        </button>
        <button class="primary" data-close>${tr('nf', 'open')}</button>`,
    ),
  );
}

/**
 * Makes the circle, and gives what shows it once the people sheet is closed.
 * @typedef {(name: string, options: {ann: boolean, invitees: Chat[]}) => Promise<(() => unknown) | null>} CircleMaker
 */

/** The people who may be asked into a group: contacts not deleted, blocked or still asking. */
export const invitable = () =>
  S.chats.filter(
    (chat) => chat.contact && !chat.request && !chat.contact.blocked && !chat.saved && !chat.contactDeleted,
  );

/**
 * Chooses people for a new group, event or circle, or for one that exists.
 * @param {'group' | 'event' | 'circle' | 'add'} mode
 * @param {{target?: string, event?: boolean, inviteFor?: InviteMaker, title?: string, makeCircle?: CircleMaker}}
 *   [options] `inviteFor` makes the invite each chosen person gets (a meeting's, say); `makeCircle` is the feed's
 */
export function openNewGroup(mode, { target = '', event = false, inviteFor, title: asked, makeCircle } = {}) {
  let query = '';
  let name = '';
  let hours = 6;
  let ann = false;
  let busy = false;
  let problem = '';
  /** @type {Chat[]} */
  let chosen = [];
  const title =
    asked ??
    { group: tr('nf', 'group'), event: tr('nf', 'event'), circle: tr('nf', 'circle'), add: tr('nf', 'addTitle') }[mode];
  const people = invitable;

  /** @param {Chat} chat */
  const toggle = (chat) => {
    chosen = chosen.includes(chat) ? chosen.filter((other) => other !== chat) : [...chosen, chat];
    redraw();
  };

  async function addPeople() {
    const targetName = S.groups.find((group) => group.id === target)?.name ?? '';
    let count = 0;
    for (const chat of chosen) if (await inviteInto(target, targetName, chat.id, { event, inviteFor })) count += 1;
    toast(inviteFor ? tr('mk', 'sent', { n: count }) : tr('nf', 'added', { n: count }));
    closeSheet();
  }

  async function create() {
    if (mode === 'circle' && makeCircle) {
      const show = await makeCircle(name.trim() || tr('nf', 'circle'), { ann, invitees: chosen });
      closeSheet();
      await show?.();
      return;
    }
    const type = mode === 'event' ? 'event' : 'group';
    const named = groupName(
      name,
      chosen.map((chat) => chat.name),
      title,
    );
    const id = await createGroup(named, type, chosen);
    if (type === 'event') {
      const entry = { id, name: named, created: Date.now(), hours };
      await meta.put('rc16.events', JSON.stringify(addEvent(S.meta['rc16.events'], entry))).catch(() => {});
    }
    closeSheet();
    await openChat(id);
    if (type === 'event') showGroupCode(id, named, true);
    else await nfAfterCreate(id, named);
  }

  async function go() {
    if (busy) return;
    busy = true;
    problem = '';
    redraw();
    try {
      await (mode === 'add' ? addPeople() : create());
    } catch (error) {
      problem = fe(error);
    } finally {
      busy = false;
      redraw();
    }
  }

  const hourLabel = (/** @type {number} */ value) => (value ? `${value} h` : tr('nf', 'noEnd'));

  sheet(() => {
    const shown = filterContacts(people(), query);
    const all = people();
    return html`<h2>${title}</h2>
      ${
        mode === 'add'
          ? nothing
          : html`<label class="field"
              >${mode === 'event' ? tr('nf', 'eventName') : mode === 'circle' ? tr('feed', 'circleName') : tr('nf', 'name')}<input
                maxlength=${NAME_MAX}
                autocomplete="off"
                .value=${name}
                @input=${(/** @type {Event} */ e) => (name = fieldOf(e).value)}
            /></label>`
      }
      ${
        mode === 'event'
          ? html`<p class="label">${tr('nf', 'duration')}</p>
              <div class="chips" role="radiogroup" aria-label=${tr('nf', 'duration')}>
                ${EVENT_HOURS.map(
                  (value) =>
                    html`<button
                      class="chip"
                      role="radio"
                      aria-checked=${hours === value}
                      @click=${() => {
                        hours = value;
                        redraw();
                      }}
                    >
                      ${hourLabel(value)}
                    </button>`,
                )}
              </div>
              <p class="hint">${tr('nf', 'eventHint')}</p>`
          : nothing
      }
      ${
        mode === 'circle'
          ? html`<p class="hint">${tr('nf', 'circleHint')}</p>
              <label class="check"
                ><input
                  type="checkbox"
                  name="ann"
                  .checked=${ann}
                  @change=${(/** @type {Event} */ e) => (ann = fieldOf(e).checked)}
                />
                ${tr('feed', 'annToggle')}</label
              >
              <p class="hint">${tr('feed', 'annNote')}</p>`
          : nothing
      }
      <div class="chips chosen">
        ${chosen.map((chat) => html`<button class="chip" data-chosen=${chat.id} @click=${() => toggle(chat)}><bdi>${chat.name}</bdi> ×</button>`)}
      </div>
      <label class="search"
        >${icon('search')}<input
          autocomplete="off"
          aria-label=${tr('nf', 'search')}
          placeholder=${tr('nf', 'search')}
          @input=${(/** @type {Event} */ e) => {
            query = fieldOf(e).value.trim();
            redraw();
          }}
      /></label>
      <div class="menu-list people" role="listbox" aria-multiselectable="true" aria-label=${tr('nf', 'contacts')}>
        ${shown.map(
          (chat) =>
            html`<button
              class="menu-item"
              role="option"
              aria-selected=${chosen.includes(chat)}
              data-person=${chat.contact?.identity ?? ''}
              @click=${() => toggle(chat)}
            >
              ${chatAvatar(chat, 'small')}<bdi class="grow">${chat.name}</bdi
              >${chosen.includes(chat) ? icon('check') : nothing}
            </button>`,
        )}
        ${shown.length === 0 ? html`<p class="muted">${all.length === 0 ? tr('nf', 'empty') : tr('nf', 'noMatch', { query })}</p>` : nothing}
      </div>
      <p class="problem" role="alert">${problem || nothing}</p>
      <div class="actions">
        <button class="primary" data-create ?disabled=${busy || (mode === 'add' && chosen.length === 0)} @click=${go}>
          ${chosen.length > 0 ? tr('nf', 'createN', { n: chosen.length }) : tr('nf', 'create')}
        </button>
      </div>`;
  });
}

/** The information sheet of a group: its photo, name, members and wallpaper. @param {Chat} chat */
export function openGroupInfo(chat) {
  /** @type {{total: number, members: string[]} | null} */
  let list = null;
  req('group.members', { conv: chat.id, limit: 200 })
    .then(
      (found) => (list = found),
      () => (list = { total: chat.members?.length ?? 0, members: chat.members ?? [] }),
    )
    .finally(redraw);
  sheet(() => {
    const group = S.groups.find((known) => known.id === chat.id);
    return html`<div class="profile">
        ${chatAvatar(chat, 'large')}
        <div class="profile-text">
          <h2 dir="auto">${group?.name || chat.name}</h2>
          <p class="muted">${list ? t('list.members', { n: list.total }) : t('common.loading')}</p>
        </div>
      </div>
      ${slots.groupInfo.all(chat)}
      <div class="menu-list members">
        ${(list?.members ?? []).map(
          (identity) =>
            html`<div class="menu-item" data-member=${identity}>
              <bdi class="grow">${nameOf(identity, claimedNames(chat.id).get(identity))}</bdi
              ><code class="muted">${identity.slice(0, 16)}</code>
            </div>`,
        )}
      </div>
      <div class="actions">
        <button @click=${() => showGroupCode(chat.id, group?.name || chat.name)}>
          ${icon('qr')}${tr('nf', 'guestCode')}
        </button>
        <button
          @click=${() =>
            chat.type === 'meeting' && hooks.pickMeetInvitees
              ? hooks.pickMeetInvitees(chat.id)
              : openNewGroup('add', { target: chat.id, event: chat.type === 'event' })}
        >
          ${icon('personAdd')}${tr('nf', 'addFromContacts')}
        </button>
      </div>`;
  });
}

// Reminders: messages that this computer sends into a chat at a set time, while it runs.

let flushing = false;
let engineReady = false;
/** The queue is read, changed and written back by one change at a time, so that none writes over another. */
let queueTurn = Promise.resolve();

/** @param {() => Promise<void>} change */
function inQueueTurn(change) {
  queueTurn = queueTurn.then(change, change);
  return queueTurn;
}

/** Sends what is due; what fails stays for the next round. */
export async function nfFlush() {
  if (flushing || !engineReady) return;
  flushing = true;
  await inQueueTurn(flushDue);
}

async function flushDue() {
  try {
    const { due, waiting } = dueReminders(parseJson(await meta.get('nf.remind')), Date.now());
    if (due.length === 0) return;
    /** @type {import("../shared/groups.js").Reminder[]} */
    const failed = [];
    for (const reminder of due) {
      await sendBody({ t: 'text', text: reminder.text }, reminder.chatId).catch(() => failed.push(reminder));
    }
    await meta.put('nf.remind', JSON.stringify([...failed, ...waiting]));
  } catch {
    // The engine may not be ready: the queue waits for the next round.
  } finally {
    flushing = false;
  }
}

/** @param {{chatId: string, text: string, at: number}} reminder */
export async function nfRemind(reminder) {
  await inQueueTurn(async () => {
    const queue = parseJson(await meta.get('nf.remind'));
    const entry = { id: reminderId(Date.now()), ...reminder };
    await meta.put('nf.remind', JSON.stringify([...(Array.isArray(queue) ? queue : []), entry]));
  });
  await nfFlush();
}

export function installGroups() {
  hooks.openGroupInfo = openGroupInfo;
  slots.newActions.add(() => ({ icon: 'group', label: tr('nf', 'group'), run: () => openNewGroup('group') }), 10);
  slots.newActions.add(
    () => ({ icon: 'calendar', label: tr('nf', 'eventShort'), quick: true, run: () => openNewGroup('event') }),
    70,
  );
  appEntered.on(() => {
    engineReady = true;
    attempt(nfFlush);
  });
  setInterval(() => attempt(nfFlush), REMIND_EVERY_MS);
}
