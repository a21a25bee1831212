// My photo and Info line, sent to each contact inside our 1:1 chat as a hidden body, and theirs as they send them.
// Nothing is uploaded anywhere; who gets mine follows my privacy choice.

import { html, nothing } from 'lit-html';
import {
  ABOUT_MAX,
  ABOUT_PRESETS,
  PHOTO_SIDE,
  PHOTO_TARGET_BYTES,
  QUALITY_STEPS,
  asPrivacy,
  checkPhoto,
  cleanAbout,
  isNewer,
  mayChangeGroupPhoto,
  mayReceive,
  mayShare,
  nextQuality,
  squareCrop,
} from '../shared/profilePhoto.js';
import { sha256Hex } from '../shared/digest.js';
import { parseBody } from '../shared/bodies.js';
import { asList, parseRecord } from '../shared/values.js';
import { stage } from '../chat/viewer/staging.js';
import { fileSrc, invoke, removeCache, req, writeCache } from '../core/bridge.js';
import { chatsRefreshed, onBody } from '../core/events.js';
import { tr } from '../core/i18n.js';
import { setMeta } from '../core/meta.js';
import { sendBody } from '../core/send.js';
import { confirmBox } from '../core/sheets.js';
import { hooks, slots } from '../core/slots.js';
import { S, contactOf, isDeletedContact, isOwnDevice, me } from '../core/state.js';
import { debounce } from '../core/timing.js';
import { toast } from '../core/toast.js';
import { redraw } from '../core/view.js';

/** @typedef {import('../shared/profilePhoto.js').About} About */
/** @typedef {import('../shared/profilePhoto.js').PhotoPayload} PhotoPayload */
/** @typedef {import('../shared/records.js').Contact} Contact */

const RESCAN_ROWS = 200;
const EMOJI = ['', '🙂', '💼', '📅', '🔋', '🚨', '🕌', '✈️'];

/** @param {string} key @param {Record<string, string | number>} [variables] */
const p = (key, variables) => tr('profile', key, variables);

/** @param {string} key @returns {{v: number, h: string | null, path: string | null}} */
export const storedPhoto = (key) => {
  const record = parseRecord(S.meta[`pfp.${key}`]);
  return { v: Number(record?.v) || 0, h: record?.h ?? null, path: record?.path ?? null };
};
/** @param {string} identity @returns {{v: number, a: About | null}} */
const storedAbout = (identity) => {
  const record = parseRecord(S.meta[`about.${identity}`]);
  return { v: Number(record?.v) || 0, a: cleanAbout(record?.a) };
};

export const myPrivacy = () => asPrivacy(S.meta['pfp.priv']);
const myVersion = () => Math.max(storedPhoto(me()).v, storedAbout(me()).v);

/**
 * The cache file of a photo: its key made safe and its hash, so that a new picture never takes an old one's name,
 * which the window would go on drawing from what it loaded before.
 * @param {string} key @param {string} h
 */
const cacheName = (key, h) => `pfp-${key.replace(/[^0-9a-zA-Z_-]/g, '').slice(0, 80)}-${h.slice(0, 16)}.img`;

let storing = Promise.resolve();

/**
 * Keeps a photo, or its absence, under a key with its version; the file of the photo it replaces goes. Photos are
 * kept one at a time, so that each one that arrives in a burst removes the file of the one before.
 * @param {string} key @param {number} v @param {{bytes: Uint8Array, h: string} | null} photo
 */
export function store(key, v, photo) {
  const turn = storing.then(() => keep(key, v, photo));
  storing = turn.catch(() => {});
  return turn;
}

/** @param {string} key @param {number} v @param {{bytes: Uint8Array, h: string} | null} photo */
async function keep(key, v, photo) {
  const before = storedPhoto(key).path;
  const path = photo ? await writeCache(cacheName(key, photo.h), photo.bytes) : null;
  await setMeta(`pfp.${key}`, JSON.stringify({ v, h: photo?.h ?? null, path }));
  if (key === me()) await setMeta('pfp.mine.d', photo ? payloadOf(photo).d : '');
  if (before && before !== path) await removeCache(before).catch(console.warn);
  redraw();
}

/** @returns {PhotoPayload | null} */
function myPayload() {
  const { h } = storedPhoto(me());
  const d = S.meta['pfp.mine.d'];
  return h && d ? { h, d } : null;
}

let running = /** @type {Promise<void> | null} */ (null);
let again = false;

/** Sends my photo and Info to each contact whose last copy is out of date. One run at a time. */
export function broadcast(flags = {}) {
  if (running) {
    again = true;
    return running;
  }
  running = sendAround(flags).finally(() => {
    running = null;
    if (again) {
      again = false;
      broadcast();
    }
  });
  return running;
}

/** @param {{rm?: boolean, arm?: boolean}} flags */
async function sendAround(flags) {
  const privacy = myPrivacy();
  const v = myVersion();
  if (!v) return;
  for (const contact of S.contacts) {
    if (contact.identity === me()) continue;
    const allowed = mayShare(contact, privacy) && !isDeletedContact(contact);
    const mark = `${v}:${allowed ? 1 : 0}`;
    const key = `pfp.sent.${contact.identity}`;
    const sent = S.meta[key];
    if (sent === mark) continue;
    // Someone who may not see it and never got anything needs no word of it.
    if (!allowed && !sent) {
      await setMeta(key, mark);
      continue;
    }
    const body = {
      t: 'prof',
      v,
      ph: allowed ? myPayload() : null,
      a: allowed ? storedAbout(me()).a : null,
      ...(flags.rm && { rm: 1 }),
      ...(flags.arm && { arm: 1 }),
    };
    try {
      await sendBody(body, contact.chatId);
      await setMeta(key, mark);
    } catch {
      // The mark stays as it was: the next run tries again.
    }
  }
}

/** @param {import('../core/events.js').Arrival} arrival */
async function onProf({ conv, from, body }) {
  const { v } = body;
  if (typeof v !== 'number') return;
  const ph = body.ph ?? null;
  const checked = ph ? await checkPhoto(ph) : null;
  if (checked && !checked.ok) return;
  const photo = checked?.ok ? checked : null;
  const contact = contactOf(from);
  if (from === me() || (contact && isOwnDevice(contact) && !contact.revoked)) {
    // Set on this device or on another of mine: my own photo and Info.
    if (!isNewer(v, myVersion())) return;
    if (photo || body.rm) await store(me(), v, photo);
    const about = cleanAbout(body.a);
    if (about || body.arm) await setMeta(`about.${me()}`, JSON.stringify({ v, a: about }));
    return;
  }
  if (!contact || contact.chatId !== conv || !mayReceive(contact)) return;
  if (!isNewer(v, Math.max(storedPhoto(from).v, storedAbout(from).v))) return;
  await store(from, v, photo);
  await setMeta(`about.${from}`, JSON.stringify({ v, a: cleanAbout(body.a) }));
}

/** A group's photo, from a member whom the group's rules allow. @param {import('../core/events.js').Arrival} arrival */
async function onGroupPhoto({ conv, from, body }) {
  const group = S.groups.find((one) => one.id === conv);
  if (!group?.members.length || typeof body.v !== 'number') return;
  const policy = await req('group.policy', { conv }).catch(() => null);
  if (!mayChangeGroupPhoto(group, policy, from) || !isNewer(body.v, storedPhoto(conv).v)) return;
  const checked = body.ph ? await checkPhoto(body.ph) : null;
  if (checked && !checked.ok) return;
  await store(conv, body.v, checked?.ok ? checked : null);
}

/** Whether I may change a group's photo, by the group's policy as the engine holds it. @param {string} conv */
async function mayChangeOurs(conv) {
  const group = S.groups.find((one) => one.id === conv);
  const policy = await req('group.policy', { conv }).catch(() => null);
  return Boolean(group && mayChangeGroupPhoto(group, policy, me()));
}

/**
 * Gives a group a new photo, or none, and sends it to its members.
 * @param {string} conv @param {{bytes: Uint8Array, h: string} | null} photo
 */
export async function setGroupPhoto(conv, photo) {
  if (!(await mayChangeOurs(conv))) throw new Error(p('adminOnly'));
  const v = Date.now();
  await sendBody({ t: 'gpfp', v, ph: photo ? payloadOf(photo) : null }, conv);
  await store(conv, v, photo);
}

/** Whether I may change each group's photo, as last asked; asked again after the groups change. @type {Map<string, boolean>} */
const allowed = new Map();

/** The photo part of a group's information sheet. */
function groupPhotoSection() {
  /** @param {string} conv @param {boolean} remove */
  const change = async (conv, remove) => {
    try {
      if (remove) {
        if (!(await confirmBox(p('removeTitle'), p('groupRemoveBody'), p('remove'), true))) return;
        await setGroupPhoto(conv, null);
        toast(p('photoRemoved'));
      } else {
        const photo = await pickPhoto();
        if (!photo) return;
        await setGroupPhoto(conv, photo);
        toast(p('photoUpdated'));
      }
    } catch (error) {
      toast(error instanceof Error ? error.message : String(error));
    }
  };
  return (/** @type {import('../shared/records.js').Chat} */ chat) => {
    const conv = chat.id;
    if (!allowed.has(conv)) {
      allowed.set(conv, false);
      mayChangeOurs(conv).then((yes) => (allowed.set(conv, yes), redraw()));
    }
    const { path } = storedPhoto(conv);
    if (!allowed.get(conv)) return html`<p class="muted group-photo">${p('adminOnly')}</p>`;
    return html`<div class="actions centred group-photo">
      <button @click=${() => change(conv, false)}>${p(path ? 'change' : 'add')}</button>
      ${path ? html`<button @click=${() => change(conv, true)}>${p('remove')}</button>` : nothing}
    </div>`;
  };
}

/** Takes, once per contact, the newest photo and Info that a contact sent while still a request. */
async function rescan() {
  for (const contact of S.contacts) {
    const mark = `pfp.scan.${contact.identity}`;
    if (!mayReceive(contact) || S.meta[mark]) continue;
    const rows = asList(await req('messages', { conv: contact.chatId, limit: RESCAN_ROWS }).catch(() => null));
    const newest = rows
      .filter((row) => row.author === contact.identity)
      .map((row) => ({ row, body: parseBody(row.body) }))
      .filter(({ body }) => body?.t === 'prof')
      .at(-1);
    if (newest?.body)
      await onProf({ conv: contact.chatId, id: newest.row.id, from: contact.identity, body: newest.body });
    await setMeta(mark, '1');
  }
}

/** Decodes a picture, crops it square and encodes it small, without its metadata. @param {string} path */
async function encode(path) {
  // The page reads only what the shell has staged in its cache.
  // An image element turns the picture as its orientation says.
  const bitmap = Object.assign(new Image(), { src: await stage({ path, hash: '' }) });
  await bitmap.decode();
  const { x, y, side } = squareCrop(bitmap.naturalWidth, bitmap.naturalHeight);
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = PHOTO_SIDE;
  const context = /** @type {CanvasRenderingContext2D} */ (canvas.getContext('2d'));
  context.fillStyle = '#ffffff';
  context.fillRect(0, 0, PHOTO_SIDE, PHOTO_SIDE);
  context.drawImage(bitmap, x, y, side, side, 0, 0, PHOTO_SIDE, PHOTO_SIDE);
  for (let quality = QUALITY_STEPS[0]; ;) {
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', quality / 100));
    const bytes = new Uint8Array(await /** @type {Blob} */ (blob).arrayBuffer());
    const next = nextQuality(quality);
    if (bytes.length <= PHOTO_TARGET_BYTES || next === null) return { bytes, h: await sha256Hex(bytes) };
    quality = next;
  }
}

/** Asks for a picture and makes a photo of it; null when cancelled or unreadable, which it says. */
export async function pickPhoto() {
  const path = await invoke('pick_image');
  if (!path) return null;
  toast(p('preparing'));
  try {
    return await encode(path);
  } catch {
    toast(p('unreadable'));
    return null;
  }
}

/** @param {{bytes: Uint8Array, h: string}} photo @returns {PhotoPayload} */
export const payloadOf = (photo) => ({ h: photo.h, d: btoa(String.fromCharCode(...photo.bytes)) });

export async function setMyPhoto() {
  const photo = await pickPhoto();
  if (!photo) return;
  await store(me(), Date.now(), photo);
  toast(p('photoUpdated'));
  await broadcast();
}

export async function removeMyPhoto() {
  if (!(await confirmBox(p('removeTitle'), p('removeBody'), p('remove'), true))) return;
  await store(me(), Date.now(), null);
  toast(p('photoRemoved'));
  await broadcast({ rm: true });
}

/** @param {unknown} info null clears it @param {boolean} [saving] from "Save info", which says saved even when empty */
export async function setMyAbout(info, saving = false) {
  const about = cleanAbout(info);
  await setMeta(`about.${me()}`, JSON.stringify({ v: Date.now(), a: about }));
  toast(p(about || saving ? 'aboutSaved' : 'aboutCleared'));
  await broadcast(about ? {} : { arm: true });
}

/** @param {string} value */
export async function setPrivacy(value) {
  await setMeta('pfp.priv', asPrivacy(value));
  await broadcast();
}

/** @param {About | null} about */
const aboutLine = (about) => (about ? [about.e, about.s].filter(Boolean).join(' ') : '');

/** My photo, Info and who sees them: the profile part of the Settings sheet. */
export function profileSection() {
  const photo = storedPhoto(me());
  const about = storedAbout(me()).a;
  const privacy = myPrivacy();
  let emoji = about?.e ?? '';
  const field = () => /** @type {HTMLInputElement | null} */ (document.querySelector('#profile-about'));
  const save = () => setMyAbout({ s: field()?.value ?? '', e: emoji }, true);
  return html`<section class="profile-section" aria-label=${p('title')}>
    <h3>${p('title')}</h3>
    <div class="profile-photo">
      ${photo.path ? html`<img class="avatar large" alt="" src=${fileSrc(photo.path)} />` : nothing}
      <button @click=${setMyPhoto}>${p(photo.path ? 'change' : 'add')}</button>
      ${photo.path ? html`<button @click=${removeMyPhoto}>${p('remove')}</button>` : nothing}
    </div>
    <p class="muted">${p('photoNote')}</p>
    <h4>${p('info')}</h4>
    <div class="chips" role="group" aria-label=${p('emoji')}>
      ${EMOJI.map(
        (one) =>
          html`<button
            class="chip"
            aria-pressed=${emoji === one}
            @click=${(/** @type {Event} */ event) => {
              emoji = one;
              for (const chip of /** @type {HTMLElement} */ (event.currentTarget).parentElement?.children ?? [])
                chip.setAttribute('aria-pressed', String(chip === event.currentTarget));
            }}
          >
            ${one || p('noEmoji')}
          </button>`,
      )}
    </div>
    <input
      id="profile-about"
      maxlength=${ABOUT_MAX}
      placeholder=${p('infoHint')}
      aria-label=${p('info')}
      .value=${about?.s ?? ''}
    />
    <div class="chips">
      ${ABOUT_PRESETS.map(
        (preset) =>
          html`<button class="chip" @click=${() => Object.assign(field() ?? {}, { value: p(`preset.${preset}`) })}>
            ${p(`preset.${preset}`)}
          </button>`,
      )}
    </div>
    <div class="actions start">
      <button class="primary" @click=${save}>${p('saveInfo')}</button>
      <button @click=${() => setMyAbout(null)}>${p('clearInfo')}</button>
    </div>
    <h4>${p('who')}</h4>
    <div class="choices" role="radiogroup" aria-label=${p('who')}>
      ${['all', 'verified', 'none'].map(
        (value) =>
          html`<label class="check">
            <input type="radio" name="pfp-priv" .checked=${privacy === value} @change=${() => setPrivacy(value)} />
            ${p(`privacy.${value}`)}
          </label>`,
      )}
    </div>
    <p class="muted">${p('privacyNote')}</p>
  </section>`;
}

/** Contacts who were requests when they sent theirs are read once they are accepted. */
const afterContactsChange = debounce(1500, async () => {
  await rescan().catch(() => {});
  await broadcast();
});

export function installProfile() {
  hooks.photoOf = (id) => {
    const { path } = storedPhoto(id);
    return path ? fileSrc(path) : null;
  };
  slots.contactAbout.add((/** @type {Contact} */ contact) => {
    const line = aboutLine(storedAbout(contact.identity).a);
    return line ? html`<p class="about-line" dir="auto">${line}</p>` : null;
  });
  slots.settingsProfile.add(profileSection);
  slots.groupInfo.add(groupPhotoSection(), 10);
  onBody('prof', onProf);
  onBody('gpfp', onGroupPhoto);
  chatsRefreshed.on(afterContactsChange);
  chatsRefreshed.on(() => allowed.clear());
}
