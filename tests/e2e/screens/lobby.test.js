import assert from 'node:assert/strict';
import { test } from 'node:test';

import { Computer } from '../support/computer.js';
import { enter } from '../support/screens.js';

const WEEK_MS = 7 * 24 * 3600_000;

test('the host admits or denies each person who asks to join, also after a restart', async (t) => {
  const [host, guest, other] = await Promise.all([1, 2, 3].map(() => Computer.launch(t)));
  await enter(host, 'Host');
  // A channel's invite knocks on the same lobby as a group's.
  const room = 'a1'.repeat(16);
  const invite = () =>
    host.request('invite.create', { kind: 'channel', target: room, ttlMs: WEEK_MS, maxUses: 0, approval: true });
  const lobby = () => host.request('invite.lobby');
  const knockOf = async (computer) => `[data-knock="${(await computer.request('info')).identity}"]`;

  // A knock that the host leaves unanswered is still there after a restart, when its event is long gone.
  await guest.request('invite.redeem', { link: (await invite()).link });
  const guestKnock = await knockOf(guest);
  await host.page.waitForSelector(guestKnock, { timeout: 120_000 });
  await host.restart();
  await host.page.waitForSelector(guestKnock, { timeout: 60_000 });
  await other.request('invite.redeem', { link: (await invite()).link });
  const otherKnock = await knockOf(other);
  await host.page.waitForSelector(otherKnock, { timeout: 120_000 });
  assert.equal((await lobby()).length, 2);

  await host.page.click(`${guestKnock} button.primary`);
  await host.page.waitForSelector(guestKnock, { hidden: true });
  await host.page.click(`${otherKnock} button.danger`);
  await host.page.waitForSelector(otherKnock, { hidden: true });
  assert.deepEqual(await lobby(), []);
  assert.deepEqual(host.pageErrors, []);
});
