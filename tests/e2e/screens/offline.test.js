import assert from 'node:assert/strict';
import { test } from 'node:test';

import { newcomer } from '../support/people.js';
import { until } from '../support/wait.js';

/**
 * Stands in for the public internet, which this private network does not reach: the page's connectivity checks
 * get an answer while `internet` is on, and fail as an unplugged cable would while it is off.
 */
const fakeInternet = (page) =>
  page.evaluate(() => {
    const real = window.fetch.bind(window);
    window.internet = true;
    window.fetch = (url, options) =>
      String(url).startsWith('https://')
        ? window.internet
          ? Promise.resolve(new Response(null, { status: 204 }))
          : Promise.reject(new TypeError('Failed to fetch'))
        : real(url, options);
  });
const setInternet = (page, on) => page.evaluate((value) => (window.internet = value), on);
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
