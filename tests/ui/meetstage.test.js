import assert from 'node:assert/strict';
import { test } from 'node:test';
import { extendStroke, galleryPage, headCount, penPoint, zoomPan, zoomStep } from '../../ui/shared/call/stage.js';

const people = (n) => Array.from({ length: n }, (_, i) => `p${i}`);

test('the gallery shows 25 tiles a page, sized to the stage, with room for the pager', () => {
  const first = galleryPage(people(26), 0, 1600, 900);
  assert.equal(first.pages, 2);
  assert.equal(first.shown.length, 25);
  assert.equal(first.columns, 5);
  // Five rows share the height left under the 44 px pager, less four gaps; width follows at 16:9.
  assert.equal(first.rowHeight, Math.floor((Math.floor(((900 - 44 - 32) / 5) * (16 / 9)) * 9) / 16));
  const second = galleryPage(people(26), 1, 1600, 900);
  assert.deepEqual(second.shown, ['p25']);
  assert.equal(second.columns, 1);
  // A page past the end falls back to the last one; one page needs no pager.
  assert.equal(galleryPage(people(26), 7, 1600, 900).page, 1);
  const alone = galleryPage(people(3), 2, 1200, 400);
  assert.equal(alone.page, 0);
  assert.equal(alone.pages, 1);
  assert.equal(alone.tileWidth, Math.floor(Math.min((1200 - 16) / 3, 400 * (16 / 9))));
  assert.equal(galleryPage([], 0, 800, 600).shown.length, 0);
});

test('the shared screen zooms between 1 and 6, pans only while magnified, and centres again at 1', () => {
  let zoom = { scale: 1, x: 0, y: 0 };
  assert.deepEqual(zoomPan(zoom, 30, 30), zoom);
  for (let i = 0; i < 40; i++) zoom = zoomStep(zoom, -1);
  assert.equal(zoom.scale, 6);
  zoom = zoomPan(zoom, 30, -10);
  assert.deepEqual([zoom.x, zoom.y], [30, -10]);
  zoom = zoomStep(zoom, 1);
  assert.ok(Math.abs(zoom.scale - 5.4) < 1e-9 && zoom.x === 30);
  for (let i = 0; i < 40; i++) zoom = zoomStep(zoom, 1);
  assert.deepEqual(zoom, { scale: 1, x: 0, y: 0 });
});

test('pen points are fractions of the canvas with 4 decimals, kept inside it, and a stroke stops at 4,000 numbers', () => {
  assert.deepEqual(penPoint(100, 50, { width: 300, height: 200 }), [0.3333, 0.25]);
  assert.deepEqual(penPoint(-5, 900, { width: 300, height: 200 }), [0, 1]);
  assert.deepEqual(penPoint(5, 5, { width: 0, height: 0 }), [0, 0]);
  let pts = [];
  for (let i = 0; i < 2100; i++) pts = extendStroke(pts, [0.5, 0.5]);
  assert.equal(pts.length, 4000);
});

test('the head count is everyone let in, me included, or while rooms are open the people of my room', () => {
  const roles = { host: 'host', amy: 'panelist', bob: 'panelist', carl: 'panelist' };
  const closed = { open: false, rooms: {} };
  const rooms = { open: true, rooms: { 1: ['host', 'amy', 'bob'], 2: ['carl', 'gone'] } };
  for (const [what, room, me, n] of [
    ['a meeting', { roles, breakout: closed }, 'amy', 4],
    ['still knocking: the host and me', { roles: { host: 'host' }, breakout: closed }, 'jo', 2],
    ['a webinar viewer counts the viewers too', { roles: { ...roles, v1: 'attendee' }, breakout: closed }, 'v1', 5],
    ['alone in room 2, with someone who left', { roles, breakout: rooms }, 'carl', 1],
    ['room 1', { roles, breakout: rooms }, 'bob', 3],
    ['a latecomer in no room yet', { roles: { ...roles, dan: 'panelist' }, breakout: rooms }, 'dan', 5],
  ])
    assert.equal(headCount(room, me), n, what);
});
