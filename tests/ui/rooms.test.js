import assert from 'node:assert/strict';
import { test } from 'node:test';
import { migrateRooms } from '../../ui/calls/roomStore.js';
import { S } from '../../ui/core/state.js';
import { startPage } from './support/page.js';

const GROUP = 'ab'.repeat(16);
const start = JSON.stringify({ t: 'meet', k: 'start', m: 'x', v: 2 });

test('the meeting-room migration is done only once every group could be read', async () => {
  let readable = false;
  const page = await startPage({
    messages: () => {
      if (!readable) throw new Error('not ready');
      return [{ id: 'm1', lamport: 1, ts: 1, mine: true, body: start }];
    },
  });
  S.groups = [{ id: GROUP, name: 'Standup' }];
  await migrateRooms();
  assert.equal(S.meta['mt.migrated.v1'], undefined);
  readable = true;
  await migrateRooms();
  assert.equal(S.meta['mt.migrated.v1'], '1');
  assert.deepEqual(
    JSON.parse(S.meta['mt.rooms']).map((room) => room.id),
    [GROUP],
  );
  await migrateRooms();
  assert.equal(page.calls('messages').length, 2);
});
