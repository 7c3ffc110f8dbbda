// Display modes: the filtered list, a tested change that is not stored, and the return to the
// stored mode, as the machine's monitors and its display journal show them.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { hostinput, sim, useMachine } from './harness.mjs';

const modes = (list) => list.map(([width, height, refreshHz, bitsPerPixel = 32]) => ({ width, height, refreshHz, bitsPerPixel }));

const main = {
  name: '\\\\.\\DISPLAY1', rect: [0, 0, 1920, 1080], primary: true,
  modes: modes([[1920, 1080, 60], [1920, 1080, 144], [1920, 1080, 120], [1280, 720, 60],
    [640, 400, 60], [1280, 1024, 75], [1280, 1024, 60, 16], [800, 600, 60, 16], [600, 800, 60]]),
};
// Turned to portrait: its modes are landscape, its desktop 1080 x 1920.
const portrait = {
  name: '\\\\.\\DISPLAY2', rect: [1920, 0, 3000, 1920], rotation: 90,
  modes: modes([[1920, 1080, 60], [1280, 720, 60], [1080, 1920, 30]]),
};

function useDisplays(t) {
  useMachine(t, { monitors: [main, portrait] });
  sim.clearJournal('display');
}

const changes = () => sim.journal('display').filter((r) => r.call === 'ChangeDisplaySettingsExW');
const sizes = (list) => list.map((m) => `${m.width}x${m.height}@${m.refresh}${m.current ? '*' : ''}`);

test('the mode list: current depth, at least 640 x 480, one entry per size at its best rate', (t) => {
  useDisplays(t);
  const list = hostinput.displayModes('\\\\.\\DISPLAY1');
  assert.deepEqual(sizes(list), ['1920x1080@144*', '1280x720@60', '1280x1024@75']);
  assert.deepEqual(list[0], { width: 1920, height: 1080, pixelWidth: 1920, pixelHeight: 1080, hiDPI: false, refresh: 144, current: true });
  assert.deepEqual(Object.keys(list[0]), ['width', 'height', 'pixelWidth', 'pixelHeight', 'hiDPI', 'refresh', 'current']);
  // Portrait: the landscape modes swapped, the current size marked; a native portrait mode kept.
  assert.deepEqual(sizes(hostinput.displayModes('\\\\.\\display2')), ['1080x1920@60*', '720x1280@60']);
});

test('names and sizes that are refused before any change is tried', (t) => {
  useDisplays(t);
  for (const name of ['', 'x'.repeat(65), 7, undefined, null]) {
    assert.deepEqual(hostinput.displayModes(name), [], String(name));
    assert.deepEqual(hostinput.setDisplayMode(name, 1280, 720), { ok: false, error: -5 });
    assert.deepEqual(hostinput.restoreDisplayMode(name), { ok: false, error: -5 });
  }
  assert.deepEqual(hostinput.displayModes(), []);
  assert.deepEqual(hostinput.restoreDisplayMode(), { ok: false, error: -5 });
  assert.deepEqual(hostinput.displayModes('\\\\.\\DISPLAY9'), []);
  for (const args of [['\\\\.\\DISPLAY1', 1280], ['\\\\.\\DISPLAY1', '1280', 720], ['\\\\.\\DISPLAY1', 1280, -720],
    ['\\\\.\\DISPLAY1', 1280.5, 720], ['\\\\.\\DISPLAY1', NaN, 720], ['\\\\.\\DISPLAY1', 2 ** 32, 720]]) {
    assert.deepEqual(hostinput.setDisplayMode(...args), { ok: false, error: -5 }, JSON.stringify(args));
  }
  // Only a 16-bit 800 x 600 exists, and the display runs at 32 bits.
  assert.deepEqual(hostinput.setDisplayMode('\\\\.\\DISPLAY1', 800, 600), { ok: false, error: -2 });
  assert.deepEqual(hostinput.setDisplayMode('\\\\.\\DISPLAY9', 1280, 720), { ok: false, error: -2 });
  assert.deepEqual(changes(), []);
});

test('a change is tested, applied for the session, and undone by the restore', (t) => {
  useDisplays(t);
  assert.deepEqual(hostinput.setDisplayMode('\\\\.\\DISPLAY1', 1280, 720), { ok: true, error: 0 });
  const [tried, done] = changes();
  assert.equal(tried.flags, 2); // CDS_TEST
  assert.equal(done.flags, 0); // dynamic: not written to the stored settings
  assert.deepEqual(done.mode, { width: 1280, height: 720, refreshHz: 60, rotation: 0 });
  assert.deepEqual(sim.liveState().monitors[0].rect, [0, 0, 1280, 720]);
  assert.deepEqual(sim.liveState().monitors[1].rect, [1280, 0, 2360, 1920]);
  assert.deepEqual(sizes(hostinput.displayModes('\\\\.\\DISPLAY1')), ['1920x1080@144', '1280x720@60*', '1280x1024@75']);

  assert.deepEqual(hostinput.restoreDisplayMode('\\\\.\\DISPLAY1'), { ok: true, error: 0 });
  assert.deepEqual(sim.liveState().monitors[0].rect, [0, 0, 1920, 1080]);
  assert.deepEqual(sim.liveState().monitors[1].rect, [1920, 0, 3000, 1920]);

  // On the portrait display the swapped size is asked for with its orientation.
  assert.deepEqual(hostinput.setDisplayMode('\\\\.\\DISPLAY2', 720, 1280), { ok: true, error: 0 });
  assert.deepEqual(changes().at(-1).mode, { width: 720, height: 1280, refreshHz: 60, rotation: 90 });
});

test('the system\'s refusal is passed on and nothing is applied', (t) => {
  useDisplays(t);
  sim.injectFault('ChangeDisplaySettingsExW', 1, -2 >>> 0); // the test answers BADMODE
  assert.deepEqual(hostinput.setDisplayMode('\\\\.\\DISPLAY1', 1280, 720), { ok: false, error: -2 });
  assert.equal(sim.liveState().monitors, undefined);
  sim.injectFault('ChangeDisplaySettingsExW', 1, 1); // DISP_CHANGE_RESTART
  assert.deepEqual(hostinput.restoreDisplayMode('\\\\.\\DISPLAY1'), { ok: false, error: 1 });
});
