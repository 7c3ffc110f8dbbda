import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const require = createRequire(import.meta.url);
const sim = require(path.join(process.env.ORV_ADDON_DIR, 'simhost.node'));
const simhost = path.join(process.env.ORV_BIN_DIR, 'simhost');

test('simhost.node and the simhost command see one machine', (t) => {
  const root = mkdtempSync(path.join(tmpdir(), 'simhost-node-'));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const description = sim.defaultDescription();
  description.clock = { mode: 'manual', uptimeMs: 1000 };
  sim.createRoot(root, description);
  sim.useRoot(root);
  assert.equal(sim.currentRoot(), root);
  assert.equal(process.env.PLATFORM_SIM_ROOT, root);

  assert.equal(sim.clockNowMs(), 1000);
  execFileSync(simhost, ['clock', 'advance', '250']);
  assert.equal(sim.clockNowMs(), 1250);

  sim.setLive('/monitors/0/closed', true);
  const live = JSON.parse(execFileSync(simhost, ['live', '/monitors/0/closed']).toString());
  assert.equal(live, true);

  sim.injectFault('CreateEventW', 1, 8);
  assert.deepEqual(sim.journal('nothing-yet'), []);
  assert.throws(() => sim.useRoot(), /missing argument/);
});

test('faults answer only to registered points, and simhost faults lists them', (t) => {
  const root = mkdtempSync(path.join(tmpdir(), 'simhost-faults-'));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  sim.createRoot(root, sim.defaultDescription());
  sim.useRoot(root);

  assert.throws(() => sim.injectFault('CreateEvent', 1, 8), /no fault point named "CreateEvent"/);
  const refused = spawnSync(simhost, ['fault', 'WaitForSingleObjectx', '1', '5']);
  assert.equal(refused.status, 1);
  assert.match(refused.stderr.toString(), /no fault point named "WaitForSingleObjectx"/);

  const lines = execFileSync(simhost, ['faults']).toString().trim().split('\n');
  const points = new Map(lines.map((l) => { const [name, how] = l.split('\t'); return [name, how]; }));
  for (const [name, how] of [['CreateEventExW', 'last-error'], ['WaitForSingleObjectEx', 'last-error'],
    ['CancelWaitableTimer', 'last-error'], ['ResumeThread', 'last-error'], ['MFStartup', 'hresult'],
    ['MonitorFromPoint', 'value'], ['IMFTransform::ProcessInput', 'hresult']]) {
    assert.equal(points.get(name), how, name);
  }
  assert.deepEqual(sim.faultPoints().map((p) => p.name), [...points.keys()]);
});
