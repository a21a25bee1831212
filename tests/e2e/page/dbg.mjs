import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { Computer } from '../support/computer.js';
import { newcomer } from '../support/people.js';
test('dbg', async (t) => {
  const [a, b] = await Promise.all([newcomer(t, 'Ann'), newcomer(t, 'Ben')]);
  const inv = await a.request('invite.create');
  console.log(JSON.stringify(await b.request('invite.redeem', { link: inv.link })));
  for (let i = 0; i < 5; i++) {
    await sleep(2000);
    console.log('A', JSON.stringify(await a.request('contacts')));
    console.log('B', JSON.stringify(await b.request('contacts')));
  }
});
