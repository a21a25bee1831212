import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  locationBody,
  mentionChoices,
  nextChoices,
  parseCoordinates,
  pastedName,
  pollBody,
  pollProblem,
  textBody,
} from '../../ui/shared/compose.js';
import { hostOf, hrefOf, linkify, needsConfirm, splitMentions } from '../../ui/shared/links.js';
import {
  copyLines,
  draftSet,
  nextVoice,
  receiptApply,
  receiptRows,
  typingActive,
  typingApply,
  typingLine,
} from '../../ui/shared/micro.js';

test('links are found, and lead only to the web, mail or a phone', () => {
  const cases = {
    'see (www.example.org/a).': ['https://www.example.org/a'],
    'HTTP://example.org/?q=1, then ann.b+c@mail.example.org!': [
      'http://example.org/?q=1',
      'mailto:ann.b+c@mail.example.org',
    ],
    'call +62 812-3456-7890.': ['tel:+6281234567890'],
    'short 01 23 45 6, inside 10812345678': [],
    'javascript:alert(1) file:///etc/passwd http://[bad www.nodot': [],
  };
  for (const [text, hrefs] of Object.entries(cases)) {
    const parts = linkify(text);
    assert.equal(parts.map((part) => part.v).join(''), text);
    assert.deepEqual(parts.map(hrefOf).filter(Boolean), hrefs, text);
  }
  assert.equal(hostOf('https://bank.example@ехample.org/'), 'xn--ample-ywe6i.org');
  assert.deepEqual([needsConfirm('https://example.org', []), needsConfirm('tel:1', [])], [true, false]);
});

// A megabyte each: a pattern that takes quadratic time would need hours, and run into the test's time limit.
test('hostile texts are split without backtracking', () => {
  for (const unit of ['a', 'a.', 'a@', '@', 'a@a-', 'www.', '0 ', '+0', ')', 'http://']) {
    for (const head of ['', 'www.', 'a@', 'http://a']) {
      const text = `${head}${unit.repeat(1e6 / unit.length / 4)}x`;
      assert.equal(
        linkify(text)
          .map((part) => part.v)
          .join('').length,
        text.length,
      );
    }
  }
  assert.equal(splitMentions('@'.repeat(1e6), ['Ann']).length, 1);
});

test('mentions: sent, highlighted and completed', () => {
  const members = [
    { identity: 'a', name: 'Ann' },
    { identity: 'b', name: 'Anna Li' },
    { identity: 'c', name: 'Bob' },
  ];
  assert.deepEqual(textBody('@all hi @Anna Li', 'x', members), {
    t: 'text',
    text: '@all hi @Anna Li',
    r: 'x',
    m: ['a', 'b'],
    all: true,
  });
  assert.deepEqual(Object.keys(textBody('me@all.org @allan', null, members)), ['t', 'text', 'r']);
  assert.deepEqual(Object.keys(textBody('@all', null, null)), ['t', 'text', 'r']);
  const parts = splitMentions('@Anna Li, @Ann @Bob', ['Ann', 'Anna Li', '']);
  assert.deepEqual(
    parts.filter((part) => part.k === 'mention').map((part) => part.v),
    ['@Anna Li', '@Ann'],
  );
  assert.deepEqual(mentionChoices('hi @a', ['Ann', 'Bob']), { at: 3, names: ['Ann', 'all'] });
  assert.equal(mentionChoices('me@a', ['Ann']), null);
});

test('polls need two different options; a vote toggles', () => {
  assert.deepEqual(pollBody(' q ', ['a', '', ' a', 'b'], true), { t: 'poll', q: 'q', o: ['a', 'b'], m: true });
  assert.equal(pollBody('q', ['a', 'a'], false), null);
  const problems = [
    ['', ['a', 'b'], 'incomplete'],
    ['q', ['a', ' '], 'incomplete'],
    ['q', ['a', ' a'], 'repeated'],
    ['q', ['a', 'a', 'b'], null],
  ];
  for (const [question, options, problem] of problems) assert.equal(pollProblem(question, options), problem);
  assert.deepEqual(
    [nextChoices([1], 1, false), nextChoices([1], 0, false), nextChoices([1], 0, true), nextChoices([1, 0], 1, true)],
    [[], [0], [1, 0], [0]],
  );
});

test('a location leaves only blurred', () => {
  assert.deepEqual(locationBody(parseCoordinates(' -6.20417 , 106.8 '), ' '), {
    t: 'loc',
    lat: -6.2,
    lon: 106.8,
    acc: 1000,
  });
  for (const text of ['91, 0', '0, 181', '1 2', '1, 2, 3', '']) assert.equal(parseCoordinates(text), null, text);
});

test('a pasted picture gets a name of its own', () => {
  assert.equal(pastedName({ name: 'image.png', type: 'image/png' }, 5), 'paste-5.png');
  assert.equal(pastedName({ name: '', type: '' }, 5), 'paste-5.bin');
});

test('typing entries replace each other, expire, and are worded by their number', () => {
  const line = (map, now, direct = false) =>
    typingLine(typingActive(map, 'c', now), direct, String, (key, names) =>
      [key, ...Object.values(names ?? {})].join(' '),
    );
  let map = typingApply(typingApply({}, 'c', 'ann', 'typing', 0), 'c', 'ann', 'recording', 1000);
  assert.deepEqual([line(map, 6999), line(map, 6999, true), line(map, 7000)], ['oneRecording ann', 'recording', '']);
  map = typingApply(map, 'c', 'bob', 'typing', 2000);
  assert.equal(line(map, 2000), 'twoTyping ann bob');
  assert.equal(line(typingApply(map, 'c', 'cy', 'typing', 2000), 2000), 'manyTyping 3');
  assert.deepEqual(typingApply(map, 'c', 'bob', null, 7500), {});
});

test('receipts keep their first times and sort read, delivered, waiting', () => {
  const events = [
    ['a', 'delivered', 1],
    ['b', 'read', 2],
    ['c', 'delivered', 3],
    ['a', 'delivered', 4],
    ['b', 'read', 5],
    ['d', 'sent', 6],
  ];
  const log = events.reduce((sofar, event) => receiptApply(sofar, ...event), {});
  assert.deepEqual(receiptRows(log, ['d', 'a', 'b', 'c']).map(Object.values), [
    ['b', 'read', 2],
    ['c', 'delivered', 3],
    ['a', 'delivered', 1],
    ['d', 'waiting', null],
  ]);
});

test('drafts, copied lines and the next voice note', () => {
  assert.deepEqual(draftSet({ a: 'x', b: 'y' }, 'a', ' \n'), { b: 'y' });
  assert.equal(draftSet({}, 'a', `x${'😀'.repeat(3000)}`).a.length, 3999);
  const messages = [
    { ts: 2, author: 'B', text: 'two' },
    { ts: 3, author: 'C', text: '' },
    { ts: 1, author: 'A', text: 'one' },
  ];
  assert.equal(copyLines(messages, String), '[1] A: one\n[2] B: two');
  const notes = [
    { id: 'a', voice: true },
    { id: 'b', voice: true },
    { id: 'c', voice: true, mine: true },
  ];
  assert.deepEqual(
    ['a', 'b', 'c', 'gone'].map((id) => nextVoice(notes, id)),
    ['b', null, null, null],
  );
});
