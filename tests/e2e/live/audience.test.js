import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { newcomer, press } from '../support/people.js';
import { HeadlessViewer } from '../support/viewers.js';
import { until } from '../support/wait.js';

/** The host's core: herself and eight viewers. The ninth and tenth are sent beyond it. */
const CORE = 9;
const VIEWERS = 10;
/**
 * Up to this audience viewers beyond the core go to the edge tier. The host counts the core, herself included, and
 * everyone sent beyond it: the ninth viewer is told 10 and takes the edge tier, the tenth 11 and takes the swarm.
 */
const SWARM_ABOVE = VIEWERS;

const textOf = (computer, selector) =>
  computer.page.evaluate((which) => document.querySelector(which)?.textContent.trim() ?? '', selector);

/** Waits until every viewer's figure has grown by `by` since `before`, which it answers as the new figures. */
async function advanced(what, viewers, figure, before, by, timeoutMs = 30_000) {
  await until(what, () => viewers.every((viewer, at) => figure(viewer) >= before[at] + by), timeoutMs).catch(
    async (error) => {
      const stuck = viewers.filter((viewer, at) => figure(viewer) < before[at] + by);
      const report = async (one) => {
        const media = await one.engine.request('meet.media.stats');
        const meetingId = one.handle.session.o.meetingId;
        const swarm = one.handle.swarm && (await one.engine.request('live.swarm.stats', { meetingId }).catch(String));
        return `${one.name} ${JSON.stringify({ ...one.counts(), media, swarm })}`;
      };
      throw new Error(`${error.message}: ${(await Promise.all(stuck.map(report))).join('; ')}`);
    },
  );
  return viewers.map(figure);
}

test('ten viewers with engines of their own keep getting the video; beyond the core one plays by the edge tier and one by the swarm', async (t) => {
  const ann = await newcomer(t, 'Ann');
  // A small core, so that ten viewers reach past it, and a small audience for the swarm.
  await ann.page.evaluate(
    (core, swarm) => {
      localStorage.setItem('liveOverflowAt', String(core));
      localStorage.setItem('liveSwarmAbove', String(swarm));
    },
    CORE,
    SWARM_ABOVE,
  );
  const viewers = await Promise.all(
    Array.from({ length: VIEWERS - 2 }, (_, at) => HeadlessViewer.start(t, `Viewer ${at + 1}`)),
  );
  const [edge, swarm] = await Promise.all(
    ['Edge viewer', 'Swarm viewer'].map((name) => HeadlessViewer.start(t, name, { swarmAbove: SWARM_ABOVE })),
  );

  await press(ann.page, 'New', '.side-top').catch(() => ann.page.click('.side-top button:last-of-type'));
  await press(ann.page, 'Live', '#sheet');
  const link = await until('the live link', async () => {
    const text = await textOf(ann, '.live-pre .live-link');
    return text.startsWith('tavrin-live:') && text;
  });
  await press(ann.page, 'Go live', '.live-pre');
  await ann.page.waitForSelector('.live-on.is-host');
  await until('Ann sending', () =>
    ann.page.evaluate(async () => {
      const { tap } = await import(new URL('live/tap.js', document.baseURI).href);
      return tap.stats.sentPackets > 50;
    }),
  );

  // Eight fill the core.
  await Promise.all(viewers.map((viewer) => viewer.join(link)));
  await until('Ann to count eight', async () => (await textOf(ann, '.live-count')) === String(CORE - 1), 120_000);
  await until('the eight to hold the roster of nine', () =>
    viewers.every((viewer) => viewer.handle.session.roster?.members.length === CORE),
  );

  // Two more are sent beyond it, one after the other: the ninth viewer to the edge tier, the tenth to the swarm.
  for (const [viewer, audience] of [
    [edge, SWARM_ABOVE],
    [swarm, SWARM_ABOVE + 1],
  ]) {
    await viewer.join(link);
    const [overflow] = await until(`${viewer.name} sent beyond the core`, () => viewer.seen.get('overflow'));
    assert.ok(overflow.entries.length >= 1, `${viewer.name}: relays to enter by`);
    assert.equal(overflow.audience, audience, `${viewer.name}: the audience it is told`);
  }
  await until('the edge viewer under a relay', async () => {
    await edge.handle.edge?.refresh();
    return edge.handle.edge?.parentId;
  });
  const core = viewers[0].handle.session.roster.members.map((member) => member.id);
  assert.ok(!core.includes(edge.handle.callId) && !core.includes(swarm.handle.callId), 'both stay beyond the core');
  assert.equal(edge.handle.swarm, null, 'the edge viewer is not in the swarm');
  assert.equal(swarm.handle.edge, null, 'the swarm viewer is not in the edge tree');
  // The swarm opens on its own time, which the edge viewer's relay does not wait for.
  await until('the swarm viewer to open the swarm', () => swarm.handle.swarm?.open);

  // The video goes on: over four stretches of about two seconds each, every viewer gets two seconds' worth of
  // pictures more, the core and the edge viewer on the media path, the swarm viewer in segments.
  const onPath = [...viewers, edge];
  const everyone = [...onPath, swarm];
  const frames = (viewer) => viewer.counts().frames;
  const meetingId = swarm.handle.session.o.meetingId;
  const seed = () => ann.request('live.swarm.stats', { meetingId }).catch(String);
  let seen = await advanced(
    'a first picture',
    everyone,
    frames,
    everyone.map(() => 0),
    1,
    120_000,
  ).catch(async (error) => {
    throw new Error(`${error.message}; the seed: ${JSON.stringify(await seed())}`);
  });
  for (let stretch = 0; stretch < 4; stretch++)
    seen = await advanced('pictures to keep coming', everyone, frames, seen, 48);
  for (const viewer of [...onPath, swarm]) t.diagnostic(`${viewer.name}: ${JSON.stringify(viewer.counts())}`);
  t.diagnostic(`the edge viewer's node: ${JSON.stringify(await edge.engine.request('live.edge.stats'))}`);
  assert.ok(
    onPath.every((viewer) => viewer.counts().sound > 20),
    'sound reaches the media path',
  );

  // The edge viewer's and the swarm viewer's pictures move: the decoder draws many different ones.
  const folder = mkdtempSync(join(process.env.XDG_RUNTIME_DIR, 'pictures-'));
  for (const viewer of [edge, swarm]) {
    const { decoded, distinct, key } = await viewer.distinctPictures(folder);
    t.diagnostic(`${viewer.name}: ${decoded} pictures of ${key}, ${distinct} different`);
    assert.ok(decoded >= 24, `${viewer.name}: pictures decode`);
    assert.ok(distinct >= 10, `${viewer.name}: the picture moves`);
  }
  const seeded = await seed();
  const viewed = await swarm.engine.request('live.swarm.stats', { meetingId });
  t.diagnostic(`Ann's seed: ${JSON.stringify(seeded)}; the swarm viewer: ${JSON.stringify(viewed)}`);
  assert.ok(seeded.served > 0, 'the host seeds the swarm');
  assert.ok(viewed.verified > 0 && viewed.rejected === 0, 'the swarm viewer checked what it got');

  // Every packet that reached the engines was signed by a publisher on the card.
  for (const engine of [ann, ...[...onPath].map((viewer) => viewer.engine)]) {
    const media = await engine.request('meet.media.stats').catch(() => ({}));
    assert.equal(media.cardBadSig ?? 0, 0, 'no packet with a bad signature');
  }
  assert.deepEqual(ann.pageErrors.map(String), []);
});
