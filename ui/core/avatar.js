// The round picture of a person or a chat: a photo, else initials on a colour that follows from the id.

import { html, nothing } from 'lit-html';
import { icon } from './icons.js';
import { hooks } from './slots.js';
import { showsPresence } from './state.js';

/** @typedef {'small' | 'medium' | 'large'} AvatarSize */

const TINTS = 6;

/** @param {string} name */
const initials = (name) =>
  (name.match(/(?<!\S)[\p{L}\p{N}]/gu) ?? [...name.trim()].slice(0, 1)).slice(0, 2).join('').toUpperCase();

/**
 * @param {string} id an identity, group or channel
 * @param {string} name
 * @param {{size?: AvatarSize, online?: boolean, glyph?: unknown, kind?: string}} [options] `glyph` replaces the initials
 */
export function avatar(id, name, { size = 'medium', online = false, glyph, kind = '' } = {}) {
  const photo = hooks.photoOf?.(id);
  const tint = (parseInt(id.slice(0, 4), 16) || 0) % TINTS;
  const ring = hooks.hasStatusRing?.(id) ? 'ring' : '';
  return html`<span class="avatar ${size} tint-${tint} ${ring} ${kind}" aria-hidden="true">
    ${photo ? html`<img src=${photo} alt="" />` : (glyph ?? initials(name))}
    ${online ? html`<span class="online-dot"></span>` : nothing}
  </span>`;
}

/** @param {import('../shared/records.js').Chat} chat @param {AvatarSize} [size] */
export function chatAvatar({ id, name, type, saved, live, contact }, size) {
  if (saved) return avatar(id, name, { size, glyph: icon('bookmark', true), kind: 'filled' });
  if (type === 'meeting') return avatar(id, name, { size, glyph: icon('video', true), kind: live ? 'filled' : '' });
  if (contact) return avatar(contact.identity, name, { size, online: contact.online && showsPresence(contact) });
  return avatar(id, name, { size, glyph: type === 'channel' ? '#' : undefined });
}
