import assert from 'node:assert/strict';
import { test } from 'node:test';
import { meshCopyOf, settleMesh } from '../../ui/shared/mesh.js';

const mid = 'ab'.repeat(16);
const event = (body, more = {}) => ({
  conv: 'c'.repeat(32),
  id: 'e'.repeat(32),
  from: 'f',
  ts: 5,
  hops: 2,
  body,
  ...more,
});
const text = (more) => JSON.stringify({ t: 'text', text: 'hello', n: 'Ana', mid, ...more });

test('a mesh copy is kept under the message id only when that is one of ours', () => {
  assert.deepEqual(meshCopyOf(event(text())), {
    id: mid,
    copy: { mid, text: 'hello', from: 'f', ts: 5, hops: 2, n: 'Ana' },
  });
  assert.equal(meshCopyOf(event(text({ mid: undefined }))).id, 'e'.repeat(32), 'no mid: the event id');
  for (const bad of ['x.y', '../a', 'AB'.repeat(16), mid.slice(1), `${mid}0`, 7, null, '']) {
    assert.equal(meshCopyOf(event(text({ mid: bad }))), null, String(bad));
  }
  assert.equal(meshCopyOf(event(text({ mid: undefined }), { id: 'short' })), null);
  for (const body of [JSON.stringify({ t: 'image', mid }), text({ text: '' }), text({ text: 3 }), 'nope', undefined]) {
    assert.equal(meshCopyOf(event(body)), null);
  }
  assert.equal(meshCopyOf(event(text({ text: 'x'.repeat(9000) }))).copy.text.length, 8000);
});

test('a copy shows until its real row is here, and is then to be removed', () => {
  const other = 'cd'.repeat(16);
  const stored = [
    [mid, JSON.stringify({ text: 'over the mesh', from: 'f', ts: 9, n: 'Ana' })],
    [other, JSON.stringify({ text: 'arrived for real', from: 'f', ts: 8 })],
    ['not.an.id', JSON.stringify({ text: 'planted', from: 'f', ts: 7 })],
    ['ef'.repeat(16), '{broken'],
  ];
  const { rows, settled } = settleMesh(stored, new Set([other]));
  assert.deepEqual(
    rows.map((row) => [row.id, row.body.text, row.ts, row.mine]),
    [[mid, 'over the mesh', 9, false]],
  );
  assert.deepEqual(settled, [other, 'not.an.id', 'ef'.repeat(16)]);
});
