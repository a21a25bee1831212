// The feed's circles: making one, joining one from an invite, the list of mine and the sheet of one, with its
// members, admins, invite and own composer.

import { html, nothing } from 'lit-html';
import { MEMBER_PAGE, canPostIn, pathUpdateDelayMs } from '../shared/feed.js';
import { withGroup } from '../shared/listing.js';
import { asList } from '../shared/values.js';
import { req } from '../core/bridge.js';
import { refreshChats } from '../core/chats.js';
import { fe } from '../core/errors.js';
import { attempt } from '../core/events.js';
import { tr } from '../core/i18n.js';
import { setMeta } from '../core/meta.js';
import { sendBody } from '../core/send.js';
import { closeSheet, confirmBox, sheet } from '../core/sheets.js';
import { hooks } from '../core/slots.js';
import { S, me } from '../core/state.js';
import { sleep } from '../core/timing.js';
import { toast } from '../core/toast.js';
import { redraw } from '../core/view.js';
import { composer, newDraft } from './feedComposer.js';
import { adminsOf, circles, f, nameOf, refresh, view } from './feedPosts.js';
import { inviteInto } from './groups.js';

const CIRCLE_NAME_MAX = 60;
const INVITE_TTL_MS = 604_800_000;

/**
 * @param {string} name
 * @param {{ann?: boolean, invitees?: import('../shared/records.js').Chat[]}} options the invitees' direct chats
 */
export async function createCircle(name, { ann = false, invitees = [] } = {}) {
  const n = name.trim().slice(0, CIRCLE_NAME_MAX);
  if (!n) return null;
  const { id } = await req('group.create', { name: n });
  await setMeta(`circle.${id}`, '1');
  await refreshChats();
  if (ann) {
    await setMeta(`circleAnn.${id}`, '1');
    await req('group.setPolicy', {
      conv: id,
      admins: [],
      sendAdmins: false,
      infoAdmins: false,
      annAdmins: true,
    }).catch(() => {});
  }
  await setMeta(`created.${id}`, String(Date.now()));
  await sendBody({ t: 'feed', o: 'circ', n, ...(ann && { a: 1 }) }, id);
  for (const chat of invitees) await inviteInto(id, n, chat.id, { circle: true });
  return id;
}

/** After an invite led into a circle: file it in the feed and refresh my place in its key tree. @param {string} conv */
export async function joined(conv) {
  await setMeta(`circle.${conv}`, '1');
  const members = S.groups.find((group) => group.id === conv)?.members.length ?? 0;
  await sleep(pathUpdateDelayMs(members));
  await req('group.update', { conv }).catch(() => {});
}

export function openCircles() {
  let ann = false;
  const create = async (/** @type {SubmitEvent} */ event) => {
    event.preventDefault();
    const name = String(new FormData(/** @type {HTMLFormElement} */ (event.currentTarget)).get('name') ?? '');
    try {
      const id = await createCircle(name, { ann });
      if (!id) return;
      closeSheet();
      await refresh();
      openCircle(id);
    } catch (error) {
      toast(fe(error));
    }
  };
  sheet(
    () =>
      html`<h2>${f('circles')}</h2>
        <p class="muted">${f('circlesNote')}</p>
        <div class="menu-list">
          ${view.circles.map(
            (circle) =>
              html`<button class="menu-item" @click=${() => openCircle(circle.id)}>
                <span class="grow">${circle.name}</span>
                <span class="muted">
                  ${f('members', { n: circle.members.length })}${circle.ann ? ` · ${f('annMode')}` : ''}${circle.mine ? ` · ${f('owner')}` : ''}
                </span>
              </button>`,
          )}
        </div>
        <form class="stack" @submit=${create}>
          <div class="chips">
            ${f('circle.presets')
              .split(',')
              .map(
                (preset) =>
                  html`<button
                    type="button"
                    class="chip"
                    @click=${(/** @type {Event} */ event) => {
                      const form = /** @type {HTMLButtonElement} */ (event.currentTarget).form;
                      const field = /** @type {HTMLInputElement | undefined} */ (form?.elements.namedItem('name'));
                      if (field) field.value = preset.trim();
                    }}
                  >
                    ${preset.trim()}
                  </button>`,
              )}
          </div>
          <input
            name="name"
            maxlength=${CIRCLE_NAME_MAX}
            placeholder=${f('circleName')}
            aria-label=${f('circleName')}
          />
          <label class="check">
            <input
              type="checkbox"
              @change=${(/** @type {Event} */ event) => (ann = /** @type {HTMLInputElement} */ (event.target).checked)}
            />
            ${f('annToggle')}
          </label>
          <p class="muted">${f('annNote')}</p>
          <div class="actions">
            <button type="button" data-close>${tr('core', 'common.cancel')}</button>
            <button class="primary">${f('createCircle')}</button>
          </div>
        </form>`,
  );
}

/** @param {string} id */
export async function openCircle(id) {
  const circle = view.circles.find((one) => one.id === id) ?? circles().find((one) => one.id === id);
  if (!circle) return;
  /** @type {string[]} */
  let members = [];
  let total = 0;
  const more = async () => {
    const page = await req('group.members', { conv: id, offset: members.length, limit: MEMBER_PAGE }).catch(() => null);
    members = [...members, ...asList(page?.members)];
    total = Number(page?.total) || members.length;
    redraw();
  };
  const invite = async () => {
    try {
      const made = await req('invite.create', {
        kind: 'group',
        chatId: id,
        target: id,
        ttlMs: INVITE_TTL_MS,
        maxUses: 0,
        approval: true,
      });
      await hooks.openInviteCard?.({
        kind: 'circle',
        link: withGroup(made.link, id, false, true),
        name: circle.name,
        chatId: id,
        until: made.expiresAt,
      });
    } catch (error) {
      toast(fe(error));
    }
  };
  const leave = async () => {
    const question = circle.mine && !admins.length ? f('leaveOwner') : f('leaveAsk', { name: circle.name });
    if (!(await confirmBox(question, '', f('leave'), true))) return;
    // The circle keeps its mark: a group left is out of the feed, and a circle out of the chat list, for good.
    await req('group.leave', { conv: id }).catch(() => {});
    closeSheet();
    await attempt(refreshChats);
    await refresh();
  };
  const remove = async (/** @type {string} */ member) => {
    if (!(await confirmBox(f('removeAsk', { name: nameOf(member) }), '', f('remove'), true))) return;
    try {
      await req('group.remove', { conv: id, member });
      members = members.filter((one) => one !== member);
      toast(f('removed'));
    } catch (error) {
      toast(fe(error));
    }
  };
  /** Adds a member to the policy's admins or takes them out; the engine keeps the announcement flag. */
  const setAdmin = async (/** @type {string} */ member, /** @type {boolean} */ on) => {
    try {
      const policy = await req('group.policy', { conv: id });
      const admins = asList(policy?.admins).filter((one) => one !== member);
      await req('group.setPolicy', {
        conv: id,
        admins: on ? [...admins, member] : admins,
        sendAdmins: Boolean(policy?.sendAdmins),
        infoAdmins: Boolean(policy?.infoAdmins),
      });
      closeSheet();
      openCircle(id);
    } catch (error) {
      toast(fe(error));
    }
  };
  /** @type {string[]} */
  let admins = view.admins[id] ?? [];
  const circleDraft = newDraft();
  const role = (/** @type {string} */ member) =>
    member === circle.owner ? f('owner') : admins.includes(member) ? f('admin') : '';
  const mayRemove = (/** @type {string} */ member) =>
    member !== me() && (circle.mine || (admins.includes(me()) && member !== circle.owner && !admins.includes(member)));
  sheet(
    () =>
      html`<h2>${circle.name}</h2>
        <p class="muted">${f('circlesNote')}</p>
        ${
          circle.mine
            ? html`<button class="primary" @click=${invite}>${f('invite')}</button>`
            : html`<p class="muted">${f('ownerOnly')}</p>`
        }
        ${canPostIn(circle, me(), admins) ? composer(circleDraft, { audience: id, onDone: closeSheet }) : nothing}
        <h3>${f('members', { n: total || circle.members.length })}</h3>
        <div class="menu-list">
          ${members.map(
            (member) =>
              html`<div class="menu-item" data-member=${member}>
                <span class="row-text"
                  ><bdi class="row-name">${nameOf(member, view.claimed.get(member))}</bdi
                  ><span class="row-preview">${role(member)}</span></span
                >
                ${
                  circle.mine && member !== me()
                    ? html`<button class="link" @click=${() => setAdmin(member, !admins.includes(member))}>
                        ${f(admins.includes(member) ? 'unadmin' : 'makeAdmin')}
                      </button>`
                    : nothing
                }
                ${
                  mayRemove(member)
                    ? html`<button class="link danger-text" @click=${() => remove(member)}>${f('remove')}</button>`
                    : nothing
                }
              </div>`,
          )}
        </div>
        ${members.length < total ? html`<button @click=${more}>${f('showMore')}</button>` : nothing}
        <div class="actions">
          <button class="destructive" @click=${leave}>${f('leaveCircle')}</button>
        </div>`,
  );
  admins = await adminsOf(id);
  view.admins[id] = admins;
  await more();
}
