import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  audioPacket,
  audioSlot,
  layerVerdict,
  parseDelivered,
  shownPicture,
  STEP_DOWN_MS,
} from '../../../ui/shared/live/picture.js';

test('a decoder shows the highest layer, switches only at key frames and steps down when the top one stops', () => {
  const shown = { layer: 1, seenAt: 10_000 };
  const cases = [
    // [shown, layer, key, now, verdict]
    [null, 0, false, 0, 'ignore', 'the first frame needs a key frame'],
    [null, 0, true, 0, 'switch', 'a key frame starts the first decoder'],
    [shown, 1, false, 10_040, 'decode', 'the shown layer decodes, key or not'],
    [shown, 0, true, 10_040, 'ignore', 'a lower layer is ignored while the shown one flows'],
    [shown, 2, false, 10_040, 'ignore', 'a higher layer waits for its key frame'],
    [shown, 2, true, 10_040, 'switch', 'and then wins'],
    [shown, 0, false, 10_000 + STEP_DOWN_MS * 3, 'ignore', 'a step down also waits for a key frame'],
    [shown, 0, true, 10_000 + STEP_DOWN_MS - 1, 'ignore', 'not before a second without the shown layer'],
    [shown, 0, true, 10_000 + STEP_DOWN_MS, 'switch', 'after it, the picture goes on at the lower layer'],
  ];
  for (const [current, layer, key, now, verdict, why] of cases) {
    assert.equal(layerVerdict(/** @type {any} */ (current), layer, key, now), verdict, why);
  }
});

test('sound plays after an 80 ms buffer that never drifts beyond half a second', () => {
  const near = (/** @type {{at: number, next: number}} */ slot, /** @type {number[]} */ [at, next], why = '') =>
    assert.ok(Math.abs(slot.at - at) < 1e-9 && Math.abs(slot.next - next) < 1e-9, `${why}: ${JSON.stringify(slot)}`);
  near(audioSlot(0, 5, 0.02), [5.08, 5.1], 'the first block waits for the buffer');
  near(audioSlot(5.1, 5.05, 0.02), [5.1, 5.12], 'the next block follows on');
  near(audioSlot(5.1, 5.2, 0.02), [5.28, 5.3], 'a gap refills the buffer');
  near(audioSlot(6, 5.4, 0.02), [5.48, 5.5], 'blocks piled up too far ahead start again');
  // A second of blocks handed over at once would start again from the buffer and overlap itself: that is why the
  // swarm's segments are played at their own pace. Handed over one block's time apart, they follow on without a seam.
  const schedule = (/** @type {(i: number) => number} */ handedAt) => {
    let next = 0;
    return Array.from({ length: 47 }, (_, i) => {
      const slot = audioSlot(next, handedAt(i), 1024 / 48_000);
      next = slot.next;
      return slot.at;
    });
  };
  const rising = (/** @type {number[]} */ starts) => starts.every((at, i) => i === 0 || at > starts[i - 1]);
  assert.equal(rising(schedule(() => 1)), false, 'all at once, later blocks start over earlier ones');
  assert.equal(rising(schedule((i) => 1 + (i * 1024) / 48_000)), true, 'paced, each follows the one before');
});

test("of a sender's camera and screen the one drawn last is shown", () => {
  const drawn = new Map();
  assert.equal(shownPicture('ab', drawn), null);
  drawn.set('ab', 100);
  assert.equal(shownPicture('ab', drawn), 'ab');
  drawn.set('ab:s', 140);
  assert.equal(shownPicture('ab', drawn), 'ab:s', 'the host changed to the screen');
  drawn.set('ab', 180);
  assert.equal(shownPicture('ab', drawn), 'ab', 'and back to the camera');
  assert.equal(shownPicture('cd', drawn), null, 'another sender has nothing yet');
});

test('delivered packets carry their origin; one shorter than its header is nothing', () => {
  assert.equal(parseDelivered(new Uint8Array(13)), null);
  const packet = Uint8Array.from([1, 2, 3, 4, 5, 6, 7, 0xab, 0, 0, 0, 9, 2, 1, 0xee]);
  assert.deepEqual(parseDelivered(packet), {
    origin: '01020304050607ab',
    kind: 2,
    layer: 1,
    payload: Uint8Array.of(0xee),
  });
  assert.deepEqual([...audioPacket(0x1_0000_0001, Uint8Array.of(9))], [0, 0, 0, 1, 0, 0, 9], 'the counter wraps');
});
