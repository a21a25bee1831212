import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  befriend,
  confirm,
  messageAction,
  messageTool,
  newcomer,
  openChat,
  press,
  say,
  shows,
  textsOf,
} from '../support/people.js';
import { until } from '../support/wait.js';

/** What a side shows of each message with these words, outside quotes: the quote, reactions and labels. */
const looks = (computer, words) =>
  computer.page.evaluate((text) => {
    const own = (m) => m.textContent.replace(m.querySelector('.quote')?.textContent ?? '', '');
    return [...document.querySelectorAll('.message')]
      .filter((m) => own(m).includes(text))
      .map((one) => {
        const of = (selector) => one.querySelector(selector)?.textContent.replace(/\s+/g, ' ').trim() ?? '';
        return {
          quote: of('.quote'),
          reactions: of('.reactions'),
          forwarded: Boolean(one.querySelector('.forwarded')),
          edited: of('.meta').includes('edited'),
        };
      });
  }, words);
const look = async (computer, words) => (await looks(computer, words)).at(-1);

const hitTexts = async (computer, query) => {
  await computer.page.locator('#search').fill(query);
  await new Promise((resolve) => setTimeout(resolve, 1000));
  return textsOf(computer.page, '#chat-list .row.hit .row-preview');
};

async function reopen(computer) {
  await computer.restart();
  await computer.page.waitForSelector('.side');
}

test('reply, react, edit, forward, delete, star and search agree on both sides and survive a restart', async (t) => {
  const [ann, ben] = await Promise.all([newcomer(t, 'Ann'), newcomer(t, 'Ben')]);
  await befriend(ann, ben);
  await say(ben, 'lunch at noon?');
  await shows(ann, 'lunch at noon?');

  await messageTool(ann, 'lunch at noon?', 'Reply');
  await say(ann, 'yes please');
  await messageTool(ann, 'lunch at noon?', 'React with 👍');
  await shows(ben, 'yes please');
  await until('the reaction', async () => (await look(ben, 'lunch at noon?'))?.reactions.includes('👍'));

  await messageAction(ben, 'lunch at noon?', 'Edit');
  // The words come into the field with the next drawing; typing before would add to them.
  await until(
    'the words to edit',
    async () => (await ben.page.$eval('#composer', (field) => field.value)) === 'lunch at noon?',
  );
  await ben.page.locator('#composer').fill('lunch at one?');
  await ben.page.keyboard.press('Enter');
  await shows(ann, 'lunch at one?');

  await messageAction(ann, 'yes please', 'Forward');
  await ann.page.locator('#sheet label.menu-item ::-p-text(Ben)').click();
  await press(ann.page, 'Forward', '#sheet .actions');
  await until(
    'the forward',
    async () => (await textsOf(ben.page, '.message .bubble')).filter((x) => x.includes('yes please')).length === 2,
  );

  await say(ben, 'oops, wrong chat');
  await shows(ann, 'oops, wrong chat');
  await messageAction(ben, 'oops, wrong chat', 'Delete for everyone');
  await confirm(ben);
  await until('the deletion', async () => !(await textsOf(ann.page, '.message')).some((x) => x.includes('oops')));

  await messageAction(ann, 'lunch at one?', 'Star');

  const expected = async (computer) => {
    const [reply, forward, ...more] = await looks(computer, 'yes please');
    assert.deepEqual(more, []);
    assert.equal(reply.quote, `${computer === ben ? 'You' : 'Ben'}lunch at one?`, 'the quote follows the edit');
    assert.deepEqual([reply.forwarded, forward.forwarded, forward.quote], [false, true, '']);
    const edited = await look(computer, 'lunch at one?');
    assert.deepEqual([edited.edited, edited.reactions.includes('👍')], [true, true]);
    const texts = await textsOf(computer.page, '.message');
    assert.ok(!texts.some((x) => x.includes('noon') || x.includes('oops')), 'no old or deleted words are left');
  };
  for (const round of ['before', 'after']) {
    if (round === 'after') {
      await Promise.all([reopen(ann), reopen(ben)]);
      await openChat(ann, 'Ben');
      await openChat(ben, 'Ann');
      await shows(ann, 'lunch at one?');
      await shows(ben, 'lunch at one?');
    }
    await until(
      `both to agree ${round} a restart`,
      async () => {
        await Promise.all([expected(ann), expected(ben)]);
        return true;
      },
      20_000,
    ).catch((error) => Promise.reject(error.cause ?? error));
    assert.deepEqual(await hitTexts(ann, 'lunch'), ['lunch at one?']);
    assert.deepEqual(await hitTexts(ann, 'noon'), []);
    assert.deepEqual(await hitTexts(ann, 'oops'), []);
    await ann.page.locator('#search').fill('');
    await messageTool(ann, 'lunch at one?', 'More');
    assert.ok(await ann.page.$('#sheet .menu-list button::-p-text(Unstar)'), `starred ${round} a restart`);
    await ann.page.keyboard.press('Escape');
  }
  assert.deepEqual([...ann.pageErrors, ...ben.pageErrors], []);
});

/** Each option of the poll with this question as one side shows it: its text, its count and whether it is chosen. */
const pollOf = (computer, question) =>
  computer.page.evaluate((words) => {
    const poll = [...document.querySelectorAll('.poll')].find((one) => one.querySelector('b')?.textContent === words);
    if (!poll) return null;
    const options = [...poll.querySelectorAll('.poll-option')].map((option) => {
      const [, count] = [...option.querySelectorAll(':scope > span')].map((span) => span.textContent.trim());
      return [option.querySelector('bdi').textContent, count, option.getAttribute('aria-pressed') === 'true'];
    });
    return { options, voted: poll.querySelector(':scope > .tile-detail:last-child')?.textContent.trim() };
  }, question);

const vote = (computer, option) =>
  computer.page.locator(`.poll .poll-option ::-p-text(${JSON.stringify(option)})`).click();

test('a poll counts the same on both sides and after a restart', async (t) => {
  const [ann, ben] = await Promise.all([newcomer(t, 'Ann'), newcomer(t, 'Ben')]);
  await befriend(ann, ben);

  await ann.page.locator('button[aria-label="Create a poll"]').click();
  await ann.page.locator('#sheet input[name=question]').fill('Soup or rice?');
  const options = await ann.page.$$('#sheet input[name=option]');
  await options[0].type('Soup');
  await options[1].type('Rice');
  await press(ann.page, 'Send', '#sheet .actions');

  const agree = (computer, expected, round) =>
    until(`${computer === ann ? 'Ann' : 'Ben'} to show ${round}`, async () => {
      const shown = await pollOf(computer, 'Soup or rice?');
      return shown && JSON.stringify(shown) === JSON.stringify(expected);
    });
  await agree(
    ben,
    {
      options: [
        ['Soup', '0', false],
        ['Rice', '0', false],
      ],
      voted: '0 voted',
    },
    'the poll',
  );

  await vote(ann, 'Soup');
  await agree(
    ben,
    {
      options: [
        ['Soup', '1', false],
        ['Rice', '0', false],
      ],
      voted: '1 voted',
    },
    'the first vote',
  );
  await vote(ben, 'Rice');
  await agree(
    ann,
    {
      options: [
        ['Soup', '1', true],
        ['Rice', '1', false],
      ],
      voted: '2 voted',
    },
    'the second vote',
  );
  await vote(ben, 'Soup');

  const final = (chosen) => ({
    options: [
      ['Soup', '2', chosen],
      ['Rice', '0', false],
    ],
    voted: '2 voted',
  });
  for (const round of ['the changed vote', 'it after a restart']) {
    if (round !== 'the changed vote') {
      await Promise.all([reopen(ann), reopen(ben)]);
      await openChat(ann, 'Ben');
      await openChat(ben, 'Ann');
    }
    await Promise.all([agree(ann, final(true), round), agree(ben, final(true), round)]);
  }
  assert.deepEqual([...ann.pageErrors, ...ben.pageErrors], []);
});
