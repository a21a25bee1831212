// How many core viewers one livestream host carries with every viewer fed, on the page's own livestream modules at
// simulated time: each viewer asks for the picture as the live screen does, and the host's share of its uplink
// (the live screen's assumed 4,000 kbit/s) must cover what its engine is told to send. Run by scripts/bench.
import '../tests/ui/support/globals.js';
import { StreamRig } from '../tests/ui/live/streamrig.js';
import { AUDIO_KBPS, maskKbps, senderMask } from '../ui/shared/live/layers.js';
import { FORWARD_SHARE } from '../ui/shared/live/limits.js';
import { deviceOf } from '../ui/live/rules.js';

const uplink = deviceOf(false).uploadKbps;
const budget = uplink * FORWARD_SHARE;
/** What the host's engine sends a peer: every layer it publishes up to the peer's top one, and the sound. */
const sends = (peer) =>
  AUDIO_KBPS + (peer.tiles ? 0 : maskKbps(senderMask(uplink) & ((2 << Math.min(peer.maxLayer, 2)) - 1)));

async function core(viewers) {
  const rig = new StreamRig();
  const host = await rig.host();
  const pages = [];
  for (let n = 2; n <= viewers + 1; n++) {
    const page = await rig.viewer(n);
    page.handle.subscribe({ main: 2, tileLayer: -1, tiles: 0 });
    pages.push(page);
    await rig.run(300);
  }
  await rig.run(15_000);
  const lists = new Map([...rig.pages.values()].map((p) => [p.engine, p.asked.get('meet.media.peers')?.peers ?? []]));
  const fedBy = (page) =>
    [...lists].find(
      ([engine, list]) =>
        list.some((e) => e.id === page.engine && !e.tiles) && lists.get(page.engine).some((e) => e.id === engine),
    );
  const fed = pages.filter(fedBy).length;
  const sent = (lists.get(host.engine) ?? []).reduce((sum, peer) => sum + sends(peer), 0);
  const plan = host.handle.session.plan?.kind ?? 'none';
  return { viewers, plan, fed, hostKbps: Math.round(sent), carried: fed === viewers && sent <= budget };
}

const rows = [];
for (const viewers of [1, 2, 4, 8, 12, 16, 20]) rows.push(await core(viewers));
console.table(rows);
const first = rows.findIndex((row) => !row.carried);
const most = first < 0 ? rows.at(-1).viewers : first === 0 ? 0 : rows[first - 1].viewers;
console.log(`host's share of its uplink ${budget} kbit/s; every size up to ${most} core viewers carried, all fed`);
