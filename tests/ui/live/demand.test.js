import '../support/globals.js';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { F_DEMAND } from '../../../ui/shared/call/wire.js';
import { utf8 } from '../../../ui/shared/call/bytes.js';
import { demandKbps } from '../../../ui/shared/live/layers.js';
import { FORWARD_SHARE } from '../../../ui/shared/live/limits.js';
import { Network } from './network.js';

const HOST = { mode: 'meeting', autoAdmit: true, rebalanceMs: 5000 };
const TOP = { main: 2, tileLayer: 0, tiles: 8 };

test('a forwarder shares its uplink among its children alone, not the standbys and former children that told it', () => {
  const net = new Network();
  const host = net.add(1, { host: HOST });
  host.startAsHost('meeting');
  const all = [host];
  for (let i = 2; i <= 12; i++) {
    const member = net.add(i, { inviteKey: host.me.sigPub });
    all.push(member);
    member.join(host.me.id);
    net.clock.run(30);
  }
  assert.ok(
    net.clock.run(60_000, () => net.oneRoster(12)),
    'one roster of 12',
  );
  assert.equal(host.plan.kind, 'tree');
  for (const s of all) s.subscribe(TOP);
  net.clock.run(300_000);

  const forwarders = all.filter((s) => s.children().length > 0);
  assert.ok(forwarders.length >= 2, 'the tree has forwarders');
  for (const s of forwarders) {
    const children = new Set(s.children());
    const stored = [...s.demand.children.keys()];
    assert.ok(
      stored.every((id) => children.has(id)),
      `${s.me.id.slice(0, 6)} keeps ${stored.filter((id) => !children.has(id)).length} demands of non-children`,
    );
  }

  // An uplink that carries the top layer to every child, and a linked member that is not a child saying it wants
  // the top layer too: the children still get it.
  const forwarder = forwarders.find((s) => [...s.links.keys()].some((id) => !s.children().includes(id)));
  assert.ok(forwarder, 'a forwarder linked to a member that is not its child');
  const outsider = [...forwarder.links.keys()].find(
    (id) => id !== forwarder.me.id && !forwarder.children().includes(id),
  );
  const need = forwarder.children().reduce((sum, id) => sum + demandKbps(forwarder.demand.children.get(id), 8), 0);
  forwarder.o.metrics = { ...forwarder.o.metrics, uploadKbps: (need + 200) / FORWARD_SHARE };
  const frame = Uint8Array.of(F_DEMAND, ...utf8(JSON.stringify({ main: 4, thumb: 1, thumbs: 8 })));
  forwarder.links.get(outsider).receive(frame);
  net.clock.run(1000);
  const layers = new Map(forwarder.mediaPeers().map((p) => [p.id, p.maxLayer]));
  for (const id of forwarder.children()) {
    if (forwarder.audioOnly.has(id)) continue;
    assert.equal(layers.get(id), 2, 'a child wishing the top layer gets it');
  }
  assert.equal(forwarder.demand.children.has(outsider), false, 'the outsider’s demand is not kept');
});
