import '../support/globals.js';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import {
  applyPlanDelta,
  buildPlan,
  childrenOf,
  churn,
  decideFailover,
  hash32,
  maxDepth,
  nextHop,
  planDelta,
  planHash,
  removeFromPlan,
} from '../../../ui/shared/live/plan.js';

const shared = JSON.parse(readFileSync(new URL('../../data/call_plans.json', import.meta.url), 'utf8'));

/** The plan input of one step of the cases that the engine's planner also runs. */
function planInput(step, opts) {
  const members = [];
  const metrics = {};
  for (let i = step.members[0]; i < step.members[1]; i++) {
    const { id, metrics: reported } = shared.pool[i];
    members.push(id);
    if (reported) metrics[id] = { ...reported, uploadKbps: reported.uploadKbps * (step.uploadScale ?? 1) };
  }
  return { members, metrics, opts, weights: step.weights, exclude: step.exclude };
}

function assertSoundTree(plan) {
  assert.equal(Object.keys(plan.parent).length + 1, Object.keys(plan.depth).length);
  for (const [child, parent] of Object.entries(plan.parent)) assert.equal(plan.depth[child], plan.depth[parent] + 1);
}

test('the page reaches the same plans as the engine', () => {
  assert.ok(shared.cases.length > 0);
  for (const story of shared.cases) {
    let plan = null;
    let previous = null;
    for (const [n, step] of story.steps.entries()) {
      previous = plan;
      plan = step.dead
        ? removeFromPlan(plan, step.dead, step.fallbackRoot)
        : buildPlan({ ...planInput(step, story.opts), prev: plan });
      assert.equal(planHash(plan), step.hash, `${story.name}, step ${n}`);
      if (plan.kind !== 'tree') continue;
      assertSoundTree(plan);
      // Every tree step also travels as a delta from the step before it.
      const delta = planDelta(previous, plan);
      if (delta) assert.equal(planHash(applyPlanDelta(previous, delta)), step.hash, `${story.name}, delta ${n}`);
    }
  }
});

const tree = {
  version: 4,
  kind: 'tree',
  root: 'r',
  successor: 'a',
  parent: { a: 'r', b: 'r', c: 'a', d: 'c' },
  backup: { c: 'b', d: 'b' },
  backups: { d: ['a'] },
  depth: { r: 0, a: 1, b: 1, c: 2, d: 3 },
  forwarders: ['r', 'a', 'c'],
  overloaded: false,
  cap: { r: 4 },
};

test('routes walk the tree', () => {
  assert.deepEqual(childrenOf(tree, 'r'), ['a', 'b']);
  assert.equal(nextHop(tree, 'r', 'd'), 'a');
  assert.equal(nextHop(tree, 'a', 'd'), 'c');
  assert.equal(nextHop(tree, 'd', 'b'), 'c');
  assert.equal(nextHop(tree, 'r', 'stranger'), undefined);
  assert.equal(nextHop({ ...tree, kind: 'mesh' }, 'x', 'y'), 'y');
  assert.equal(maxDepth(tree), 3);
  assert.equal(churn(tree, { ...tree, parent: { ...tree.parent, d: 'a', e: 'r' } }), 1);
});

test('plan deltas and hashes', () => {
  const next = structuredClone({ ...tree, version: 5, parent: { ...tree.parent, d: 'b' } });
  next.depth.d = 2;
  delete next.backup.d;
  const delta = planDelta(tree, next);
  assert.deepEqual(delta.parent, { d: 'b' });
  assert.equal(planHash(applyPlanDelta(tree, delta)), planHash(next));
  assert.equal(applyPlanDelta({ ...tree, version: 3 }, delta), undefined, 'a base of another version');
  assert.equal(applyPlanDelta(tree, { ...delta, parent: { a: 'c' } }), undefined, 'a loop');
  assert.equal(planHash({ ...tree, cap: {}, depth: {} }), planHash(tree));
  assert.notEqual(planHash({ ...tree, parent: { ...tree.parent, d: 'a' } }), planHash(tree));
  assert.equal(hash32(''), 0x811c9dc5);
  assert.equal(hash32('a'), 0xe40c292c);
});

test('failover picks a live backup and hedges with another', () => {
  const query = {
    plan: tree,
    me: 'd',
    deadParent: 'c',
    host: 'r',
    dead: new Set(['c']),
    members: new Set(['r', 'a', 'b', 'c', 'd']),
    linked: new Map([
      ['b', 1000],
      ['a', 1000],
    ]),
    now: 1100,
  };
  assert.deepEqual(decideFailover(query), { kind: 'attach', target: 'b', cold: false, hedge: 'a' });
  // Both standbys quiet: the root, never linked, goes first, and the quiet ones follow in order.
  assert.deepEqual(decideFailover({ ...query, now: 1600 }), { kind: 'attach', target: 'r', cold: true });
  const quietB = decideFailover({
    ...query,
    linked: new Map([
      ['b', 0],
      ['a', 1000],
    ]),
  });
  assert.equal(quietB.target, 'a', 'a quiet standby is tried last');
  assert.deepEqual(decideFailover({ ...query, me: 'a', deadParent: 'r' }), { kind: 'root' });
  assert.deepEqual(decideFailover({ ...query, members: new Set(['c', 'd']) }), { kind: 'none' });
});
