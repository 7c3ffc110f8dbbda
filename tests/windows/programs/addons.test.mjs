// hostinput.node and vcam_feeder.node in Node.js for Windows under Wine, loaded by node.exe and
// by a copy of it under the shell's name (the addons bind Node-API to whichever executable loads
// them). What another program sees is read by small programs of ours: desktop_probe (cursor,
// foreground window, the messages a window gets), clipboard_probe (the clipboard's file list as
// DragQueryFileW reads it) and pipe_probe (a pipe server that is not the agent). Only documented
// Windows behaviour is asserted; a check that Wine cannot host is skipped with its reason, and
// ctest reports it so (see orv_wine_test in ../CMakeLists.txt, which names every test here that
// can skip).
//
// node addons.test.mjs ADDON_DIR PROBE_DIR   (Windows paths; run in-process, not with --test)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { Worker } from 'node:worker_threads';

const [addonDir, probeDir] = process.argv.slice(2);
const require = createRequire(import.meta.url);
const hostinputPath = path.win32.join(addonDir, 'hostinput.node');
const feederPath = path.win32.join(addonDir, 'vcam_feeder.node');
const hostinput = require(hostinputPath);
const feeder = require(feederPath);
const probe = (name) => path.win32.join(probeDir, `${name}.exe`);

const HOSTINPUT_FUNCTIONS = [
  'clipboardChangeCount', 'readClipboardFiles', 'writeClipboardFiles', 'clearClipboardFiles',
  'secureDesktopPipeOpen', 'secureDesktopPipeWrite', 'secureDesktopPipeClose', 'penInject',
  'penReset', 'isSupported', 'enableRemoteWindowDrag', 'getWindowBounds', 'moveBy', 'clickCurrent',
  'moveTo', 'mouseDown', 'mouseUp', 'scrollCurrent', 'pinchStart', 'pinch', 'pinchEnd',
  'pinchBackend', 'pinchLastError', 'keyDown', 'keyUp', 'typeText', 'mediaKey', 'toggleOutputMute',
  'isOutputMuted', 'toggleMicMute', 'isMicMuted', 'foregroundApp', 'foregroundElevated',
  'mouseMoveAbs', 'wakeDisplay', 'mouseButton', 'wheel', 'warpCursor', 'setCursorVisible',
  'cursorShape', 'restoreSystemCursors', 'aliveTick', 'startInputTap', 'stopInputTap',
  'setInputSuppressed', 'setKeyboardSuppressed', 'configureDisplayLayout',
  'setRemoteVirtualDisplayOnly', 'setRemoteVirtualPrimary', 'listDisplayPaths',
  'getRemoteVirtualDisplayOnlyError', 'displayDeviceAt', 'displayModes', 'setDisplayMode',
  'restoreDisplayMode',
];
const FEEDER_FUNCTIONS = [
  'isExtensionActive', 'connect', 'disconnect', 'pushFrame', 'getStats', 'debugInfo', 'selfTest',
];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits, a bounded number of times, for `ready()`; the last value it gave.
async function poll(ready, attempts = 100) {
  let value;
  for (let i = 0; i < attempts; i++) {
    value = await ready();
    if (value) return value;
    await sleep(50);
  }
  return value;
}

function run(program, args) {
  const result = spawnSync(probe(program), args, { encoding: 'utf8', timeout: 30000 });
  assert.equal(result.status, 0, `${program} ${args.join(' ')}: ${result.stderr}`);
  return result.stdout;
}

const cursorPosition = () => run('desktop_probe', ['cursor-pos']).trim();

// A program of ours that keeps running, with its output lines gathered.
class Probe {
  constructor(program, args) {
    this.child = spawn(probe(program), args, { stdio: ['pipe', 'pipe', 'inherit'] });
    this.lines = [];
    let pending = '';
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (text) => {
      pending += text;
      const lines = pending.split('\n');
      pending = lines.pop();
      this.lines.push(...lines);
    });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
  }
  // The first line that `match` accepts at or after line `from`, within a bounded wait.
  async line(match, from = 0) {
    const found = () => this.lines.slice(from).find(match);
    await poll(found, 200);
    const line = found();
    assert.ok(line, `no such line in ${JSON.stringify(this.lines)}`);
    return line;
  }
  // Ends its input (the window probe's cue to close), and the program if that does not do.
  async end() {
    this.child.stdin.end();
    const ended = await Promise.race([this.exited.then(() => true), sleep(5000).then(() => false)]);
    if (!ended) {
      this.child.kill();
      await this.exited;
    }
  }
}

test(`both addons load in ${path.win32.basename(process.execPath)}, with their functions in order`,
  async () => {
    // hostinput creates each function under its name and sets it on the exports; the feeder
    // defines its methods with Node-API's default attributes (not enumerable).
    assert.deepEqual(Object.keys(hostinput), HOSTINPUT_FUNCTIONS);
    for (const name of HOSTINPUT_FUNCTIONS) assert.equal(hostinput[name].name, name);
    for (const [addon, names] of [[hostinput, HOSTINPUT_FUNCTIONS], [feeder, FEEDER_FUNCTIONS]]) {
      assert.deepEqual(Object.getOwnPropertyNames(addon), names);
      for (const name of names) assert.equal(typeof addon[name], 'function', name);
    }
    assert.equal(HOSTINPUT_FUNCTIONS.length, 55);
    // A worker thread is another environment: the same tables, its own function objects.
    const worker = new Worker(
      `const { parentPort, workerData } = require('node:worker_threads');
       parentPort.postMessage(workerData.map((file) => Object.getOwnPropertyNames(require(file))));`,
      { eval: true, workerData: [hostinputPath, feederPath] });
    const [keys] = await Promise.all([
      new Promise((resolve, reject) => { worker.once('message', resolve); worker.once('error', reject); }),
    ]);
    assert.deepEqual(keys, [HOSTINPUT_FUNCTIONS, FEEDER_FUNCTIONS]);
    await worker.terminate();
  });

test('warpCursor and moveTo put the cursor where another program reads it', () => {
  const cases = [
    ['warpCursor', [100, 200], '100 200'],
    ['moveTo', [300, 400], '300 400'],
    ['warpCursor', [10.5, 20.49], '11 20'], // halves away from zero
    ['moveTo', [1919.4, 1079.5], '1919 1079'], // 1080 is past the screen: Windows keeps it on
    ['moveTo', [640, 480, 'extra'], '640 480'],
  ];
  for (const [name, args, expected] of cases) {
    assert.equal(hostinput[name](...args), true, `${name}(${args})`);
    assert.equal(cursorPosition(), expected, `${name}(${args})`);
  }
  for (const name of ['warpCursor', 'moveTo']) {
    for (const args of [[], [5], ['12', 5], [5, '12'], [NaN, 5], [5, Infinity], [true, 5]]) {
      assert.equal(hostinput[name](...args), false, `${name}(${args})`);
    }
  }
  assert.equal(cursorPosition(), '640 480');
});

test('wakeDisplay nudges the pointer one pixel right and back, both moves tagged', async () => {
  const hook = new Probe('desktop_probe', ['mouse-hook']);
  try {
    await hook.line((l) => l === 'ready');
    assert.equal(hostinput.warpCursor(640, 480), true);
    // A new low-level hook can miss the first events it is given (see the input tap's test):
    // untagged one-pixel moves there and back until it reports one.
    const moved = () => hook.lines.some((l) => l.startsWith('move '));
    for (let turn = 0; turn < 20 && !moved(); turn++) {
      assert.equal(hostinput.moveBy(1, 0) && hostinput.moveBy(-1, 0), true);
      await poll(moved, 20);
    }
    assert.ok(moved(), 'the hook reports a move');
    const marked = async (text) => {
      const from = hook.lines.length;
      hook.child.stdin.write(`mark ${text}\n`);
      await hook.line((l) => l === `mark ${text}`, from);
      return hook.lines.lastIndexOf(`mark ${text}`);
    };
    const start = (await marked('before')) + 1;
    assert.equal(cursorPosition(), '640 480');
    assert.equal(hostinput.wakeDisplay(), true);
    await poll(() => hook.lines.length - start >= 2, 200);
    const moves = hook.lines.slice(start, await marked('after'));
    // A relative move of one unit, below the pointer's acceleration thresholds, is one pixel at
    // the default pointer speed. Both are injected and carry the tag.
    const [tag] = moves.map((l) => l.split(' ')[4]);
    assert.notEqual(tag, '0');
    assert.deepEqual(moves, [`move 641 480 1 ${tag}`, `move 640 480 1 ${tag}`]);
    assert.equal(cursorPosition(), '640 480');
  } finally {
    await hook.end();
  }
});

test('mouseMoveAbs queues a move in desktop pixels, pinned to the screen', async () => {
  for (const [x, y, expected] of [[500, 600, '500 600'], [5000, -10, '1919 0'], [0, 1079, '0 1079']]) {
    assert.equal(hostinput.mouseMoveAbs(x, y), true);
    await poll(() => cursorPosition() === expected);
    assert.equal(cursorPosition(), expected, `mouseMoveAbs(${x}, ${y})`);
  }
  for (const args of [[], [10], [NaN, 10], ['10', 10], [10, -Infinity]]) {
    assert.equal(hostinput.mouseMoveAbs(...args), false, `mouseMoveAbs(${args})`);
  }
  assert.equal(hostinput.moveBy(0.4, -0.4), true); // both round to 0: nothing to send
  assert.equal(hostinput.moveBy('1', 1), false);
});

test('input reaches the foreground window', async (t) => {
  const window = new Probe('desktop_probe', ['window']);
  try {
    const handle = Number((await window.line((l) => l.startsWith('ready '))).split(' ')[1]);

    await t.test('getWindowBounds gives the frame of a visible window', () => {
      const screen = { x: 0, y: 0, width: 1920, height: 1080, physical: true };
      assert.deepEqual(hostinput.getWindowBounds(handle), screen);
      assert.deepEqual(hostinput.getWindowBounds(String(handle)), screen);
      assert.deepEqual(hostinput.getWindowBounds(handle + 0.7), screen); // truncated
      for (const bad of [[], [0], [-handle], [`0x${handle.toString(16)}`], [''], [`${handle}x`],
        [2 ** 64], [true], [null]]) {
        assert.equal(hostinput.getWindowBounds(...bad), null, String(bad));
      }
    });

    await t.test('enableRemoteWindowDrag refuses what is not a window of the calling thread', (st) => {
      if (run('desktop_probe', ['exports', 'user32.dll', 'EnterMoveSizeLoop']) !== 'EnterMoveSizeLoop yes\n') {
        st.skip('Wine: user32 has no EnterMoveSizeLoop, so enableRemoteWindowDrag refuses every ' +
          'window and no refusal can be told from that');
        return;
      }
      // The probe's window belongs to another process's thread. (Node's own thread has no window
      // to be taken; the Linux tests drag one.)
      const buffer = Buffer.alloc(8);
      buffer.writeBigUInt64LE(BigInt(handle));
      for (const args of [[buffer], [buffer, 1], [buffer.subarray(0, 4)], [handle], []]) {
        assert.equal(hostinput.enableRemoteWindowDrag(...args), false, String(args));
      }
    });

    await t.test('foregroundApp names the program of the foreground window', () => {
      const app = hostinput.foregroundApp();
      assert.ok(app, 'a foreground window');
      assert.equal(app.exe, 'desktop_probe.exe');
      assert.equal(app.name, 'desktop_probe');
      assert.equal(app.path.toLowerCase(), probe('desktop_probe').toLowerCase());
      // The same integrity level as ours.
      assert.equal(hostinput.foregroundElevated(), false);
    });

    await t.test('queued input arrives in order, every record tagged but scrollCurrent\'s', async () => {
      // Wrong arguments inject nothing (the lines below would show it).
      for (const [name, args] of [['mouseButton', [0]], ['wheel', [1]], ['keyDown', []],
        ['keyUp', []], ['typeText', [5]], ['typeText', []], ['scrollCurrent', ['1', 0]],
        ['scrollCurrent', [NaN, 1]], ['mouseMoveAbs', ['10', 10]]]) {
        assert.equal(hostinput[name](...args), false, `${name}(${args})`);
      }
      assert.equal(hostinput.typeText(''), true);
      const start = window.lines.length;
      const calls = [
        () => hostinput.mouseButton(0, true, 100, 100), () => hostinput.mouseButton(0, false),
        () => hostinput.mouseButton(1, true), () => hostinput.mouseButton(1, false),
        () => hostinput.mouseButton(2, true, 300, 310), () => hostinput.mouseButton(2, false),
        () => hostinput.mouseButton(7, true, 200, 210), () => hostinput.mouseButton(7, 0),
        () => hostinput.wheel(0, 1), () => hostinput.wheel(-1, 0), () => hostinput.wheel(0, 0.3),
        () => hostinput.wheel(0, 10.4, true), () => hostinput.wheel(0, 10.4, true),
        () => hostinput.scrollCurrent(0, 1), () => hostinput.scrollCurrent(0.5, 0),
        () => hostinput.keyDown(65), () => hostinput.keyUp(65),
        () => hostinput.typeText('h\u00e9\u{1F600}'),
      ];
      for (const call of calls) assert.equal(call(), true, String(call));
      const expected = [
        `button left down 100 100 T`, `button left up T`,
        `button right down T`, `button right up T`,
        `button middle down 300 310 T`, `button middle up T`,
        `button left down 200 210 T`, `button left up T`,
        `wheel 120 T`, `hwheel -120 T`, `wheel 36 T`, `wheel 10 T`, `wheel 11 T`,
        'wheel -120 0', 'hwheel 60 0',
        `key down 65 T`, 'char 97', `key up 65 T`,
        // typeText: each UTF-16 unit as a VK_PACKET press (0xE7) that becomes the unit.
        `key down 231 T`, 'char 104', `key up 231 T`,
        `key down 231 T`, 'char 233', `key up 231 T`,
        `key down 231 T`, 'char 55357', `key up 231 T`,
        `key down 231 T`, 'char 56832', `key up 231 T`,
      ];
      await poll(() => window.lines.length - start >= expected.length, 200);
      assert.deepEqual(asExpected(window.lines.slice(start), expected), expected);
    });

    await t.test('the direct functions send at once; only mediaKey tags its keys', async () => {
      const start = window.lines.length;
      assert.equal(hostinput.clickCurrent(), true);
      assert.equal(hostinput.mouseDown(), true);
      assert.equal(hostinput.mouseUp(), true);
      assert.equal(hostinput.mediaKey(0xAF), undefined);
      for (const vk of [0, 256, '175', undefined, -1]) {
        assert.throws(() => hostinput.mediaKey(vk),
          (e) => e instanceof RangeError && e.message === 'mediaKey: vk out of range', String(vk));
      }
      const expected = ['button left down 0', 'button left up 0', 'button left down 0',
        'button left up 0', `key down 175 T`, `key up 175 T`];
      await poll(() => window.lines.length - start >= expected.length, 200);
      assert.deepEqual(asExpected(window.lines.slice(start), expected), expected);
    });

    await t.test('the input tap reports untagged input and lets tagged input through', async () => {
      for (const args of [[], [5]]) {
        assert.throws(() => hostinput.startInputTap(...args), (e) => e instanceof TypeError &&
          e.message === 'startInputTap(callback) requires a function');
      }
      const reported = [];
      assert.equal(hostinput.startInputTap((event) => reported.push(event)), true);
      assert.equal(hostinput.startInputTap(() => assert.fail('the first callback stays')), true);
      // The hooks are in once startInputTap returns, but the first events a new hook thread is
      // given can come later than the system waits for a low-level hook (LowLevelHooksTimeout)
      // on a loaded machine, and then pass unseen. Untagged turns until one is reported; the
      // checked steps begin after it.
      for (let turn = 0; turn < 20 && !reported.some((e) => e.type === 'wh'); turn++) {
        const start = window.lines.length;
        assert.equal(hostinput.scrollCurrent(0, 1), true);
        await poll(() => window.lines.length > start, 200);
        await poll(() => reported.some((e) => e.type === 'wh'), 20);
      }
      assert.ok(reported.some((e) => e.type === 'wh'), 'the tap reports an untagged turn');
      reported.length = 0;
      // Each step waits for the window's line, so that the system saw the steps in order.
      const steps = [
        [() => hostinput.scrollCurrent(0, 1), ['wheel -120 0']],
        [() => hostinput.clickCurrent(), ['button left down 0', 'button left up 0']],
        [() => hostinput.keyDown(66) && hostinput.keyUp(66), ['key down 66 T', 'char 98', 'key up 66 T']],
        [() => hostinput.wheel(0, 1), ['wheel 120 T']],
        // Suppressed: the untagged turn is reported and swallowed, the tagged one only passes.
        [() => hostinput.setInputSuppressed(true) === null && hostinput.scrollCurrent(0, -1) &&
          hostinput.wheel(0, -1), ['wheel -120 T']],
      ];
      for (const [step, lines] of steps) {
        const start = window.lines.length;
        assert.equal(step(), true, String(step));
        await poll(() => window.lines.length - start >= lines.length, 200);
        assert.deepEqual(asExpected(window.lines.slice(start), lines), lines, String(step));
      }
      assert.equal(hostinput.setInputSuppressed(false), null);
      const expected = [['wh', 0, 0, -1], ['md', 0, 0, 0], ['mu', 0, 0, 0], ['wh', 0, 0, 1]];
      const seen = () => reported.filter((e) => e.type !== 'mm');
      await poll(() => seen().length >= expected.length, 200);
      assert.equal(hostinput.stopInputTap(), null);
      assert.deepEqual(seen().map((e) => [e.type, e.button, e.dx, e.dy]), expected);
      assert.deepEqual(Object.keys(reported[0]), ['type', 'x', 'y', 'button', 'dx', 'dy', 'pixel',
        'vk', 'scan', 'extended', 'mods', 'repeat']);
    });

    // Waits until the window has printed every line of its input so far.
    const settled = async (text) => {
      const from = window.lines.length;
      window.child.stdin.write(`mark ${text}\n`);
      await window.line((l) => l === `mark ${text}`, from);
      return window.lines.lastIndexOf(`mark ${text}`);
    };

    await t.test('keyboard suppression swallows local keys, all but the way out', async () => {
      const VK = { F9: 120, LSHIFT: 160, LCONTROL: 162, LMENU: 164, ESCAPE: 27, A: 65, C: 67, D: 68 };
      // Keys pressed by another program, untagged, as the local keyboard's are.
      const local = (...keys) => run('desktop_probe', ['keys', ...keys]);
      const keyEvents = [];
      assert.equal(hostinput.startInputTap((e) => e.type[0] === 'k' && keyEvents.push(e)), true);
      try {
        // The hook thread's first events can pass unseen (see the input tap's test).
        for (let turn = 0; turn < 20 && keyEvents.length === 0; turn++) {
          local(`${VK.F9}+`, `${VK.F9}-`);
          await poll(() => keyEvents.length > 0, 20);
        }
        assert.ok(keyEvents.length > 0, 'the tap reports a local key');
        await poll(() => keyEvents.length >= 2, 20);
        keyEvents.length = 0;
        // Each step ends with a tagged B, which suppression lets through: once the tap has
        // reported the step's local keys and the window has the B, the window has had every key
        // of the step that reached the system.
        const taggedB = ['key down 66 T', 'char 98', 'key up 66 T'];
        const steps = [
          // Suppressed: the local A is swallowed.
          [() => hostinput.setKeyboardSuppressed(true), [`${VK.A}+`, `${VK.A}-`], []],
          // Shift+Control+Alt+Escape: only the Escape reaches the system, as a plain key, for
          // the modifiers never did.
          [() => null, [`${VK.LSHIFT}+`, `${VK.LCONTROL}+`, `${VK.LMENU}+`, `${VK.ESCAPE}+`,
            `${VK.ESCAPE}-`, `${VK.LMENU}-`, `${VK.LCONTROL}-`, `${VK.LSHIFT}-`],
          ['key down 27 0', 'char 27', 'key up 27 0']],
          // The way out lets its Escape through and leaves the suppression as it was; the mouse
          // is not suppressed at all.
          [() => hostinput.scrollCurrent(0, 1) && null, [`${VK.C}+`, `${VK.C}-`], ['wheel -120 0']],
          [() => hostinput.setKeyboardSuppressed(false), [`${VK.D}+`, `${VK.D}-`],
            ['key down 68 0', 'char 100', 'key up 68 0']],
        ];
        for (const [before, keys, lines] of steps) {
          const start = (await settled(`step ${keys[0]}`)) + 1;
          const reported = keyEvents.length + keys.length;
          assert.equal(before(), null);
          local(...keys);
          await poll(() => keyEvents.length >= reported, 200);
          assert.equal(keyEvents.length, reported, `the tap reports ${keys}`);
          assert.equal(hostinput.keyDown(66) && hostinput.keyUp(66), true);
          await poll(() => window.lines.length - start >= lines.length + taggedB.length, 200);
          const seen = window.lines.slice(start, await settled(`end ${keys[0]}`));
          assert.deepEqual(asExpected(seen, [...lines, ...taggedB]), [...lines, ...taggedB], String(keys));
        }
        // Every local key was reported, swallowed or not; the modifiers show in mods through the
        // tap's own tracking, as the system never saw them.
        assert.deepEqual(keyEvents.map((e) => [e.type, e.vk, e.mods]), [
          ['kd', VK.A, 0], ['ku', VK.A, 0],
          ['kd', VK.LSHIFT, 1], ['kd', VK.LCONTROL, 3], ['kd', VK.LMENU, 7],
          ['kd', VK.ESCAPE, 7], ['ku', VK.ESCAPE, 7],
          ['ku', VK.LMENU, 3], ['ku', VK.LCONTROL, 1], ['ku', VK.LSHIFT, 0],
          ['kd', VK.C, 0], ['ku', VK.C, 0], ['kd', VK.D, 0], ['ku', VK.D, 0],
        ]);
      } finally {
        assert.equal(hostinput.stopInputTap(), null);
      }
    });

    await t.test('the stuck-button watchdog lets go of held buttons once the heartbeat stops', async () => {
      // Before the first aliveTick a held button stays down, however long the shell is silent.
      let start = (await settled('untended')) + 1;
      assert.equal(hostinput.mouseButton(0, true), true);
      await sleep(1500);
      assert.equal(hostinput.mouseButton(0, false), true);
      await poll(() => window.lines.length - start >= 2, 200);
      const untended = ['button left down T', 'button left up T'];
      assert.deepEqual(asExpected(window.lines.slice(start, await settled('pressed')), untended), untended);

      // After one: what is held when 600 ms have passed without another is let go, left before
      // middle, with the tag; what was released before is not released again.
      start = (await settled('heartbeat')) + 1;
      const ticked = performance.now();
      assert.equal(hostinput.aliveTick('any', 'arguments'), true);
      for (const [button, down] of [[1, true], [1, false], [0, true], [2, true]]) {
        assert.equal(hostinput.mouseButton(button, down), true);
      }
      const expected = ['button right down T', 'button right up T', 'button left down T',
        'button middle down T', 'button left up T', 'button middle up T'];
      await poll(() => window.lines.length - start >= expected.length, 400);
      const waited = performance.now() - ticked;
      await sleep(500);  // room for a release that should not come
      const lines = window.lines.slice(start, await settled('released'));
      assert.deepEqual(asExpected(lines, expected), expected);
      // aliveTick and this clock both read the performance counter; the watchdog counts whole
      // milliseconds.
      assert.ok(waited >= 599, `released ${waited} ms after aliveTick`);
    });

    await t.test('cursorShape names the standard cursor showing', async (st) => {
      window.child.stdin.write('cursor 32649\n');
      const [, , shown] = (await window.line((l) => l.startsWith('cursor 32649 '))).split(' ');
      const [, , hand] = run('desktop_probe', ['cursors']).trim().split(' ');
      if (shown !== hand) {
        // Windows shares the standard cursors: every process gets the same handles.
        st.skip(`Wine: each process has its own handles of the standard cursors (${shown}, ${hand}), ` +
          'so no process can recognise the cursor another one shows');
        return;
      }
      for (const [id, css] of [[32649, 'pointer'], [32512, 'default'], [32513, 'text'],
        [32514, 'wait'], [32516, 'default']]) {
        const from = window.lines.length;
        window.child.stdin.write(`cursor ${id}\n`);
        await window.line((l) => l.startsWith(`cursor ${id} `), from);
        assert.equal(hostinput.cursorShape(), css, String(id));
      }
    });
  } finally {
    await window.end();
  }
});

// A window's lines as the expectations write them: a tagged record's tag as T (every tag the
// same, never 0); a character without a tag (TranslateMessage makes it); a button event's
// position only where the expectation names one (a record without a move acts wherever the
// cursor is).
function asExpected(lines, expected) {
  const tags = new Set();
  const seen = lines.map((line, i) => {
    const words = line.split(' ');
    if (words[0] === 'char') return words.slice(0, 2).join(' ');
    const tag = words.pop();
    if (tag !== '0') tags.add(tag);
    if (words[0] === 'button' && (expected[i] ?? '').split(' ').length === 4) words.splice(3, 2);
    return [...words, tag === '0' ? '0' : 'T'].join(' ');
  });
  assert.ok(tags.size <= 1, `one tag on every tagged record: ${[...tags]}`);
  return seen;
}

const syntheticPointerFunctions = () => {
  const names = ['CreateSyntheticPointerDevice', 'InjectSyntheticPointerInput'];
  return run('desktop_probe', ['exports', 'user32.dll', ...names]) ===
    names.map((name) => `${name} yes\n`).join('');
};

test('pen and pinch say they are unavailable where user32 lacks the synthetic pointer functions', (t) => {
  if (syntheticPointerFunctions()) {
    t.skip('user32 has the synthetic pointer functions here');
    return;
  }
  // The addon loaded all the same, and says so.
  assert.equal(hostinput.isSupported(), false);
  assert.equal(hostinput.pinchBackend(), 'unavailable');
  assert.equal(hostinput.pinchStart(100, 100), false);
  assert.equal(hostinput.pinch(100, 100, 0.1), false);
  assert.equal(hostinput.penInject({ phase: 2, x: 100, y: 100, pressure: 0.5 }), false);
  assert.equal(hostinput.pinchEnd(), true);
  assert.equal(hostinput.penReset(), true);
  assert.equal(hostinput.pinchLastError(), 0);
});

test('pen and pinch devices are made where user32 has the synthetic pointer functions', (t) => {
  if (!syntheticPointerFunctions()) {
    t.skip('Wine: user32 has no CreateSyntheticPointerDevice and InjectSyntheticPointerInput, so ' +
      'no pen or pinch device can be made');
    return;
  }
  // A synthetic pen and a pinch device are made without any hardware.
  assert.equal(hostinput.isSupported(), true);
  assert.ok(['precision-touchpad', 'touch-fallback'].includes(hostinput.pinchBackend()));
});

test('clipboard file lists, as another program reads them', async () => {
  const folder = fs.mkdtempSync(path.win32.join(os.tmpdir(), 'orv-clip-'));
  const files = ['a.txt', 'b.txt', '\u00e9t\u00e9 \u4e2d.txt'].map((name) => {
    const file = path.win32.join(folder, name);
    fs.writeFileSync(file, name);
    return file;
  });
  const listed = [...files, folder]; // a folder counts as a file
  const clip = (...args) => run('clipboard_probe', args);
  const clipboardError = (message) => (e) =>
    e instanceof Error && e.code === 'CLIPBOARD_ERROR' && e.message === message;

  // Text only: no file list to read, none to clear.
  clip('set-text', 'kept');
  assert.deepEqual(hostinput.readClipboardFiles(), []);
  assert.equal(hostinput.clearClipboardFiles([files[0]]), false);
  assert.equal(clip('get-text'), 'kept\n');

  // Failed writes leave the clipboard as it was.
  const countMessage = 'Invalid clipboard files count';
  const badCounts = [[], [[]], [Array(257).fill(files[0])], [files[0]], [[files[0]], [files[0]]]];
  for (const args of badCounts) {
    for (const name of ['writeClipboardFiles', 'clearClipboardFiles']) {
      assert.throws(() => hostinput[name](...args), clipboardError(countMessage), `${name} ${args.length}`);
    }
  }
  for (const bad of [5, '', null]) {
    for (const name of ['writeClipboardFiles', 'clearClipboardFiles']) {
      assert.throws(() => hostinput[name]([files[0], bad]),
        clipboardError('Invalid clipboard file path'), `${name} ${bad}`);
    }
  }
  const refusedForms = ['\\\\server', '\\\\?\\C:\\a', '\\\\.\\pipe\\x', 'relative\\path', 'C:a'];
  for (const bad of refusedForms) {
    assert.throws(() => hostinput.writeClipboardFiles([bad]),
      clipboardError('Invalid or missing clipboard file path'), bad);
    assert.throws(() => hostinput.clearClipboardFiles([bad]),
      clipboardError('Invalid clipboard file path'), bad);
  }
  // Well-formed but missing: writing needs the file, clearing only compares.
  for (const missing of [path.win32.join(folder, 'missing.txt'), '\\\\server\\share\\f']) {
    assert.throws(() => hostinput.writeClipboardFiles([files[0], missing]),
      clipboardError('Invalid or missing clipboard file path'), missing);
    assert.equal(hostinput.clearClipboardFiles([missing]), false, missing);
  }
  assert.equal(clip('get-text'), 'kept\n');

  // A written list: a CF_HDROP block of UTF-16 paths that DragQueryFileW reads back.
  const before = hostinput.clipboardChangeCount();
  assert.equal(typeof before, 'number');
  assert.equal(hostinput.writeClipboardFiles(listed), true);
  assert.notEqual(hostinput.clipboardChangeCount(), before);
  const [block, ...read] = clip('files').trimEnd().split('\n');
  assert.deepEqual(read, listed);
  const expectedBlock = Buffer.concat([
    Buffer.from([20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0]),
    ...listed.map((file) => Buffer.from(`${file}\0`, 'utf16le')), Buffer.from([0, 0]),
  ]).toString('hex');
  // GlobalSize may round the block up.
  assert.equal(block.slice(0, expectedBlock.length), expectedBlock);
  assert.deepEqual(hostinput.readClipboardFiles(), listed);
  assert.equal(clip('get-text'), 'none\n');

  // Clearing takes exactly the list: not another order, not another letter case.
  assert.equal(hostinput.clearClipboardFiles([...listed].reverse()), false);
  assert.equal(hostinput.clearClipboardFiles(listed.map((f, i) => (i ? f : f.toUpperCase()))), false);
  assert.equal(hostinput.clearClipboardFiles(listed.slice(1)), false);
  assert.deepEqual(hostinput.readClipboardFiles(), listed);
  assert.equal(hostinput.clearClipboardFiles(listed), true);
  assert.equal(clip('files'), 'none\n');
  assert.deepEqual(hostinput.readClipboardFiles(), []);

  // Forward slashes after the drive are a drive path too; the list is kept as given.
  const slashed = files[1].replaceAll('\\', '/');
  assert.equal(hostinput.writeClipboardFiles([slashed]), true);
  assert.deepEqual(clip('files').trimEnd().split('\n').slice(1), [slashed]);
  assert.equal(hostinput.clearClipboardFiles([slashed]), true);
  fs.rmSync(folder, { recursive: true });
});

test('the secure-desktop pipe client with no agent', async () => {
  const calls = [];
  const onData = (b) => calls.push(['data', b]);
  const onClose = (c) => calls.push(['close', c]);
  for (const args of [[], [false], [false, onData], ['x', onData, onClose], [1, onData, onClose],
    [false, onData, 'x'], [false, 'x', onClose], [false, onData, onClose, 1]]) {
    assert.equal(hostinput.secureDesktopPipeOpen(...args), false, `${args.length} arguments`);
  }
  const openError = (message) => (e) => e instanceof Error && e.message === message;
  for (const dev of [false, true, false]) {
    // Nothing is left open: each try fails the same way (never "secure pipe already open").
    assert.throws(() => hostinput.secureDesktopPipeOpen(dev, onData, onClose),
      openError('CreateFileW error=2'), `dev ${dev}`);
  }
  for (const args of [[Buffer.alloc(1)], [Buffer.alloc(0)], [Buffer.alloc(65537)], ['x'], [],
    [Buffer.alloc(1), 1]]) {
    assert.equal(hostinput.secureDesktopPipeWrite(...args), false);
  }
  assert.equal(hostinput.secureDesktopPipeClose(), true);
  assert.equal(hostinput.secureDesktopPipeClose(1, 2), true);

  // A pipe of that name served by an ordinary program is not the agent's: refused, and the
  // connection closed again.
  for (const [dev, name] of [[false, 'OrvendeliaSecureDesktop'], [true, 'OrvendeliaSecureDesktopDev']]) {
    const server = new Probe('pipe_probe', [name]);
    try {
      await server.line((l) => l === 'ready');
      assert.throws(() => hostinput.secureDesktopPipeOpen(dev, onData, onClose),
        openError('server identity/ACL verification failed'), name);
      await server.line((l) => l === 'client gone');
    } finally {
      await server.end();
    }
  }
  assert.throws(() => hostinput.secureDesktopPipeOpen(false, onData, onClose),
    openError('CreateFileW error=2'));
  await sleep(100);
  assert.deepEqual(calls, [], 'no connection: no callback');
});

test('the camera feeder on a Windows without the virtual camera', (t) => {
  const build = Number(os.release().split('.')[2]);
  assert.equal(feeder.selfTest(), true);
  assert.equal(feeder.disconnect(), true);
  if (build >= 22621) {
    t.skip(`Windows build ${build} may have the virtual camera`);
    return;
  }
  // Before Windows 11 22H2 (and with nothing registered here) the camera is not available.
  assert.equal(feeder.isExtensionActive(), false);
  assert.equal(feeder.connect(), false);
  assert.deepEqual(feeder.getStats(), { pushed: 0, dropped: 0, avgConvertMs: 0 });
  assert.equal(feeder.debugInfo(),
    '{"windowsBuildSupported":false,"virtualCameraApiSupported":false,"sourceRegistered":false,' +
    '"virtualCameraRegistered":false,"sharedMemoryOpen":false}');
  // Not connected: every frame is dropped.
  const picture = Buffer.from([1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 20, 21]);
  const frames = [[picture, { width: 4, height: 2 }], [picture], [],
    [new Uint8Array(picture), { width: 4, height: 2, format: 'nv12' }]];
  frames.forEach((args, i) => {
    assert.equal(feeder.pushFrame(...args), false);
    assert.deepEqual(feeder.getStats(), { pushed: 0, dropped: i + 1, avgConvertMs: 0 });
  });
  assert.equal(feeder.disconnect(), true);
  assert.equal(feeder.selfTest(), true);
});
