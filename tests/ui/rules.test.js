import './support/globals.js';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { removalWarning } from '../../ui/shared/account.js';
import { acceptsCircleMark, feedMediaName } from '../../ui/shared/feed.js';

test('feed media of one size get cache files of their own', async () => {
  const common = 'm'.repeat(24);
  const [one, two] = await Promise.all([feedMediaName(`${common}A`), feedMediaName(`${common}B`)]);
  assert.notEqual(one, two);
  assert.match(one, /^feed-[0-9a-f]{64}$/);
  assert.equal(await feedMediaName(`${common}A`), one);
});

test('only the owner of a group can make it a circle', () => {
  const group = { members: ['owner', 'member'] };
  assert.deepEqual(
    [['owner'], ['member'], ['stranger'], ['']].map(([sender]) => acceptsCircleMark(group, sender)),
    [true, false, false, false],
  );
  assert.equal(acceptsCircleMark(undefined, 'owner'), false);
  assert.equal(acceptsCircleMark({ members: [] }, 'owner'), false);
});

test('removal promises a backup only where one can have been made', () => {
  const cases = [
    // backed up, holds the account key, other devices, warning
    [true, true, false, 'backedUp'],
    [true, true, true, 'backedUp'],
    [true, false, true, 'linked'],
    [false, false, true, 'linked'],
    [true, false, false, 'none'],
    [false, true, false, 'none'],
  ];
  for (const [backedUp, holdsRoot, linked, warning] of cases) {
    assert.equal(
      removalWarning({ backedUp, holdsRoot, linked }),
      warning,
      JSON.stringify({ backedUp, holdsRoot, linked }),
    );
  }
});
