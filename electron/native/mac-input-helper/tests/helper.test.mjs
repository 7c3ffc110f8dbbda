// macinput-helper run as the shell runs it: JSON command lines on standard input, against a
// fresh machine; its log file and the events it posted are read back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, linkSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';

const require = createRequire(import.meta.url);
const sim = require(path.join(process.env.ORV_ADDON_DIR, 'simhost.node'));
const HELPER = path.join(process.env.ORV_BIN_DIR, 'macinput-helper');

function machine(t, trusted = ['macinput-helper']) {
  const root = mkdtempSync(path.join(tmpdir(), 'macinput-helper-'));
  sim.createRoot(root, { ...sim.defaultDescription(), accessibility: { trusted } });
  sim.useRoot(root);
  t.after(() => rmSync(root, { recursive: true, force: true }));
  // The Mac's /tmp on this machine.
  return { root, log: path.join(root, 'macos', 'tmp', 'macinput-helper.log') };
}

function run(lines, { raw } = {}) {
  const input = raw ?? lines.map((l) => (typeof l === 'string' ? l : JSON.stringify(l)) + '\n').join('');
  const r = spawnSync(HELPER, [], { input, env: { ...process.env, PLATFORM_SIM_ROOT: sim.currentRoot() } });
  assert.equal(r.status, 0);
  assert.equal(r.stdout.length + r.stderr.length, 0, 'nothing on standard output or error');
  const events = sim.journal('events');
  sim.clearJournal('events');
  return events.map((e) => [e.type, e.x, e.y, e.source, e.fields, e.doubleFields]);
}

const START = (trusted) => `[Start] macinput-helper started, AXIsProcessTrusted=${trusted}`;
const logLines = (log) => readFileSync(log, 'utf8');

test('clicks and scrolls are posted and logged', (t) => {
  const { log } = machine(t);
  const events = run([
    { type: 'click', x: 100, y: 200 },
    { type: 'scroll', x: 10, y: 20, dy: -3, extra: [true] },
    '{"x": 0.1, "type": "click", "y": -0}',
    { type: 'scroll', x: 1e21, y: 2.5e-7, dy: 3.0 },
    // Numbers too small for a double read as zero.
    '{"type": "scroll", "x": 1e-400, "y": -1e-400, "dy": 1e-400}',
  ]);
  assert.deepEqual(events, [
    [1, 100, 200, null, { 3: 0 }, {}], [2, 100, 200, null, { 3: 0 }, {}],
    [22, 10, 20, null, { 88: 1 }, { 96: -3 }],
    [1, 0.1, -0, null, { 3: 0 }, {}], [2, 0.1, -0, null, { 3: 0 }, {}],
    [22, 1e21, 2.5e-7, null, { 88: 1 }, { 96: 3 }],
    [22, 0, -0, null, { 88: 1 }, { 96: 0 }],
  ]);
  assert.equal(logLines(log), [
    START(true), '[Click] (100.0, 200.0) trusted=true', '[Scroll] (10.0, 20.0) dy=-3',
    '[Click] (0.1, -0.0) trusted=true', '[Scroll] (1e+21, 2.5e-07) dy=3', '[Scroll] (0.0, -0.0) dy=0', '',
  ].join('\n'));
});

// The shortest form that reads back, written out with .0 after a whole number, and with an
// exponent only from 1e16 up and below 1e-4.
test('coordinates in the log', (t) => {
  const { log } = machine(t);
  const cases = [
    [100000, '100000.0'], [123456.5, '123456.5'], [-2147483648, '-2147483648.0'], [1e15, '1000000000000000.0'],
    [1e16, '1e+16'], [0.0001, '0.0001'], [0.00001, '1e-05'], [0.1 + 0.2, '0.30000000000000004'],
    [5e-324, '5e-324'], [1.7976931348623157e308, '1.7976931348623157e+308'],
  ];
  run(cases.map(([x]) => ({ type: 'click', x, y: 0 })));
  assert.deepEqual(logLines(log).split('\n').slice(1, -1), cases.map(([, text]) => `[Click] (${text}, 0.0) trusted=true`));
  assert.equal(statSync(log).mode & 0o777, 0o600);
});

test('lines it cannot use are ignored without a trace', (t) => {
  const { log } = machine(t);
  const bad = [
    '', 'not json', '[1, 2]', '"click"', '{"type": "click", "x": 1}', '{"type":"click","x":"1","y":2}',
    '{"type":"Click","x":1,"y":2}', '{"Type":"click","x":1,"y":2}', '{"type":"tap","x":1,"y":2}',
    '{"type":1,"x":1,"y":2}', '{"type":"scroll","x":1,"y":2,"dy":2.5}', '{"type":"scroll","x":1,"y":2}',
    '{"type":"scroll","x":1,"y":2,"dy":2147483648}', '{"type":"scroll","x":1,"y":2,"dy":-2147483649}',
    '{"type":"click","x":true,"y":false}', '{"type":"scroll","x":1,"y":2,"dy":true}',
    '{"type":"click","x":1e400,"y":2}', '{"type":"click","x":01,"y":2}', '{"type":"click","x":1,"y":2,}',
    '{"type":"click","x":1,"y":2} x', '{"type":"cl\\u0069ck","x":1,"y":2', '[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]',
  ];
  assert.deepEqual(run([...bad, '{"type":"scroll","x":1,"y":2,"dy":-2147483648}']),
    [[22, 1, 2, null, { 88: 1 }, { 96: -2147483648 }]]);
  assert.equal(logLines(log), `${START(true)}\n[Scroll] (1.0, 2.0) dy=-2147483648\n`);
  assert.deepEqual(run([], { raw: '{"type":"click","x":1,"y":2}\r\n\xff\n{"type":"click","x":3,"y":4}' }).map((e) => e[1]), [1, 1, 3, 3]);
});

test('what an untrusted helper posts the system drops; it logs the click all the same; each start empties the log', (t) => {
  const { log } = machine(t, false);
  const r = spawnSync(HELPER, [], { input: '{"type":"click","x":1,"y":2}\n', env: { ...process.env, PLATFORM_SIM_ROOT: sim.currentRoot() } });
  assert.equal(r.status, 0);
  assert.deepEqual(sim.journal('events').map((e) => [e.type, e.delivered, e.dropped]), [[1, false, 'untrusted'], [2, false, 'untrusted']]);
  sim.clearJournal('events');
  assert.equal(logLines(log), `${START(false)}\n[Click] (1.0, 2.0) trusted=false\n`);
  assert.deepEqual(run([]), []);
  assert.equal(logLines(log), `${START(false)}\n`);
});

test('the log is never written through a link or into a file of another name', (t) => {
  const { root, log } = machine(t);
  mkdirSync(path.dirname(log), { recursive: true });
  const victim = path.join(root, 'victim.txt');
  for (const plant of [() => symlinkSync(victim, log), () => linkSync(victim, log)]) {
    writeFileSync(victim, 'keep me\n');
    plant();
    assert.equal(run([{ type: 'click', x: 5, y: 6 }]).length, 2, 'the helper works without its log');
    assert.equal(readFileSync(victim, 'utf8'), 'keep me\n');
    rmSync(log);
  }
  writeFileSync(log, 'an older log\n');
  chmodSync(log, 0o666);
  run([]);
  assert.equal(logLines(log), `${START(true)}\n`);
  assert.equal(statSync(log).mode & 0o777, 0o600, 'made owner-only');
  assert.ok(lstatSync(log).isFile() && existsSync(victim));
});
