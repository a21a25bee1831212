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

test('every core viewer of a livestream is on the media list of an engine that the host reaches', async () => {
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
  }
});
