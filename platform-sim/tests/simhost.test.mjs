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

test('simhost.node\'s window functions: refusals, windows that answer a message themselves, a bounded pump', (t) => {
  const root = mkdtempSync(path.join(tmpdir(), 'simhost-windows-'));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  sim.createRoot(root, sim.defaultDescription());
  sim.useRoot(root);
  const WM_CANCELMODE = 0x1f, WM_USER = 0x400;
  const answering = sim.createWindow({ rect: [100, 100, 500, 400], answers: [WM_CANCELMODE] });
  const plain = sim.createWindow({ rect: [600, 100, 900, 400] });
  t.after(() => { sim.destroyWindow(answering); sim.destroyWindow(plain); });

  for (const [call, error] of [
    [() => sim.sendMessage(answering, WM_CANCELMODE, 0), /missing argument/],
    [() => sim.sendMessage(answering, -1, 0, 0), /whole number from 0 to 4294967295/],
    [() => sim.postMessage(answering, WM_USER, 0.5, 0), /whole number/],
    [() => sim.postMessage(String(answering), WM_USER, 0, 0), /expected a number/],
    [() => sim.pumpMessages(-1), /whole number/],
    [() => sim.setCapture(0x12345), /not a window of the calling thread/],
    [() => sim.setThreadDpiAwareness('aware'), /no DPI awareness named "aware"/],
    [() => sim.createWindow({ answers: WM_CANCELMODE }), /"answers" is not a list of messages/],
    [() => sim.createWindow({ answers: [-1] }), /"answers": -1 is not a message/],
  ]) assert.throws(call, error);

  // WM_CANCELMODE: the answering window keeps the capture, the default procedure gives it up.
  assert.equal(sim.setCapture(answering), 0);
  assert.equal(sim.sendMessage(answering, WM_CANCELMODE, 0, 0), 0);
  assert.equal(sim.setCapture(plain), answering, 'kept');
  sim.sendMessage(plain, WM_CANCELMODE, 0, 0);
  assert.equal(sim.setCapture(answering), 0, 'given up');

  // A bounded pump leaves the rest of the queue in its order.
  sim.windowMessages(answering);
  for (const n of [1, 2, 3]) assert.equal(sim.postMessage(answering, WM_USER, n, -n), true);
  const posted = () => sim.windowMessages(answering).filter((m) => m.message === WM_USER).map((m) => [m.wParam, m.lParam]);
  assert.equal(sim.pumpMessages(1), 1);
  assert.deepEqual(posted(), [[1, -1]]);
  assert.equal(sim.pumpMessages(), 2);
  assert.deepEqual(posted(), [[2, -2], [3, -3]]);

  const before = sim.setThreadDpiAwareness('perMonitorV2');
  assert.equal(sim.setThreadDpiAwareness(before), 'perMonitorV2');
});
