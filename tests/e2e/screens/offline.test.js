import assert from 'node:assert/strict';
import { test } from 'node:test';

import { newcomer } from '../support/people.js';
import { fakeInternet, setInternet } from '../support/internet.js';
import { until } from '../support/wait.js';

const banner = (page) => page.$eval('[data-offline]', (node) => node.dataset.offline).catch(() => null);

test('the internet cut: the banner comes, the mesh starts, and both go when it is back', async (t) => {
  const computer = await newcomer(t, 'Alice');
  const { page } = computer;
  await fakeInternet(page);
  await until('the internet seen', async () => (await banner(page)) === null, 60_000);

  await setInternet(page, false);
  await until('the banner of the mesh', async () => (await banner(page)) === 'mesh', 60_000);
  assert.equal((await computer.request('offline.status')).on, true);
  assert.match(await page.$eval('[data-offline]', (node) => node.textContent), /No internet/);

  await setInternet(page, true);
  await until('the banner gone', async () => (await banner(page)) === null, 60_000);
  assert.deepEqual(computer.pageErrors, []);
});
