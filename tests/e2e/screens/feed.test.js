// Posts to friends, to a circle and to oneself reach only their audience. The contacts are real engines with no
// window, whose chats the test reads.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { Computer } from '../support/computer.js';
import { contactsOf } from '../support/host.js';
import { press, textsOf } from '../support/people.js';
import { enter, textOf } from '../support/screens.js';
import { until } from '../support/wait.js';

/** The feed bodies in a chat, oldest first. */
async function feedBodies(engine, conv) {
  const rows = await engine.request('messages', { conv, limit: 200 });
  return rows.map((row) => ({ ...JSON.parse(row.body), mine: row.mine })).filter((body) => body.t === 'feed');
}

/** Writes a post in the feed's composer for this audience. */
async function post(page, words, audience) {
  await page.locator('.feed-composer textarea').fill(words);
  await press(page, audience, '.feed-composer');
  await press(page, 'Post', '.feed-composer');
  await page.waitForSelector(`.feed-post ::-p-text(${words})`);
}

test('friends, circle and private posts reach only their audience', async (t) => {
  const computer = await Computer.launch(t);
  await enter(computer, 'Ann');
  const { page } = computer;
  const [ben, cai] = await contactsOf(t, computer, ['Ben', 'Cai']);

  await page.click('button[aria-label=Feed]');
  await page.waitForSelector('.feed-pane .empty');
  await press(page, 'Circles', '.feed-pane .pane-head');
  await page.locator('#sheet input[name=name]').fill('Crew');
  await press(page, 'Create circle', '#sheet');
  await page.waitForSelector('#sheet ::-p-text(Invite to circle)');
  // The circle's own sheet posts to the circle, and closes.
  await page.locator('#sheet .feed-composer textarea').fill('Welcome to the crew');
  await press(page, 'Post', '#sheet .feed-composer');
  await until('the sheet closed', async () => !(await page.$('#sheet .feed-composer')));
  // The circle is filed in the feed, not in the chat list.
  const [circle] = await computer.request('groups');
  assert.equal(await page.$(`#chat-list .row[data-chat="${circle.id}"]`), null);

  await post(page, 'Sunset at the pier', 'Friends');
  await post(page, 'Crew meets at six', 'Crew');
  await post(page, 'Note to self: buy rope', 'Only me');

  // Friends posts go to every contact in the 1:1 chat; circle and private ones to none of them.
  for (const host of [ben, cai]) {
    const got = await until('the friends post', async () => {
      const bodies = await feedBodies(host, host.chatId);
      return bodies.some((body) => body.o === 'post' && body.x === 'Sunset at the pier') && bodies;
    });
    assert.deepEqual(
      got.filter((body) => body.o === 'post').map((body) => [body.x, body.au]),
      [['Sunset at the pier', 'f']],
    );
  }
  const inCircle = await feedBodies(computer, circle.id);
  assert.deepEqual(
    inCircle.map((body) => [body.o, body.x]),
    [
      ['circ', undefined],
      ['post', 'Welcome to the crew'],
      ['post', 'Crew meets at six'],
    ],
  );
  assert.ok(!JSON.stringify(await computer.request('meta.all', { prefix: 'verev.self.' })).includes('Crew meets'));

  // Filters: each audience keeps its own.
  await press(page, 'Only me', '.feed-filters');
  const shownTexts = () => page.$$eval('.feed-post .feed-text', (all) => all.map((one) => one.textContent));
  // The chip redraws the list after the click.
  await until('the filter to apply', async () => (await shownTexts()).length === 1).catch(() => {});
  assert.deepEqual(await shownTexts(), ['Note to self: buy rope']);
  await press(page, 'All', '.feed-filters');

  // Ben's own friends post shows here; a reaction goes back to him alone, and he sees who saw it.
  const fish = { t: 'feed', o: 'post', p: 'benpost0001', x: 'Fresh fish today', au: 'f' };
  await ben.request('send', { conv: ben.chatId, body: JSON.stringify(fish) });
  const card = await page.waitForSelector('.feed-post ::-p-text(Fresh fish today)', { timeout: 60_000 });
  assert.ok(card);
  await page.click('.feed-post[data-post$=":benpost0001"] .feed-reactions button.chip');
  await page.waitForSelector('.feed-post[data-post$=":benpost0001"] button.chip[aria-pressed=true] ::-p-text(1)');
  const back = await until('the reaction and the seen receipt at Ben', async () => {
    const bodies = (await feedBodies(ben, ben.chatId)).filter((body) => !body.mine);
    return bodies.some((body) => body.o === 'rx') && bodies.some((body) => body.o === 'seen') && bodies;
  });
  assert.deepEqual(
    back.filter((body) => body.o === 'rx').map((body) => [body.p, body.e]),
    [['benpost0001', '❤️']],
  );
  assert.ok(!(await feedBodies(cai, cai.chatId)).some((body) => body.o === 'rx'));
  // A malformed feed body from a contact breaks nothing.
  await ben.request('send', { conv: ben.chatId, body: JSON.stringify({ t: 'feed', o: 'post', p: '!', x: 'bad' }) });
  assert.deepEqual(computer.pageErrors, []);
});

/** The bodies of one kind that a contact got from the window, oldest first. */
async function received(host, kind) {
  const rows = await host.request('messages', { conv: host.chatId, limit: 200 });
  return rows
    .filter((row) => !row.mine)
    .map((row) => JSON.parse(row.body))
    .filter((body) => body.t === kind);
}

test("a status reaches the audience of the privacy record, and a contact's status rings and plays", async (t) => {
  const computer = await Computer.launch(t);
  await enter(computer, 'Ann');
  const { page } = computer;
  const [ben, cai] = await contactsOf(t, computer, ['Ben', 'Cai']);
  const privacy = (record) => computer.request('meta.put', { key: 'status.privacy', value: JSON.stringify(record) });
  const share = async (words, toast) => {
    await page.click('button[aria-label=Status]');
    await page.locator('#sheet textarea').fill(words);
    await press(page, 'Post', '#sheet');
    await page.waitForSelector(`#toast ::-p-text(${toast})`);
    await page.keyboard.press('Escape');
  };

  // Everyone but Cai; then only those listed, who are nobody.
  await privacy({ mode: 'except', ids: [cai.identity] });
  await share('Out for a walk', 'Status shared with 1 contact');
  const mine = await until('the status at Ben', async () => (await received(ben, 'status')).at(0));
  assert.equal(mine.text, 'Out for a walk');
  await privacy({ mode: 'only', ids: [] });
  await share('Nobody sees this', 'Status shared with 0 contacts');
  assert.deepEqual([(await received(ben, 'status')).length, (await received(cai, 'status')).length], [1, 0]);

  // Ben's status, coming while the feed is open, rings his avatar and leads the stories row there and then; seen,
  // the ring goes and he is told.
  await page.click('button[aria-label=Feed]');
  await page.waitForSelector('.stories .story-cell ::-p-text(Your status)');
  const sid = 'benstatus0000001';
  await ben.request('send', {
    conv: ben.chatId,
    body: JSON.stringify({ t: 'status', sid, text: 'At the beach', bg: 2 }),
  });
  await page.waitForSelector('#chat-list .row .avatar.ring', { timeout: 60_000 });
  await (await page.waitForSelector('.stories .story-cell.new ::-p-text(Ben)')).click();
  await page.waitForSelector('.story-viewer .story-body ::-p-text(At the beach)');
  // The author's name stands out on the dark viewer in both themes.
  // (The theme is switched alone: the running status's bar is an animation that ends with the viewer.)
  for (const theme of ['light', 'dark']) {
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: theme }]);
    assert.equal(
      await page.$eval('.story-head .row-name', (name) => getComputedStyle(name).color),
      'rgb(255, 255, 255)',
    );
  }
  await page.emulateMediaFeatures([]);
  const seen = await until('the seen mark at Ben', async () =>
    (await received(ben, 'feed')).find((body) => body.o === 'sseen'),
  );
  assert.equal(seen.s, sid);
  await page.keyboard.press('Escape');
  await page.waitForSelector('.stories .story-cell.seen ::-p-text(Ben)');
  await until('no ring', async () => !(await page.$('#chat-list .row .avatar.ring')));

  // Ben saw mine: my status shows who did.
  await ben.request('send', { conv: ben.chatId, body: JSON.stringify({ t: 'feed', o: 'sseen', s: mine.sid }) });
  await until('the view counted', async () => {
    await page.click('.stories .story-cell ::-p-text(Your status)');
    try {
      return (await textOf(page, '.story-viewer .story-foot')).startsWith('Seen by 1');
    } finally {
      await page.keyboard.press('Escape');
      await page.waitForSelector('.story-viewer', { hidden: true });
    }
  });
  await (await page.waitForSelector('.stories .story-cell ::-p-text(Your status)')).click();
  await press(page, 'Seen by 1', '.story-viewer');
  assert.match(await textOf(page, '.story-seen'), /Ben/);
  assert.deepEqual(computer.pageErrors, []);
});

test('a circle made from New invites the people chosen there; comments answer one another and fold; a post disappears', async (t) => {
  const computer = await Computer.launch(t);
  await enter(computer, 'Ann');
  const { page } = computer;
  const [ben] = await contactsOf(t, computer, ['Ben']);

  await page.keyboard.down('Control');
  await page.keyboard.press('n');
  await page.keyboard.up('Control');
  await press(page, 'New circle', '#sheet');
  await page.locator('#sheet label.field input').fill('Anglers');
  await page.locator(`#sheet [data-person="${ben.identity}"]`).click();
  await press(page, 'Create with 1', '#sheet');
  await page.waitForSelector('#sheet ::-p-text(Invite to circle)');
  const [circle] = await computer.request('groups');
  assert.equal(circle.name, 'Anglers');
  const invite = await until('the circle invite at Ben', async () => (await received(ben, 'ginv')).at(0));
  assert.equal(invite.name, 'Anglers');
  assert.ok(invite.link.endsWith(`?g=${circle.id}&c=1`), invite.link);
  await page.keyboard.press('Escape');

  // A friends post set to disappear after a day.
  const composer = '.feed-pane .feed-composer';
  await page.locator(`${composer} textarea`).fill('Gone by tomorrow');
  await press(page, 'Friends', composer);
  await press(page, 'More', composer);
  await press(page, '1 day', composer);
  await press(page, 'Post', composer);
  const post = await until('the post at Ben', async () =>
    (await received(ben, 'feed')).find((body) => body.o === 'post' && body.x === 'Gone by tomorrow'),
  );
  assert.equal(post.ex, 86_400);
  const card = `.feed-post[data-post$=":${post.p}"]`;
  await page.waitForSelector(`${card} ::-p-text(Disappears)`);

  const shownComments = (n) =>
    until(`${n} comments shown`, async () => (await page.$$(`${card} .feed-comment`)).length === n);
  // Four comments from Ben: the last three show until all are asked for.
  for (const [c, x] of [
    ['bencomment1', 'First!'],
    ['bencomment2', 'Nice one'],
    ['bencomment3', 'Where is it?'],
    ['bencomment4', 'See you there'],
  ]) {
    await ben.request('send', { conv: ben.chatId, body: JSON.stringify({ t: 'feed', o: 'cmt', p: post.p, c, x }) });
    // Each in a millisecond of its own, so that their order is their sending order.
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  // All four are in before the comments open.
  await page.waitForSelector(`${card} .feed-reactions ::-p-text(4 comments)`, { timeout: 60_000 });
  await press(page, '4 comments', card);
  await shownComments(3);
  assert.ok(!(await textsOf(page, `${card} .feed-comment`)).some((text) => text.includes('First!')));
  await press(page, 'View all 4 comments', card);
  await shownComments(4);
  await press(page, 'Show less', card);
  await shownComments(3);

  // A reply names the comment it answers.
  // Comments sent in one millisecond may show in either order: answer the one by its words.
  const rows = await page.$$(`${card} .feed-comment`);
  const texts = await Promise.all(rows.map((row) => row.evaluate((node) => node.textContent)));
  const answered = rows[texts.findIndex((text) => text.includes('See you there'))];
  await (await answered.waitForSelector('button ::-p-text(Reply)')).click();
  await page.waitForSelector(`${card} ::-p-text(Replying to Ben)`);
  await page.locator(`${card} .feed-comments input[name=text]`).fill('Tomorrow at six');
  await page.keyboard.press('Enter');
  const reply = await until('the reply at Ben', async () =>
    (await received(ben, 'feed')).find((body) => body.o === 'cmt' && body.x === 'Tomorrow at six'),
  );
  assert.equal(reply.rp, 'bencomment4');

  // A circle left is in neither the feed nor the chat list.
  await press(page, 'Circles', '.feed-pane');
  await press(page, 'Anglers', '#sheet');
  await press(page, 'Leave', '#sheet');
  await page.click('.card.cdlg button.destructive');
  await until('the circle left', async () => (await computer.request('groups')).every((group) => group.left));
  await until('the feed without it', async () => !(await page.$('.feed-pane ::-p-text(Anglers)')));
  assert.ok(!(await textsOf(page, '#chat-list .row-name')).includes('Anglers'));
  assert.deepEqual(computer.pageErrors, []);
});
