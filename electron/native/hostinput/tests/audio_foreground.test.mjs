// Speaker and microphone mute, the foreground application and whether it runs elevated, on
// machines with and without devices and with processes the shell may not open.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { hostinput, sim, useMachine } from './harness.mjs';

const base = sim.defaultDescription();
const NOTEPAD = 5000300;
const TASK_MANAGER = 5000400; // elevated
const OTHER_USER = 5000500;
const DOT_EXE = 5000600;

function useDesktop(t, { foreground, audio, shellWindow = false } = {}) {
  const windows = [
    { class: 'Notepad', process: NOTEPAD, rect: [100, 100, 900, 700], title: 'a.txt' },
    { class: 'TaskManagerWindow', process: TASK_MANAGER, rect: [1000, 100, 1600, 700], title: 'Task Manager' },
    { class: 'Other', process: OTHER_USER, rect: [100, 800, 600, 1100], title: 'Other' },
    { class: 'Dot', process: DOT_EXE, rect: [700, 800, 900, 1000], title: '' },
    ...(shellWindow ? [{ class: 'Chrome_WidgetWin_1', process: process.pid, rect: [0, 0, 50, 50] }] : []),
    ...base.windows,
  ];
  if (foreground !== undefined) windows[foreground].foreground = true;
  useMachine(t, {
    users: [...base.users, { name: 'other', sid: 'S-1-5-21-1004336348-1177238915-682003330-1002' }],
    sessions: [...base.sessions, { id: 2, user: 'other' }],
    processes: [
      ...base.processes,
      { pid: NOTEPAD, image: 'C:\\Windows\\System32\\NotePad.EXE' },
      { pid: TASK_MANAGER, image: 'C:\\Windows\\System32\\Taskmgr.exe', integrity: 'high' },
      { pid: OTHER_USER, image: 'C:\\Apps\\other.exe', user: 'other', session: 1 },
      { pid: DOT_EXE, image: 'C:/Apps/.EXE' },
    ],
    windows,
    ...(audio ? { audio } : {}),
  });
  sim.clearJournal('audio');
}

const setMutes = () => sim.journal('audio').filter((r) => r.call === 'SetMute');
const pointAt = (x, y) => assert.equal(hostinput.moveTo(x, y), true);

test('toggling mute twice ends where it began; each toggle says the new state', (t) => {
  useDesktop(t);
  assert.equal(hostinput.isOutputMuted(), false);
  assert.equal(hostinput.toggleOutputMute(), true);
  assert.equal(hostinput.isOutputMuted(), true);
  assert.equal(sim.liveState().audio.render.muted, true);
  assert.equal(hostinput.isMicMuted(), false); // the microphone has its own state
  assert.equal(hostinput.toggleOutputMute(), false);
  assert.equal(hostinput.isOutputMuted(), false);
  assert.equal(hostinput.toggleMicMute(), true);
  assert.deepEqual(setMutes().map((r) => [r.flow, r.mute]), [['render', true], ['render', false], ['capture', true]]);
});

test('without devices the reads are false and the toggles throw', (t) => {
  useDesktop(t, { audio: { render: { name: 'Speakers' } } });
  assert.equal(hostinput.isMicMuted(), false);
  assert.throws(() => hostinput.toggleMicMute(), (e) => e.message === 'toggleMicMute: no capture device' && e.code === undefined);
  sim.setLive('/audio/render/present', false);
  assert.equal(hostinput.isOutputMuted(), false);
  assert.throws(() => hostinput.toggleOutputMute(), { message: 'toggleOutputMute: no render device' });
  sim.setLive('/audio/render/present', true);
  for (const point of ['CoCreateInstance', 'IMMDeviceEnumerator::GetDefaultAudioEndpoint', 'IMMDevice::Activate']) {
    sim.injectFault(point, 1, 0x80004005);
    assert.throws(() => hostinput.toggleOutputMute(), { message: 'toggleOutputMute: no render device' }, point);
  }
  assert.deepEqual(setMutes(), []);
});

test('a mute that the device refused is not reported as done; a failed read reads as not muted', (t) => {
  useDesktop(t, { audio: { render: { muted: true }, capture: {} } });
  sim.injectFault('IAudioEndpointVolume::SetMute', 1, 0x88890004);
  assert.equal(hostinput.toggleOutputMute(), true); // still muted: the unmute failed
  assert.equal(hostinput.isOutputMuted(), true);
  sim.injectFault('IAudioEndpointVolume::GetMute', 1, 0x80004005);
  assert.equal(hostinput.isOutputMuted(), false);
  sim.injectFault('IAudioEndpointVolume::GetMute', 1, 0x80004005);
  assert.equal(hostinput.toggleOutputMute(), true); // read as unmuted, so the toggle mutes
});

test('mute from a worker thread is the machine\'s one mute', async (t) => {
  useDesktop(t);
  // A worker runs on its own thread; the addon enters COM there for the call.
  const { Worker } = await import('node:worker_threads');
  const worker = new Worker(
    `const { parentPort, workerData } = require('node:worker_threads');
     const sim = require(workerData.sim); sim.useRoot(workerData.root);
     const h = require(workerData.addon);
     parentPort.postMessage([h.toggleMicMute(), h.isMicMuted()]);`,
    { eval: true, workerData: { sim: process.env.ORV_ADDON_DIR + '/simhost.node', addon: process.env.ORV_ADDON_DIR + '/hostinput.node', root: sim.currentRoot() } });
  const result = await new Promise((resolve, reject) => { worker.once('message', resolve); worker.once('error', reject); });
  assert.deepEqual(result, [true, true]);
  assert.equal(hostinput.isMicMuted(), true);
});

test('foregroundApp names the foreground window\'s program', (t) => {
  useDesktop(t, { foreground: 0 });
  const app = hostinput.foregroundApp();
  assert.deepEqual(app, { exe: 'notepad.exe', name: 'notepad', path: 'C:\\Windows\\System32\\NotePad.EXE' });
  assert.deepEqual(Object.keys(app), ['exe', 'name', 'path']);

  useDesktop(t, { foreground: 2 }); // another user's: not to be opened
  assert.equal(hostinput.foregroundApp(), null);
  useDesktop(t);
  assert.equal(hostinput.foregroundApp(), null);
  useDesktop(t, { foreground: 1 });
  sim.injectFault('QueryFullProcessImageNameW', 1, 122);
  assert.equal(hostinput.foregroundApp(), null);
  assert.deepEqual(hostinput.foregroundApp(), { exe: 'taskmgr.exe', name: 'taskmgr', path: 'C:\\Windows\\System32\\Taskmgr.exe' });
});

test('an image named just .exe keeps its name', (t) => {
  useDesktop(t, { foreground: 3 });
  assert.deepEqual(hostinput.foregroundApp(), { exe: '.exe', name: '.exe', path: 'C:/Apps/.EXE' });
});

test('the shell itself in the foreground', (t) => {
  useDesktop(t, { foreground: 4, shellWindow: true });
  const app = hostinput.foregroundApp();
  assert.ok(app);
  assert.equal(app.exe, app.path.split(/[\\/]/).at(-1).toLowerCase());
  assert.equal(hostinput.foregroundElevated(), false);
});

test('foregroundElevated: an elevated or closed-off foreground window, or one under the pointer', (t) => {
  useDesktop(t, { foreground: 0 });
  sim.setClockManual(true);
  pointAt(300, 300); // over Notepad
  assert.equal(hostinput.foregroundElevated(), false);
  pointAt(1200, 300); // over Task Manager, Notepad still in front
  assert.equal(hostinput.foregroundElevated(), true);
  pointAt(300, 900); // over another user's window: it cannot be opened, so counts as elevated
  sim.advanceClock(300);
  assert.equal(hostinput.foregroundElevated(), true);

  useDesktop(t, { foreground: 1 });
  sim.setClockManual(true);
  pointAt(300, 300);
  sim.advanceClock(300);
  assert.equal(hostinput.foregroundElevated(), true);
  // Within 250 ms with the same windows the cached answer comes back without opening anything:
  // the failure waiting in OpenProcess is not consumed.
  sim.injectFault('OpenProcess', 1, 87);
  sim.advanceClock(200);
  assert.equal(hostinput.foregroundElevated(), true);
  sim.advanceClock(100);
  assert.equal(hostinput.foregroundElevated(), false); // OpenProcess failed, not with access denied
  sim.advanceClock(300);
  assert.equal(hostinput.foregroundElevated(), true);
});
