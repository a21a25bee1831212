import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ControlPacer, frameClass } from '../../../ui/shared/live/pacing.js';
import { CONTROL_BURST_BYTES } from '../../../ui/shared/live/limits.js';
import { SimClock } from './network.js';

/** A pacer at 8 bytes per millisecond over links that log what they carry. */
function pacer(controlShare = 0) {
  const clock = new SimClock();
  const log = [];
  const links = new Map(
    ['a', 'b', 'c'].map((peer) => [peer, { send: (f) => log.push([peer, f.length, clock.now()]) }]),
  );
  const p = new ControlPacer({ clock, uploadKbps: () => 100, controlShare, linkOf: (peer) => links.get(peer) });
  return { clock, log, links, p };
}
const frame = (size) => new Uint8Array(size);

test('frames are classed by kind, and a roster with a lagged commit is lagged', () => {
  const cases = [
    [{ k: 'ping' }, 'unordered'],
    [{ k: 'pong' }, 'unordered'],
    [{ k: 'admit' }, 'urgent'],
    [{ k: 'roster', commit: { lag: 0 } }, 'urgent'],
    [{ k: 'roster', commit: { lag: 8000 } }, 'lagged'],
    [{ k: 'chat' }, 'normal'],
  ];
  for (const [body, expected] of cases) assert.equal(frameClass(body), expected, body.k);
});

test('lagged frames wait for tokens; what queues behind them waits, unordered frames and other peers do not', () => {
  const { clock, log, p } = pacer();
  p.send('a', frame(CONTROL_BURST_BYTES), 'normal');
  p.send('a', frame(40_000), 'lagged');
  p.send('a', frame(100), 'normal');
  p.send('a', frame(50), 'unordered');
  p.send('b', frame(200), 'urgent');
  assert.deepEqual(
    log.map(([peer, size]) => [peer, size]),
    [
      ['a', CONTROL_BURST_BYTES],
      ['a', 50],
      ['b', 200],
    ],
  );
  // The bucket ran down to its floor; the lagged frame needs its size back at 8 bytes a millisecond.
  clock.run(12_000);
  const [lagged, behind] = log.slice(3);
  assert.deepEqual([lagged[1], behind[1]], [40_000, 100]);
  assert.ok(lagged[2] >= 1_700_000_000_000 + (250 + 40_000) / 8 - 1, 'not before the tokens came back');
  assert.equal(p.queues.size, 0);
});

test('with a control share, bulky frames other than urgent ones are paced too, and a dropped link drops its queue', () => {
  const { clock, log, links, p } = pacer(0.5);
  p.send('a', frame(CONTROL_BURST_BYTES), 'normal');
  p.send('a', frame(4000), 'normal');
  p.send('b', frame(4000), 'normal');
  p.send('c', frame(4000), 'urgent');
  p.send('c', frame(1000), 'normal');
  assert.deepEqual(
    log.map(([peer]) => peer),
    ['a', 'c', 'c'],
    'small frames are never paced',
  );
  links.delete('b');
  clock.run(60_000);
  assert.deepEqual(log.map(([peer, size]) => [peer, size]).slice(3), [['a', 4000]]);
  assert.equal(p.queues.size, 0);
});
