import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  bars,
  clock,
  longEnough,
  correctsPitch,
  nextSpeed,
  nextVoice,
  playedBody,
  playedTarget,
  playRate,
  waveOf,
} from '../../ui/shared/voice.js';

test('speeds cycle and effects change the rate, with the pitch kept only for "normal"', () => {
  assert.deepEqual([1, 1.5, 2, 3].map(nextSpeed), [1.5, 2, 1, 1.5]);
  assert.equal(playRate(2, 'chipmunk'), 2.7);
  assert.equal(playRate(1.5, 'deep'), 1.2);
  assert.equal(playRate(7, 'robot'), 1);
  assert.deepEqual(['normal', 'deep', 'chipmunk', 'x'].map(correctsPitch), [true, false, false, true]);
  assert.deepEqual([0, 59.9, 61, 600].map(clock), ['0:00', '0:59', '1:01', '10:00']);
});

test('a recording under a second is never sent, however its length rounds', () => {
  const cases = [
    [0, false],
    [800, false],
    [999, false],
    [1000, true],
    [1499, true],
    [NaN, false],
  ];
  for (const [ms, sent] of cases) assert.equal(longEnough(ms), sent, String(ms));
});

test('waveforms: flat for broken ones, stretched in order, at most 64 digits', () => {
  assert.deepEqual(bars('', 36), Array(36).fill(2));
  assert.deepEqual(bars('12a4', 36), Array(36).fill(2));
  const stretched = bars('0123456789', 36);
  assert.equal(stretched.length, 36);
  assert.deepEqual([...new Set(stretched)], [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
  assert.deepEqual(
    stretched,
    [...stretched].sort((a, b) => a - b),
  );
  assert.equal(waveOf(Array.from({ length: 20 }, (_, i) => i * 3)).length, 20);
  assert.equal(waveOf([0, 64, 128]), '059');
  assert.equal(waveOf(Array.from({ length: 500 }, () => 50)).length, 64);
  assert.equal(waveOf([0, 0]), '00');
});

test('the "listened" receipt and which note plays on', () => {
  assert.equal(playedTarget(playedBody('m1')), 'm1');
  for (const body of [{ t: 'feed', o: 'vp', p: '' }, { t: 'feed', o: 'vp', p: 'x'.repeat(129) }, { t: 'text' }, null])
    assert.equal(playedTarget(body), null);
  const list = [
    { id: 'a', mine: false, voice: true },
    { id: 'b', mine: false, voice: true },
    { id: 'c', mine: true, voice: true },
    { id: 'd', mine: false, voice: false },
    { id: 'e', mine: false, voice: true },
  ];
  assert.deepEqual(
    ['a', 'b', 'd', 'e', 'z'].map((id) => nextVoice(list, id)),
    ['b', null, 'e', null, null],
  );
});
