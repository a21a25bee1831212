import '../support/globals.js';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { StreamRig } from './streamrig.js';

/**
 * Who the stream reaches along the engines' media lists: media go from a page's engine to a peer on its list, and
 * that peer's engine takes them only from a peer on its own list.
 */
function reached(rig, from) {
  const lists = new Map(
    [...rig.pages.values()].map((p) => [p.engine, (p.asked.get('meet.media.peers')?.peers ?? []).map((e) => e.id)]),
  );
  const seen = new Set([from]);
  const queue = [from];
  while (queue.length) {
    const at = queue.shift();
    for (const to of lists.get(at) ?? []) {
      if (seen.has(to) || !(lists.get(to) ?? []).includes(at)) continue;
      seen.add(to);
      queue.push(to);
    }
  }
  return seen;
}

test('every core viewer of a livestream is fed from the host, and every core member is given the stage', async () => {
  for (const viewers of [1, 6, 7, 9, 20]) {
    const rig = new StreamRig();
    const host = await rig.host();
    const pages = [];
    for (let n = 2; n <= viewers + 1; n++) {
      pages.push(await rig.viewer(n));
      await rig.run(300);
    }
    await rig.run(15_000);
    for (const page of pages) assert.equal(page.handle.session.phase, 'in-call', `${viewers} viewers: all let in`);
    const got = reached(rig, host.engine);
    const missed = pages.filter((page) => !got.has(page.engine));
    assert.equal(missed.length, 0, `${viewers} viewers: ${missed.length} get nothing`);

    // One goes on stage: every other core member's engine is given the stage that names it, and its keys.
    const guest = pages[0].handle.session;
    await host.handle.stage(guest.me.id, true);
    await rig.run(5000);
    const index = host.handle.session.members.get(guest.me.id).index;
    for (const page of [host, ...pages.slice(1)]) {
      const { card, keys } = page.edge?.fed ?? {};
      const publishers = card ? JSON.parse(card.c).p.map(([id]) => id) : [];
      assert.ok(publishers.includes(guest.me.id), `${viewers} viewers: the stage reaches a core member`);
      assert.ok(
        keys.at(-1).k.some(([i]) => i === index),
        `${viewers} viewers: a core member has the stage guest's key`,
      );
    }
  }
});

test('a member whose engine failed to take its media peers gives them again, though they did not change', async () => {
  const rig = new StreamRig();
  const host = await rig.host();
  let refused = 0;
  rig.refuses = (engine, method) => engine === host.engine && method === 'meet.media.peers' && ++refused <= 3;
  const viewer = await rig.viewer(2);
  await rig.run(5000);
  assert.ok(refused > 3, 'the engine refused the list at first');
  const given = (host.asked.get('meet.media.peers')?.peers ?? []).map((entry) => entry.id);
  assert.deepEqual(given, [viewer.engine]);
});
