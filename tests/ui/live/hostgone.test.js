import '../support/globals.js';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { HOST_GONE_MS, hostWatch } from '../../../ui/live/rules.js';
import { Network } from './network.js';

const WEBINAR = { mode: 'webinar', autoAdmit: true, rebalanceMs: 5000 };
/** What the live screen tells the session of a viewer's computer. */
const DESKTOP = {
  uploadKbps: 4000,
  downloadKbps: 20_000,
  charging: true,
  battery: 1,
  cpuFree: 0.6,
  nat: 'cone',
  rttMs: 80,
  desktop: true,
};

/** A livestream's core: the host and `viewers` viewers, each viewer's screen watching for the host's loss. */
function stream(viewers, metrics = undefined) {
  const net = new Network();
  const host = net.add(1, { host: WEBINAR });
  host.startAsHost('webinar');
  const watched = [];
  for (let i = 2; i <= viewers + 1; i++) {
    const viewer = net.add(i, { inviteKey: host.me.sigPub, metrics });
    const watch = hostWatch();
    const events = viewer.events;
    events.push = (...more) => {
      for (const event of more) watch.event(event, viewer);
      return Array.prototype.push.apply(events, more);
    };
    watched.push({ viewer, watch });
    viewer.join(host.me.id);
    net.clock.run(30);
  }
  assert.ok(
    net.clock.run(60_000, () => net.oneRoster(viewers + 1)),
    'one roster',
  );
  return { net, host, watched };
}

test('a viewer is told the stream stopped when its host died and nobody on the stage carries it on', () => {
  const cases = [
    // what happens to the host, whether the viewers end up told the stream stopped
    ['killed, nobody on stage', ({ host }) => host.kill(), true],
    [
      'killed with a co-host on stage',
      ({ net, host, watched }) => {
        host.hostCmd(watched[0].viewer.me.id, 'promote');
        net.clock.run(3000);
        assert.equal(watched[2].viewer.members.get(watched[0].viewer.me.id).role !== 'attendee', true);
        host.kill();
      },
      false,
    ],
    [
      // Trusted desktops go in the line of successors by their joining order, and a panelist on a desktop is one of
      // them: a viewer who came earlier takes the seat, and the panelist on the stage carries the stream on.
      'killed after a minute, a panelist on stage, a viewer takes the seat',
      ({ net, host, watched }) => {
        const panelist = watched[2].viewer.me.id;
        net.clock.run(65_000);
        host.hostCmd(panelist, 'promote');
        net.clock.run(3000);
        assert.equal(host.members.get(panelist).role, 'panelist');
        const first = host.chain.at(-1).s[0];
        assert.notEqual(first, panelist, 'a viewer is first in line');
        host.kill();
      },
      false,
      DESKTOP,
    ],
    [
      'silent for a while, then heard again',
      ({ net, host }) => {
        net.cut([host.me.id]);
        net.clock.run(5000);
        net.heal();
      },
      false,
    ],
  ];
  for (const [name, act, stopped, metrics] of cases) {
    const core = stream(3, metrics);
    core.net.clock.run(3000);
    act(core);
    const staying = core.watched.filter(({ viewer }) => viewer.phase === 'in-call');
    core.net.clock.run(HOST_GONE_MS - 1000);
    assert.ok(
      staying.every(({ viewer, watch }) => !watch.gone(viewer)),
      `${name}: not before the successors had their turn`,
    );
    // The host is missed some 3 s after it went silent.
    core.net.clock.run(5000);
    for (const { viewer, watch } of staying) assert.equal(watch.gone(viewer), stopped, name);
  }
});
