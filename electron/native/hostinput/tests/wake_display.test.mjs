// wakeDisplay on a machine with screen savers: in this session and others, of this user and
// another, honouring WM_CLOSE or not, with windows and without.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { MOUSE, TAG, eventually, hostinput, mouse, sim, useMachine } from './harness.mjs';

const WM_CLOSE = 0x10;
const ES_DISPLAY_REQUIRED = 0x2;
const SAVER_CLASS = 'WindowsScreenSaverClass';

const USER = 'S-1-5-21-1004336348-1177238915-682003330-1001';
const OTHER = 'S-1-5-21-1004336348-1177238915-682003330-1002';

const processes = [
  // Ends by itself when its window is closed (its thread gets to WM_CLOSE 10 ms after the post).
  { pid: 5000400, image: 'C:\\Windows\\System32\\Mystify.scr' },
  // Closes, but too slowly for the 50 ms wait: terminated.
  { pid: 5001400, image: 'C:\\Windows\\System32\\Slow.scr', closeDelayMs: 500 },
  // Keeps running after WM_CLOSE: terminated after 50 ms.
  { pid: 5000500, image: 'C:\\Windows\\System32\\Bubbles.SCR', ignoresClose: true },
  // No window: found in the process snapshot.
  { pid: 5000600, image: 'C:\\Users\\user\\ribbons.scr', ignoresClose: true },
  // The same user's screen saver in another session (a remote session): not this shell's.
  { pid: 5000700, image: 'C:\\Windows\\System32\\Mystify.scr', session: 2 },
  // Another user's, in that user's session and in this one.
  { pid: 5000800, image: 'C:\\Windows\\System32\\Mystify.scr', session: 3 },
  { pid: 5000900, image: 'C:\\Windows\\System32\\Mystify.scr', user: 'other' },
  // This user's, elevated: it cannot be opened for termination from medium integrity.
  { pid: 5001000, image: 'C:\\Windows\\System32\\Mystify.scr', integrity: 'high' },
  // An application with a screen-saver class window, and one with an ordinary window.
  { pid: 5001100, image: 'C:\\Program Files\\Saver\\saver.exe' },
  { pid: 5001200, image: 'C:\\Windows\\notepad.exe' },
  { pid: 5001300, image: 'C:\\scr' },
];

const windows = [
  { class: SAVER_CLASS, process: 5000400, rect: [0, 0, 1920, 1200] },
  { class: SAVER_CLASS, process: 5000500, rect: [0, 0, 1920, 1200] },
  { class: SAVER_CLASS, process: 5000700, rect: [0, 0, 1920, 1200] },
  { class: SAVER_CLASS, process: 5001100, rect: [0, 0, 1920, 1200] },
  { class: SAVER_CLASS, process: 5001400, rect: [0, 0, 1920, 1200] },
  { class: 'WindowsScreenSaverClassic', process: 5001200, rect: [0, 0, 640, 480] },
  { class: 'Notepad', process: 5001300, rect: [0, 0, 640, 480] },
];

function useSaverMachine(t) {
  useMachine(t, {
    users: [{ name: 'user', sid: USER }, { name: 'other', sid: OTHER }],
    sessions: [{ id: 1, user: 'user', console: true }, { id: 2, user: 'user' }, { id: 3, user: 'other' }],
    processes,
    windows,
  });
}

// The ends, by process id: a window's thread ends its process on its own time, so ends that the
// helper does not wait for come in no fixed order.
const ended = () => sim.journal('processes').map(({ process, exitCode, cause }) => [process, exitCode, cause])
  .sort(([a], [b]) => a - b);

test('wakeDisplay keeps the display on, nudges the pointer there and back, and ends screen savers', async (t) => {
  useSaverMachine(t);
  assert.equal(hostinput.wakeDisplay(), true);

  assert.deepEqual(sim.journal('execution-state').map((r) => r.flags), [ES_DISPLAY_REQUIRED]);
  const nudges = sim.journal('input');
  assert.deepEqual(nudges.map((c) => c.records), [1, -1].map((dx) => [
    mouse({ dx, flags: MOUSE.MOVE | MOUSE.MOVE_NOCOALESCE, extraInfo: TAG }),
  ]));
  assert.ok(nudges.every((c) => c.tid === process.pid), 'sent at once');
  // 30 ms apart on the machine clock.
  assert.ok((nudges[1].t - nudges[0].t) / 1e6 >= 30);

  // WM_CLOSE goes to the screen-saver windows of this desktop.
  const closed = sim.journal('messages').filter((m) => m.message === WM_CLOSE).map((m) => m.process);
  assert.deepEqual(closed, [5000400, 5000500, 5001100, 5001400]);
  // The saver application's own process is not waited for: it ends when its thread gets to it.
  await eventually(() => ended().some(([pid]) => pid === 5001100), 'the saver application to end');
  assert.deepEqual(ended(), [
    [5000400, 0, 'WM_CLOSE'],
    [5000500, 0, 'TerminateProcess'],
    [5000600, 0, 'TerminateProcess'],
    [5001100, 0, 'WM_CLOSE'],
    [5001400, 0, 'TerminateProcess'],
  ]);
});

test('without a process snapshot only the windows are closed', async (t) => {
  useSaverMachine(t);
  sim.injectFault('CreateToolhelp32Snapshot', 1, 8);
  assert.equal(hostinput.wakeDisplay(), true);
  await eventually(() => ended().length === 4, 'the four ends');
  assert.deepEqual(ended().map(([pid]) => pid), [5000400, 5000500, 5001100, 5001400]);
});

test('wakeDisplay is false when a nudge is not inserted, and still closes screen savers', async (t) => {
  for (const fault of ['SendInput', 'SendInput.short']) {
    useSaverMachine(t);
    sim.injectFault(fault, 1, 0);
    assert.equal(hostinput.wakeDisplay(), false, fault);
    assert.deepEqual(sim.journal('input').map((c) => c.inserted), [0, 1]);
    await eventually(() => ended().length === 5, 'the five ends');
  }
});
