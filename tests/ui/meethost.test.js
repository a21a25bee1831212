import './support/globals.js';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { handoverMsg } from '../../ui/shared/call/control.js';
import { useClock } from './support/clock.js';
import { person } from './support/meeting.js';

const GROUP = 'g'.repeat(32);
const M = '3'.repeat(20);
/** A hand-over that `by` signed for `to`: the stand-in engine verifies exactly these. */
const signed = (by, to) => `${by}:${handoverMsg(M, to)}`;
const verify = ({ identity, msg, sig }) => ({ ok: sig === `${identity}:${msg}` });

/** Steps of the group's traffic as Ann, a member of the group, sees it. */
const at = (from, body) => ['body', from, { t: 'meet', v: 2, m: M, ...body }];
const sched = (from, extra = {}) => at(from, { k: 'sched', title: 'Weekly', startAt: 2e12, dur: 30, pc: 1, ...extra });
const start = (from, extra = {}) => at(from, { k: 'start', mode: 'meeting', pv: 2, ...extra });
const takeover = (from, prev, ho) => start(from, { prev, ...(ho ? { ho: signed(prev, from) } : {}) });
const admits = (host, ...ids) =>
  at(host, {
    k: 'ctl',
    b: {
      k: 'admit',
      mode: 'meeting',
      roles: { [host]: 'host', ...Object.fromEntries(ids.map((id) => [id, 'panelist'])) },
      co: [],
      banned: [],
    },
  });
const beat = (host) =>
  at(host, { k: 'ctl', b: { k: 'state', s: { audio: true, video: false, hand: false, screen: false } } });
const leaves = (from) => at(from, { k: 'leave' });
const wait = (ms) => ['wait', ms];
/** Ann joins the meeting the banner shows, and whoever hosts it now lets her in. */
const annJoins = (host) => ['join', host];

const running = [start('host', { pc: 1, kdf: 2 }), admits('host', 'co', 'amy')];

/** The sequence, then whom the banner names as host (null: none), its hash, and whether Ann got in when she joined. */
const cases = [
  [
    'a schedule: its scheduler starts it, with the hash its start names',
    [sched('sam'), start('sam', { pc: 1, kdf: 2 })],
    'sam',
    2,
  ],
  ['a schedule: another member cannot start it', [sched('sam'), start('eve', { pc: 1 })], null, undefined],
  [
    'a schedule: one the scheduler signed for may',
    [sched('sam'), start('co', { prev: 'sam', ho: signed('sam', 'co'), pc: 1, kdf: 2 })],
    'co',
    2,
  ],
  [
    'a schedule names no hash: a start without one leaves the quick one',
    [sched('sam'), start('sam', { pc: 1 })],
    'sam',
    undefined,
  ],
  ['a start of a meeting nobody scheduled', [start('amy')], 'amy', undefined],
  ['a hand-over while the host runs the meeting', [...running, beat('host'), takeover('co', 'host', true)], 'host', 2],
  [
    'a hand-over from a former successor that left, while the host beats on',
    [...running, leaves('co'), ...[1, 2, 3, 4].flatMap(() => [wait(5000), beat('host')]), takeover('co', 'host', true)],
    'host',
    2,
  ],
  [
    'a stale host: its successor takes over, the hash stays',
    [...running, wait(16_000), takeover('co', 'host', true)],
    'co',
    2,
  ],
  [
    'a host that left: a member takes over at once',
    [...running, leaves('host'), takeover('amy', 'host', false)],
    'amy',
    2,
  ],
  [
    'an election without a hand-over, and a newcomer gets in',
    [...running, wait(31_000), takeover('amy', 'host', false), annJoins('amy')],
    'amy',
    2,
    true,
  ],
  [
    'an election claimed by someone the host removed',
    [
      ...running,
      at('host', { k: 'ctl', b: { k: 'host-cmd', target: 'amy', cmd: 'remove' } }),
      wait(31_000),
      takeover('amy', 'host', false),
    ],
    'host',
    2,
  ],
  [
    'an election claimed by someone the host never let in',
    [...running, wait(31_000), takeover('eve', 'host', false)],
    'host',
    2,
  ],
  [
    'the host returns and takes its banner back',
    [...running, wait(16_000), takeover('co', 'host', true), start('host', { pc: 1 }), admits('co', 'amy')],
    'host',
    2,
  ],
  [
    'an election on a copy that missed the beats: the host, still hosting, takes it back, and a newcomer gets in',
    [...running, wait(16_000), takeover('amy', 'host', false), admits('host', 'co', 'amy', 'kim'), annJoins('host')],
    'host',
    2,
    true,
  ],
  [
    'once back, the member who took it cannot take it again by admitting',
    [...running, wait(16_000), takeover('amy', 'host', false), admits('host', 'co', 'amy'), admits('amy', 'co')],
    'host',
    2,
  ],
  [
    'the host it was taken from, back as a member, does not take it back by its state',
    [...running, wait(31_000), takeover('amy', 'host', false), beat('host')],
    'amy',
    2,
  ],
];

test('who hosts a meeting id: a schedule, a start, a hand-over, a stale host, an election without one, the return', async (t) => {
  const clock = useClock(t);
  t.mock.method(console, 'warn', () => {});
  const faults = [];
  for (const [name, steps, host, kdf, getsIn] of cases) {
    const ann = person('ann', { answers: { 'identity.verify': verify } });
    let admitted;
    for (const [kind, from, body] of steps) {
      if (kind === 'wait') await clock.advance(from);
      else if (kind === 'body') await ann.meetings.onSignal(GROUP, from, false, body);
      else {
        const banner = ann.meetings.state().live[GROUP];
        await ann.meetings.join(GROUP, M, banner.host, {});
        const knock = ann.sent.find(({ body: sent }) => sent.k === 'ctl' && sent.b.k === 'knock');
        if (knock) await ann.meetings.onSignal(GROUP, from, false, admits(from, 'co', 'ann')[2]);
        admitted = ann.meetings.state().room?.admitted;
      }
    }
    const banner = ann.meetings.state().live[GROUP] ?? null;
    const seen = [banner?.host ?? null, banner?.kdf, admitted];
    if (JSON.stringify(seen) !== JSON.stringify([host, kdf, getsIn])) faults.push(`${name}: ${JSON.stringify(seen)}`);
    if (ann.meetings.state().meetingId) await ann.meetings.leave(false);
  }
  assert.deepEqual(faults, []);
});
