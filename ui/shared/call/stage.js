// The meeting stage: who is speaking, and its geometry: the gallery's layout and pages, the presenter's
// magnification, and pen points on a shared picture.

export const PAGE_TILES = 25;
export const TILE_GAP = 8;
export const PAGER_HEIGHT = 44;
export const ZOOM_MAX = 6;
const PEN_POINTS_MAX = 4000;

/**
 * @param {{id: string | null, since: number} | null} previous
 * @param {Record<string, number>} levels
 * @param {number} now
 */
export function pickSpeaker(previous, levels, now, floor = 0.02) {
  let loudest = null;
  let level = floor;
  for (const [id, value] of Object.entries(levels)) {
    if (value > level) {
      loudest = id;
      level = value;
    }
  }
  if (!loudest || loudest === previous?.id) return previous ?? { id: null, since: now };
  if (previous?.id && now - previous.since < 1500) return previous;
  return { id: loudest, since: now };
}

/** @param {number} count @param {number} width @param {number} height */
export function galleryLayout(count, width, height) {
  const n = Math.min(count, PAGE_TILES);
  let best = { columns: 1, rows: 1, tile: 0 };
  for (let columns = 1; columns <= Math.max(n, 1); columns++) {
    const rows = Math.ceil(n / columns);
    const tile = Math.min(width / columns, ((height / rows) * 16) / 9);
    if (tile > best.tile) best = { columns, rows, tile };
  }
  return { columns: best.columns, rows: best.rows, pages: Math.max(1, Math.ceil(count / PAGE_TILES)) };
}

/**
 * One page of the gallery for a stage of this size: which tiles it holds and how large they are drawn.
 * @template T
 * @param {T[]} tiles
 * @param {number} page asked for; kept within the pages there are
 * @param {number} width
 * @param {number} height
 */
export function galleryPage(tiles, page, width, height) {
  const pages = Math.max(1, Math.ceil(tiles.length / PAGE_TILES));
  const at = Math.min(Math.max(0, Math.floor(page) || 0), pages - 1);
  const shown = tiles.slice(at * PAGE_TILES, (at + 1) * PAGE_TILES);
  const layout = galleryLayout(shown.length, width, height);
  const columns = Math.max(1, Math.min(layout.columns, shown.length));
  const rows = Math.max(1, Math.ceil(shown.length / columns));
  const pager = pages > 1 ? PAGER_HEIGHT : 0;
  const tileWidth = Math.max(
    0,
    Math.floor(
      Math.min(
        (width - TILE_GAP * (columns - 1)) / columns,
        ((height - pager - TILE_GAP * (rows - 1)) / rows) * (16 / 9),
      ),
    ),
  );
  return { page: at, pages, shown, columns, tileWidth, rowHeight: Math.floor((tileWidth * 9) / 16) };
}

/** @typedef {{scale: number, x: number, y: number}} Zoom */

/**
 * One wheel step over the shared screen: up magnifies by 1.1, down shrinks by 0.9, between 1 and 6; at 1 the
 * picture is centred again.
 * @param {Zoom} zoom @param {number} deltaY
 * @returns {Zoom}
 */
export function zoomStep(zoom, deltaY) {
  if (!deltaY) return zoom;
  const scale = Math.min(ZOOM_MAX, Math.max(1, zoom.scale * (deltaY < 0 ? 1.1 : 0.9)));
  return scale === 1 ? { scale: 1, x: 0, y: 0 } : { ...zoom, scale };
}

/** Drags the magnified picture; unmagnified it stays put. @param {Zoom} zoom @param {number} dx @param {number} dy */
export const zoomPan = (zoom, dx, dy) => (zoom.scale > 1 ? { ...zoom, x: zoom.x + dx, y: zoom.y + dy } : zoom);

/** A pointer position as fractions of the canvas, with 4 decimals, kept inside it. @param {number} x @param {number} y @param {{width: number, height: number}} box */
export function penPoint(x, y, box) {
  const fraction = (/** @type {number} */ v, /** @type {number} */ size) =>
    Math.round(Math.min(1, Math.max(0, size > 0 ? v / size : 0)) * 10_000) / 10_000;
  return [fraction(x, box.width), fraction(y, box.height)];
}

/** Adds a point to a stroke unless it would grow past what one op may carry. @param {number[]} pts @param {number[]} point */
export function extendStroke(pts, point) {
  if (pts.length + point.length > PEN_POINTS_MAX) return pts;
  return [...pts, ...point];
}

/**
 * How many people are in the meeting, me included: everyone let in, or, while breakout rooms are open, those of my
 * room. The links a window holds are no measure: a webinar's viewer has one, and a room keeps the others elsewhere.
 * @param {{roles: Record<string, string>, breakout: {open: boolean, rooms: Record<string, string[]>}}} room
 * @param {string} me
 */
export function headCount(room, me) {
  const present = Object.keys(room.roles);
  const mine = room.breakout.open ? Object.values(room.breakout.rooms).find((ids) => ids.includes(me)) : undefined;
  return new Set([me, ...(mine ? mine.filter((id) => present.includes(id)) : present)]).size;
}
