// Sticker ids and the sticker pack format, shared by every edition. Pure: bad input gives a reason, never a throw.

export const LEGACY_IDS = [
  'hi',
  'thanks',
  'ok',
  'haha',
  'love',
  'wow',
  'sad',
  'sleepy',
  'go',
  'think',
  'secret',
  'party',
];
export const LIMITS = { packBytes: 1_000_000, stickers: 64, layers: 80, seconds: 3.05, nameLen: 40 };
const ID_MAX = 80;
const ID_RULE = /^[a-z0-9][a-z0-9-]{1,31}$/;

/** @param {unknown} text */
export const isPartId = (text) => typeof text === 'string' && ID_RULE.test(text);

/**
 * @param {unknown} id
 * @returns {{pack: string, sticker: string} | {builtIn: string} | null}
 */
export function parseStickerId(id) {
  if (typeof id !== 'string' || id.length > ID_MAX) return null;
  const parts = id.split('/');
  if (parts.length === 2)
    return isPartId(parts[0]) && isPartId(parts[1]) ? { pack: parts[0], sticker: parts[1] } : null;
  return parts.length === 1 && (isPartId(id) || LEGACY_IDS.includes(id)) ? { builtIn: id } : null;
}

const isObject = (/** @type {unknown} */ value) => typeof value === 'object' && value !== null && !Array.isArray(value);

/** What is wrong with an animation, or "". @param {any} l */
function animationFault(l) {
  if (!isObject(l)) return 'not an object';
  if (l.w !== 512 || l.h !== 512) return 'must be 512x512';
  if (typeof l.fr !== 'number' || !(l.fr >= 1 && l.fr <= 60)) return 'bad frame rate';
  const ip = typeof l.ip === 'number' ? l.ip : 0;
  if (typeof l.op !== 'number' || !(l.op > ip) || (l.op - ip) / l.fr > LIMITS.seconds) return 'longer than 3 s';
  if (!Array.isArray(l.layers) || l.layers.length < 1 || l.layers.length > LIMITS.layers) return 'bad layers';
  if (Array.isArray(l.assets) && l.assets.length > 0) return 'assets not allowed';
  if (l.fonts !== undefined || l.chars !== undefined) return 'fonts not allowed';
  if (!l.layers.every((/** @type {any} */ layer) => isObject(layer) && (layer.ty === 3 || layer.ty === 4)))
    return 'only shape and null layers';
  return '';
}

const nameOk = (/** @type {unknown} */ name, min = 1) =>
  typeof name === 'string' && name.length >= min && name.length <= LIMITS.nameLen;

/**
 * Accepts a pack file's text, or says why not.
 * @param {string} text
 * @returns {{pack: any} | {error: string}}
 */
export function validatePack(text) {
  if (typeof text !== 'string' || text.length > LIMITS.packBytes) return { error: 'too large' };
  let pack;
  try {
    pack = JSON.parse(text);
  } catch {
    return { error: 'not JSON' };
  }
  if (!isObject(pack) || pack.v !== 1) return { error: 'unknown version' };
  if (!isPartId(pack.id)) return { error: 'bad pack id' };
  if (!nameOk(pack.name)) return { error: 'bad name' };
  const { stickers } = pack;
  if (!Array.isArray(stickers) || stickers.length < 1 || stickers.length > LIMITS.stickers)
    return { error: 'bad sticker list' };
  const seen = new Set();
  for (const sticker of stickers) {
    if (!isObject(sticker) || !isPartId(sticker.id) || seen.has(sticker.id)) return { error: 'bad sticker id' };
    seen.add(sticker.id);
    if (!nameOk(sticker.name, 0)) return { error: `bad name for ${sticker.id}` };
    const fault = animationFault(sticker.l);
    if (fault) return { error: `${sticker.id}: ${fault}` };
  }
  const icon = seen.has(pack.icon) ? pack.icon : stickers[0].id;
  return { pack: { ...pack, icon } };
}
