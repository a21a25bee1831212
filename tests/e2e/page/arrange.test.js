import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  befriend,
  chatAction,
  confirm,
  flood,
  newcomer,
  press,
  rowOf,
  say,
  shows,
  textsOf,
} from '../support/people.js';
import { until } from '../support/wait.js';

const titleIs = (computer, title) =>
  until(`the title "${title}"`, async () => (await computer.page.title()) === title, 120_000);
const rowNames = (computer) => textsOf(computer.page, '#chat-list .row .row-name');
/** What the marks and the count on a chat row say. */
const labels = (computer, name) =>
  computer.page.evaluate(
    (who) =>
      [
        ...([...document.querySelectorAll('#chat-list .row')]
          .find((row) => row.querySelector('.row-name')?.textContent === who)
          ?.querySelectorAll('.mark, .count') ?? []),
      ].map((mark) => `${mark.getAttribute('aria-label')}${mark.classList.contains('quiet') ? ' (quiet)' : ''}`),
    name,
  );

test('pin, mute, archive, block and clear a chat of 1,200 messages, with the unread count in the title', async (t) => {
  const [ann, ben] = await Promise.all([newcomer(t, 'Ann'), newcomer(t, 'Ben')]);
  await befriend(ann, ben);
  await say(ben, 'first');
  await shows(ann, 'first');

  // Away from the chat, what Ben writes stays unread, and the title counts it.
  await rowOf(ann, 'Saved Messages').click();
  await flood(ben, ['one', 'two', 'three']);
  await titleIs(ann, '(3) Tavrin');
  await rowOf(ann, 'Ben').click();
  await titleIs(ann, 'Tavrin');

  await chatAction(ann, 'Pin to top');
  await confirm(ann);
  await until('the pin', async () => (await labels(ann, 'Ben')).includes('Pinned'));
  assert.deepEqual(await rowNames(ann), ['Saved Messages', 'Ben']);

  await chatAction(ann, 'Mute notifications');
  await press(ann.page, '8 hours', '#sheet');
  await until('the mute', async () => (await labels(ann, 'Ben')).includes('Muted'));
  await rowOf(ann, 'Saved Messages').click();
  await flood(ben, ['while muted']);
  await until('a quiet count', async () => (await labels(ann, 'Ben')).some((label) => label.endsWith('(quiet)')));
  assert.equal(await ann.page.title(), 'Tavrin');

  await rowOf(ann, 'Ben').click();
  await chatAction(ann, 'Archive');
  await confirm(ann);
  await until('Ben to leave the list', async () => !(await rowNames(ann)).includes('Ben'));
  const conv = await flood(
    ben,
    Array.from({ length: 1200 }, (_, i) => `line ${i}`),
  );
  await until('all 1,200 to arrive', async () => {
    const [last] = await ann.request('messages', { conv, limit: 1 });
    return last && JSON.parse(last.body).text === 'line 1199';
  });
  assert.equal(await ann.page.title(), 'Tavrin');
  assert.ok(!(await rowNames(ann)).includes('Ben'), 'new messages do not bring an archived chat back');

  await press(ann.page, 'Archived', '#chat-list');
  await rowOf(ann, 'Ben').click();
  await shows(ann, 'line 1199');
  await chatAction(ann, 'Clear chat');
  await confirm(ann);
  await until('the toast', () => ann.page.$('#toast ::-p-text(Chat cleared)'));
  assert.deepEqual(await ann.request('messages', { conv, limit: 1000 }), []);
  assert.deepEqual(await textsOf(ann.page, '.message .bubble'), []);

  await chatAction(ann, 'Block');
  await confirm(ann);
  await until('the block', async () => (await ann.request('contacts'))[0].blocked);
  await flood(ben, ['after the block']);
  await new Promise((resolve) => setTimeout(resolve, 3000));
  assert.deepEqual(await ann.request('messages', { conv, limit: 10 }), []);
  assert.deepEqual([...ann.pageErrors, ...ben.pageErrors], []);
});
