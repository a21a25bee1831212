import assert from 'node:assert/strict';
import { test } from 'node:test';

import { befriend, chatAction, confirm, newcomer, openChat, press, say, shows } from '../support/people.js';
import { png } from '../support/pictures.js';
import { nextCopy } from '../support/screens.js';
import { until } from '../support/wait.js';

/** The guest pastes a link that needs the host's approval; the host lets them in. */
async function knockAndAdmit(guest, host, link) {
  await press(guest.page, 'New', '.side-top').catch(() => guest.page.click('.side-top button:last-of-type'));
  await press(guest.page, 'Add a contact', '#sheet');
  await guest.page.locator('#sheet input[name=link]').fill(link);
  await guest.page.keyboard.press('Enter');
  const knock = `[data-knock="${(await guest.request('info')).identity}"] button.primary`;
  await host.page.waitForSelector(knock, { timeout: 180_000 });
  await host.page.click(knock);
}

const membersShown = (computer) =>
  computer.page.$$eval('#sheet [data-member]', (rows) => rows.map((row) => row.getAttribute('data-member')));

test('three people: a group made, joined by invite and by link with admission, a mention, a photo, leaving; a circle admin', async (t) => {
  const [alice, bob, carol] = await Promise.all(['Alice', 'Bob', 'Carol'].map((name) => newcomer(t, name)));
  await befriend(alice, bob);
  await befriend(alice, carol);
  const identity = async (computer) => (await computer.request('info')).identity;

  // Alice makes the group with Bob chosen; its link, on which she admits each person, is offered at once.
  await alice.page.keyboard.down('Control');
  await alice.page.keyboard.press('n');
  await alice.page.keyboard.up('Control');
  await press(alice.page, 'New group', '#sheet');
  await alice.page.locator('#sheet label.field input').fill('Weekend trip');
  await alice.page.locator(`#sheet [data-person="${await identity(bob)}"]`).click();
  await press(alice.page, 'Create with 1', '#sheet');
  await alice.page.waitForSelector('#sheet .qr img');
  const copied = nextCopy(alice.page);
  await press(alice.page, 'Copy link', '#sheet');
  const link = await copied;
  const [, groupId] = /\?g=([0-9a-f]{32})$/.exec(link) ?? [];
  assert.ok(groupId, link);
  const row = `#chat-list [data-chat="${groupId}"]`;
  const openGroup = async (computer) => {
    await computer.page.click(row);
    await computer.page.waitForSelector('#composer');
  };
  await press(alice.page, 'Open', '#sheet');
  await alice.page.waitForSelector(row);

  // Bob joins from the invitation card in his chat with Alice.
  await openChat(bob, 'Alice');
  await press(bob.page, 'Join', '.message');
  await bob.page.waitForSelector(row, { timeout: 180_000 });

  // Carol pastes the link; Alice lets her in.
  await knockAndAdmit(carol, alice, link);
  await carol.page.waitForSelector(row, { timeout: 180_000 });

  // Bob mentions Alice; her page marks the mention.
  await openGroup(bob);
  await bob.page.click('#composer');
  await bob.page.keyboard.type('See you there @Al');
  await bob.page.waitForSelector('.popover.mentions');
  await bob.page.keyboard.press('Enter');
  await bob.page.keyboard.press('Enter');
  await openGroup(alice);
  await shows(alice, 'See you there');
  await alice.page.waitForSelector('.message .mention', { timeout: 120_000 });
  assert.match(await alice.page.$eval('.message .mention', (node) => node.textContent), /Alice/);

  // Alice's information sheet lists the three of them.
  await alice.page.click('.pane-head .head-who');
  await until('three members listed', async () => (await membersShown(alice)).length === 3, 60_000);
  assert.equal(await alice.page.$eval('#sheet .profile-text p', (line) => line.textContent.trim()), '3 members');
  assert.ok((await membersShown(alice)).includes(await identity(carol)));
  // Alice made the group, so she gives it its photo; everyone's list shows it.
  const picking = press(alice.page, 'Add photo', '#sheet');
  await alice.pickFile(alice.write('Pictures/trip.png', png(40, [30, 120, 200])));
  await picking;
  await alice.page.waitForSelector('#sheet .profile .avatar img');
  await bob.page.waitForSelector(`${row} .avatar img`, { timeout: 120_000 });
  await carol.page.waitForSelector(`${row} .avatar img`, { timeout: 120_000 });
  // The guest code says what is true of it: it lets in anyone who has it, for 12 hours.
  await press(alice.page, 'Guest code', '#sheet');
  await alice.page.waitForSelector('#sheet .qr img');
  const note = await alice.page.$eval('#sheet p.muted', (shown) => shown.textContent);
  assert.match(note, /works for 12 hours, for anyone who has it/);
  assert.doesNotMatch(note, /works once/);
  await alice.page.keyboard.press('Escape');

  // Carol says goodbye and leaves: her copy of the group stays, closed to writing.
  await openGroup(carol);
  await say(carol, 'Off I go');
  await shows(alice, 'Off I go');
  await chatAction(carol, 'Leave group');
  await confirm(carol);
  await carol.page.waitForSelector('.composer fieldset:disabled');
  const left = (await carol.request('groups')).find((group) => group.id === groupId);
  assert.deepEqual([left?.left, left?.members], [true, []]);
  // The others hear of it: a line in the chat, and Alice, who made the group, takes her out.
  await until('Alice to show that Carol left', async () =>
    (await alice.page.$$eval('.sys', (lines) => lines.map((line) => line.textContent))).includes('Carol left'),
  );
  for (const member of [alice, bob]) {
    await until(`${member.name} to count two members`, async () => {
      const { total } = await member.request('group.members', { conv: groupId, offset: 0, limit: 50 });
      return total === 2;
    });
  }
  // Bob did not make the group: its photo is not his to change.
  await openGroup(bob);
  await bob.page.click('.pane-head .head-who');
  await bob.page.waitForSelector('#sheet .avatar img');
  assert.equal(
    await bob.page.$eval('#sheet .group-photo', (shown) => shown.textContent.trim()),
    'Only the admin can change this photo.',
  );
  await bob.page.keyboard.press('Escape');

  // Alice makes a circle, Bob comes in by its link, and Alice makes him an admin.
  await alice.page.click('button[aria-label=Feed]');
  await press(alice.page, 'Circles', '.feed-pane .pane-head');
  await alice.page.locator('#sheet input[name=name]').fill('Crew');
  await press(alice.page, 'Create circle', '#sheet');
  await press(alice.page, 'Invite to circle', '#sheet');
  const circleCopied = nextCopy(alice.page);
  await press(alice.page, 'Copy link', '#sheet');
  // The card's text carries the link on a line of its own.
  const circleLink = (await circleCopied).split('\n').find((line) => line.startsWith('tavrin://')) ?? '';
  const [, circleId] = /\?g=([0-9a-f]{32})&c=1$/.exec(circleLink) ?? [];
  assert.ok(circleId, circleLink);
  await alice.page.keyboard.press('Escape');
  await knockAndAdmit(bob, alice, circleLink);
  const bobId = await identity(bob);
  await until(
    'Bob in the circle',
    async () => {
      const found = await alice.request('group.members', { conv: circleId, offset: 0, limit: 50 });
      return found.members.includes(bobId);
    },
    180_000,
  );
  await alice.page.click('button[aria-label=Feed]');
  await press(alice.page, 'Circles', '.feed-pane .pane-head');
  await press(alice.page, 'Crew', '#sheet');
  const bobRow = `#sheet [data-member="${bobId}"]`;
  await alice.page.waitForSelector(`${bobRow} ::-p-text(Make admin)`);
  await alice.page.click(`${bobRow} button.link`);
  await alice.page.waitForSelector(`${bobRow} .row-preview ::-p-text(Admin)`);
  await until(
    'Bob an admin at his end',
    async () => (await bob.request('group.policy', { conv: circleId })).admins.includes(bobId),
    120_000,
  );
  for (const computer of [alice, bob, carol]) assert.deepEqual(computer.pageErrors, []);
});
