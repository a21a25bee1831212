import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';

import { befriend, newcomer, say, shows, textsOf } from '../support/people.js';
import { until } from '../support/wait.js';
import { fakeInternet, setInternet } from '../support/internet.js';

const sh = (script) => execFileSync('sh', ['-c', script]);

/** Two computers on a home network of the test's own: a bridge, a namespace for each, nothing beyond. */
function homeNetwork() {
  sh('ip link add homebr type bridge && ip link set homebr up && ip addr add 10.99.0.254/24 dev homebr');
  for (const n of [1, 2]) {
    sh(
      `ip netns add home${n} && ip link add br${n} type veth peer name eth${n} && ip link set eth${n} netns home${n}` +
        ` && ip link set br${n} master homebr up && ip -n home${n} link set lo up` +
        ` && ip -n home${n} addr add 10.99.0.${n}/24 broadcast + dev eth${n} && ip -n home${n} link set eth${n} up` +
        ` && ip -n home${n} route add default dev eth${n}`,
    );
  }
  return (n) => ({ through: ['ip', 'netns', 'exec', `home${n}`], debugHost: `10.99.0.${n}` });
}

/** Lets only the mesh through between the two: its beacons and its links, not the engines' own datagrams. */
const onlyMesh = (on) => {
  for (const n of [1, 2]) {
    sh(
      on
        ? `ip netns exec home${n} nft -f - <<'END'
table inet cut {
  chain out { type filter hook output priority 0; ip daddr 10.99.0.0/24 udp dport != 47801 drop; }
  chain in { type filter hook input priority 0; ip saddr 10.99.0.0/24 udp dport != 47801 drop; }
}
END`
        : `ip netns exec home${n} nft delete table inet cut`,
    );
  }
};

test('with the internet cut: the banner, a text over the mesh, and no duplicate when it is back', async (t) => {
  const place = homeNetwork();
  const alice = await newcomer(t, 'Alice', { start: place(1) });
  const bob = await newcomer(t, 'Bob', { start: place(2) });
  await befriend(alice, bob);
  await Promise.all([alice, bob].map(({ page }) => fakeInternet(page)));

  onlyMesh(true);
  for (const { page } of [alice, bob]) await setInternet(page, false);
  for (const { page } of [alice, bob]) await page.waitForSelector('[data-offline="mesh"]', { timeout: 60_000 });
  // The connection between them is dead but not yet given up: this text waits in the outbox until it is.
  assert.equal((await alice.request('contacts'))[0].online, true);
  await say(alice, 'Before the line drops');
  await until('Bob out of reach', async () => !(await alice.request('contacts'))[0].online, 180_000);

  await say(alice, 'Through the neighbours');
  await shows(bob, 'Through the neighbours');
  await shows(bob, 'Before the line drops');

  onlyMesh(false);
  for (const { page } of [alice, bob]) await setInternet(page, true);
  await until('the real message', async () => (await bob.request('contacts'))[0].online, 180_000);
  await until(
    'the message delivered',
    async () =>
      (await alice.request('messages', { conv: (await alice.request('contacts'))[0].chatId, limit: 5 })).some(
        (row) => row.state === 'delivered' || row.state === 'read',
      ),
    180_000,
  );
  const bubbles = await textsOf(bob.page, '.message .bubble');
  for (const words of ['Before the line drops', 'Through the neighbours']) {
    assert.equal(bubbles.filter((text) => text.includes(words)).length, 1, words);
  }
  for (const computer of [alice, bob]) assert.deepEqual(computer.pageErrors, []);
});
