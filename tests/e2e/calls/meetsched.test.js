import assert from 'node:assert/strict';
import { test } from 'node:test';

import { groupOf, pictures } from '../support/calls.js';
import { newcomer } from '../support/people.js';
import { until } from '../support/wait.js';

/** Where the composer stands against the window: whether all of it shows. */
const composerShows = (computer) =>
  computer.page.evaluate(() => {
    const box = document.querySelector('.composer-row')?.getBoundingClientRect();
    return Boolean(box && box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight);
  });

test('many meetings scheduled in a group leave its conversation and composer in sight', async (t) => {
  const [ann, bob] = await Promise.all([newcomer(t, 'Ann'), newcomer(t, 'Bob')]);
  const id = await groupOf(ann, [bob], 'Walkers');
  const soon = Date.now() + 3600_000;
  for (let n = 0; n < 25; n++) {
    const m = (n + 1).toString(16).padStart(20, '0');
    const body = {
      t: 'meet',
      v: 2,
      at: Date.now(),
      k: 'sched',
      m,
      title: `Walk ${n + 1}`,
      startAt: soon + n * 60_000,
      dur: 30,
    };
    await bob.request('send', { conv: id, body: JSON.stringify(body) });
  }
  await until('the folded list of scheduled meetings', () =>
    ann.page.$('.meet-more summary ::-p-text(19 more scheduled meetings)'),
  );
  // One row, and the folded rest in one line below it.
  const folded = await ann.page.$eval('.meet-more', (one) => [one.open, one.getBoundingClientRect().height]);
  assert.ok(!folded[0] && folded[1] < 48, `folded: ${folded}`);
  assert.match(await ann.page.$eval('.meet-scheduled', (row) => row.textContent), /Walk 6 /);
  assert.ok(await composerShows(ann), 'the composer shows with the list folded');
  await pictures([ann], 'meetsched-folded');

  await ann.page.locator('.meet-more summary').click();
  await until('the list open', () => ann.page.$('.meet-more[open]'));
  assert.ok(await composerShows(ann), 'the composer shows with the list open');
  const list = await ann.page.$eval('.meet-more-list', (one) => [
    one.clientHeight,
    one.scrollHeight,
    window.innerHeight,
  ]);
  assert.ok(list[0] < list[1] && list[0] <= list[2] * 0.3 + 1, `the list scrolls within its height: ${list}`);
  await pictures([ann], 'meetsched-open');
  assert.deepEqual(ann.pageErrors, []);
});
