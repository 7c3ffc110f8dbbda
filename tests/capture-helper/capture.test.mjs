// OrvendeliaCapture run for real on simulated machines: its event lines, exit codes, commands
// and the packets it writes, checked byte by byte and with ffprobe.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { freshMachine, sim } from '../lib/machine.mjs';
import { runCapture, parseEvents, parsePackets, probe } from '../lib/capture.mjs';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

// A small monitor keeps drawing and encoding cheap.
function smallMonitor(d, picture = { kind: 'animated' }, refreshHz = 60) {
  d.monitors = [{ name: '\\\\.\\DISPLAY1', rect: [0, 0, 640, 400], primary: true, adapter: 0, refreshHz, picture }];
  d.adapters[0].outputs = [0];
}

const small = ['--monitor-point=10,10', '--width=320', '--height=200', '--fps=30', '--bitrate=400000'];

// Runs the helper until `count` packets came (or `ms` passed), then sends `line` or ends input.
async function captureFor(args, { packets = 10, ms = 20000, stop = 'stop\n' } = {}) {
  return runCapture(args, async (h) => {
    await h.waitFor('started');
    const end = Date.now() + ms;
    while (h.packets().length < packets && Date.now() < end) await sleep(20);
    if (stop) h.send(stop);
    h.end();
  });
}

// Moves a manual machine clock on by `ms` in `perSecond` steps a second (whole milliseconds
// that add up to the exact times), awaiting `settle(step)` after each: the helper's rates are
// then those of the machine clock, however slowly this host runs it.
async function advanceInSteps(ms, perSecond, settle) {
  const steps = Math.round((ms * perSecond) / 1000);
  for (let i = 0; i < steps; i++) {
    sim.advanceClock(Math.round(((i + 1) * 1000) / perSecond) - Math.round((i * 1000) / perSecond));
    await settle(i);
  }
}

// Until `ready()` holds, or (as a safety net, not a timing) a minute has passed.
async function until(ready) {
  const end = Date.now() + 60000;
  while (!ready() && Date.now() < end) await sleep(2);
}

// The transform is never called from two threads at once (the simulation journals it if it is).
function assertNoOverlappingCalls() {
  assert.deepEqual(sim.journal('mf').filter((r) => r.event === 'concurrent-call'), []);
  assert.deepEqual(sim.journal('d3d11').filter((r) => r.event === 'concurrent-context-call'), []);
}

function hasParameterSets(payload, hevc) {
  for (let p = 0; p + 3 < payload.length; p++) {
    if (payload[p] !== 0 || payload[p + 1] !== 0 || payload[p + 2] !== 1) continue;
    const b = payload[p + 3];
    if (hevc ? (b & 0x7e) === 0x40 || (b & 0x7e) === 0x42 : (b & 0x1f) === 7) return true;
  }
  return false;
}

test('a session: started, stats, packets, stopped', async (t) => {
  freshMachine(t, (d) => {
    smallMonitor(d);
    d.clock = { ...d.clock, mode: 'manual' };
  });
  const r = await runCapture(small, async (h) => {
    await h.waitFor('started');
    // Frame time by frame time of the asked rate on the machine clock, each step's packet
    // awaited before the next: the rates do not depend on how fast this host encodes.
    await advanceInSteps(2500, 30, (i) => until(() => h.packets().length >= i + 1));
    await h.waitFor('stats', 2);
    h.send('stop\n');
  });
  assert.equal(r.code, 0, r.stderr);
  const events = parseEvents(r.stderr);
  const names = events.map((e) => e.event);
  assert.deepEqual(names.slice(0, 2), ['encoders', 'started']);
  assert.equal(names.at(-1), 'stopped');
  assert.equal(r.stderr.split('\n').at(-2), '{"event":"stopped"}\r');
  assert.equal(events[0].detail, 'Simulated H.264 Encoder MFT');
  const started = events[1];
  assert.deepEqual(Object.keys(started), ['event', 'encoder', 'adapter', 'async', 'width', 'height', 'fps', 'codec', 'source']);
  assert.deepEqual(started, {
    event: 'started', encoder: 'Simulated H.264 Encoder MFT', adapter: 'Simulated GPU', async: true,
    width: 320, height: 200, fps: 30, codec: 'h264', source: '640x400',
  });
  const statsLine = r.stderr.split('\r\n').find((l) => l.startsWith('{"event":"stats"'));
  assert.match(statsLine, /^\{"event":"stats","captureFps":\d+,"encodeFps":\d+,"bitrateMbps":\d+\.\d,"encodeMs":\d+\.\d,"encodeMaxMs":\d+\.\d,"feedWaitMaxMs":\d+\.\d,"pacingDropped":\d+,"gapDropped":\d+,"overwritten":\d+,"keyframes":\d+\}$/);
  const stats = events.filter((e) => e.event === 'stats');
  assert.ok(stats.length >= 2);
  // A machine-clock second of an animated 60 Hz screen asked for 30 frames a second.
  assert.ok(stats[1].encodeFps >= 29 && stats[1].encodeFps <= 31, JSON.stringify(stats[1]));

  const packets = parsePackets(r.stdout);
  assert.ok(packets[0].keyframe, 'the first packet is a keyframe');
  for (const p of packets.filter((x) => x.keyframe)) assert.ok(hasParameterSets(p.payload, false));
  const info = probe(packets, 'h264');
  assert.equal(info.codec, 'h264');
  assert.equal(info.width, 320);
  assert.equal(info.height, 200);
  assert.equal(info.frames, packets.length);
  assert.equal(info.pictureTypes[0], 'I');
  assertNoOverlappingCalls();
});

test('standard input commands end the session or are ignored', async (t) => {
  freshMachine(t, (d) => smallMonitor(d, { kind: 'static' }));
  const cases = [
    { line: 'stop\n', ends: true },
    { line: 'quit\n', ends: true },
    { line: 'stop\r\n', ends: true },
    { line: 'stop   \r \n', ends: true },
    { line: 'stop', ends: true }, // the last line, without a line feed, at the end of input
    { line: ' stop\n', ends: false },
    { line: 'STOP\n', ends: false },
    { line: 'stopp\n', ends: false },
    { line: 'stop\0\n', ends: false },
    { line: 'a\0b\nstop\n', ends: true }, // a NUL byte is part of its line, not its end
    { line: `x${'\0'.repeat(300)}\nstop\n`, ends: true }, // longer than any read buffer
    { line: '', ends: true }, // end of input
  ];
  for (const c of cases) {
    let endedByLine = null;
    const r = await runCapture(small, async (h) => {
      await h.waitFor('started');
      h.send(c.line);
      if (!c.line.endsWith('\n')) h.end(); // the line is the end of input
      const stopped = await Promise.race([h.waitFor('stopped').then(() => true), sleep(700).then(() => false)]);
      endedByLine = stopped;
      h.end();
    });
    assert.equal(endedByLine, c.ends, JSON.stringify(c.line));
    assert.equal(r.code, 0);
    assert.equal(parseEvents(r.stderr).at(-1).event, 'stopped');
  }
});

test('bitrate lines: a number asks for a new rate with the next frame, anything else is ignored', async (t) => {
  freshMachine(t, (d) => smallMonitor(d));
  const r = await runCapture(small, async (h) => {
    await h.waitFor('started');
    h.send('bitrate abc\nbitrate\nbitrate 0\nbitrate 99999999999\nbitrate 800000\n');
    await h.waitFor('bitrate');
    h.send('bitrate 500000x\n');
    await h.waitFor('bitrate', 2);
    h.send('stop\n');
  });
  assert.equal(r.code, 0, r.stderr);
  const rates = parseEvents(r.stderr).filter((e) => e.event === 'bitrate');
  assert.deepEqual(rates, [{ event: 'bitrate', detail: '800000' }, { event: 'bitrate', detail: '500000' }]);
});

test('a live bit-rate change changes the rate really produced', async (t) => {
  freshMachine(t, (d) => smallMonitor(d));
  const marks = [];
  const r = await runCapture(['--monitor-point=10,10', '--width=640', '--height=400', '--fps=30', '--bitrate=150000'],
    async (h) => {
      await h.waitFor('stats', 2);
      marks.push(h.packets().length);
      await h.waitFor('stats', 4);
      marks.push(h.packets().length);
      h.send('bitrate 1500000\n');
      await h.waitFor('stats', 6);
      marks.push(h.packets().length);
      await h.waitFor('stats', 8);
      marks.push(h.packets().length);
      h.send('stop\n');
    });
  assert.equal(r.code, 0, r.stderr);
  const packets = parsePackets(r.stdout);
  const bytes = (a, b) => packets.slice(a, b).reduce((n, p) => n + p.payload.length, 0) / (b - a);
  const before = bytes(marks[0], marks[1]);
  const after = bytes(marks[2], marks[3]);
  assert.ok(after > before * 4, `bytes per packet before ${before}, after ${after}`);
});

test('keyframe on a static screen encodes the last frame again, as a keyframe', async (t) => {
  freshMachine(t, (d) => smallMonitor(d, { kind: 'static' }));
  let afterFirst = 0;
  const r = await runCapture(small, async (h) => {
    await h.waitFor('started');
    while (h.packets().length < 1) await sleep(10);
    await sleep(300);
    afterFirst = h.packets().length;
    h.send('keyframe\n');
    const end = Date.now() + 5000;
    while (h.packets().length <= afterFirst && Date.now() < end) await sleep(10);
    h.send('stop\n');
  });
  assert.equal(r.code, 0, r.stderr);
  const packets = parsePackets(r.stdout);
  // A static picture is one frame: it comes out at once, not held back by the encoder.
  assert.equal(afterFirst, 1);
  assert.equal(packets.length, 2);
  assert.ok(packets[1].keyframe);
  assert.equal(probe(packets, 'h264').frames, 2);
});

test('H.265 when asked, and H.264 after codec-fallback when the machine has no H.265 encoder', async (t) => {
  freshMachine(t, (d) => smallMonitor(d));
  const hevc = await captureFor([...small, '--codec=hevc']);
  assert.equal(hevc.code, 0, hevc.stderr);
  const started = parseEvents(hevc.stderr).find((e) => e.event === 'started');
  assert.equal(started.codec, 'hevc');
  assert.equal(started.encoder, 'Simulated H.265 Encoder MFT');
  const packets = parsePackets(hevc.stdout);
  for (const p of packets.filter((x) => x.keyframe)) assert.ok(hasParameterSets(p.payload, true));
  const info = probe(packets, 'hevc');
  assert.equal(info.codec, 'hevc');
  assert.equal(info.width, 320);

  freshMachine(t, (d) => {
    smallMonitor(d);
    d.encoders = d.encoders.filter((e) => e.codec === 'h264');
  });
  const fallback = await captureFor([...small, '--codec=hevc'], { packets: 3 });
  assert.equal(fallback.code, 0, fallback.stderr);
  const events = parseEvents(fallback.stderr);
  assert.deepEqual(events.slice(0, 3).map((e) => e.event), ['codec-fallback', 'encoders', 'started']);
  assert.equal(events[0].detail, 'H.265 unavailable: No hardware H.265 encoder MFT');
  assert.equal(events[2].codec, 'h264');
  assert.equal(probe(parsePackets(fallback.stdout), 'h264').codec, 'h264');
});

test('set-up failures end with an error event and exit code 1, no capture support with 2', async (t) => {
  const cases = [
    { change: (d) => { d.adapters = d.adapters.filter((a) => a.software); }, code: 1,
      detail: 'No hardware GPU adapter found (0x80004005)' },
    { change: (d) => { d.encoders = []; }, code: 1, detail: 'No hardware H.264 encoder MFT (0x80004005)' },
    { change: (d) => { d.capture = { supported: false }; }, code: 2,
      detail: 'Windows.Graphics.Capture is not supported on this system' },
    // Before Windows 10 version 1803 there is no capture class to ask.
    { change: (d) => { d.winrt = { absent: ['Windows.Graphics.Capture.GraphicsCaptureSession'] }; }, code: 2,
      detail: 'Windows.Graphics.Capture is not supported on this system' },
    // Before version 2004 the session has no cursor setting, which the helper cannot do without.
    { change: (d) => { d.winrt = { absent: sessionMembers(['IsCursorCaptureEnabled', 'IsBorderRequired', 'MinUpdateInterval']) }; },
      code: 1, detail: 'No such interface supported (0x80004002)' },
  ];
  for (const c of cases) {
    freshMachine(t, (d) => { smallMonitor(d); c.change(d); });
    const r = await runCapture(small, null);
    assert.equal(r.code, c.code, r.stderr);
    const events = parseEvents(r.stderr);
    assert.deepEqual(events.at(-1), { event: 'error', detail: c.detail });
    assert.equal(r.stdout.length, 0);
  }
});

function sessionMembers(names) {
  return names.map((n) => `Windows.Graphics.Capture.GraphicsCaptureSession.${n}`);
}

test('the border goes only where the user allowed capture without it', async (t) => {
  const cases = [
    { access: 'Allowed', requested: true, border: false, warnings: [] },
    { access: 'DeniedByUser', requested: true, border: true,
      warnings: ['IsBorderRequired: capture without the border is not allowed (DeniedByUser)'] },
    { access: 'DeniedBySystem', requested: true, border: true,
      warnings: ['IsBorderRequired: capture without the border is not allowed (DeniedBySystem)'] },
    // A system without the property (before Windows 10 version 2104) always draws the border,
    // and the user is not asked.
    { access: 'Allowed', absent: sessionMembers(['IsBorderRequired']), requested: false, border: true, warnings: [] },
  ];
  for (const c of cases) {
    freshMachine(t, (d) => {
      smallMonitor(d);
      d.capture = { borderlessAccess: c.access };
      if (c.absent) d.winrt = { absent: c.absent };
    });
    const r = await captureFor(small, { packets: 1 });
    assert.equal(r.code, 0, r.stderr);
    const events = parseEvents(r.stderr);
    assert.deepEqual(events.filter((e) => e.event === 'warning').map((e) => e.detail), c.warnings, c.access);
    assert.ok(events.some((e) => e.event === 'started'), r.stderr);
    const journal = sim.journal('capture');
    const requests = journal.filter((e) => e.what === 'access-requested');
    assert.deepEqual(requests.map((e) => e.kind), c.requested ? ['borderless'] : [], c.access);
    // Asked before the capture starts, so that the answer counts for it.
    const started = journal.findIndex((e) => e.what === 'started');
    assert.ok(!c.requested || journal.indexOf(requests[0]) < started, JSON.stringify(journal));
    assert.equal(journal[started].border, c.border, c.access);
  }
});

test('encoder names are escaped in the event lines', async (t) => {
  const name = 'Quote" Back\\ LF\n Tab\t \u00e9';
  freshMachine(t, (d) => {
    smallMonitor(d);
    d.encoders = [{ name, vendor: 'VEN_10DE', codec: 'h264', quirks: { synchronous: true } }];
  });
  const r = await captureFor(small, { packets: 2 });
  assert.equal(r.code, 0, r.stderr);
  assert.ok(r.stderr.includes('{"event":"encoders","detail":"Quote\\" Back\\\\ LF\\n Tab\\u0009 \u00e9"}\r\n'), r.stderr);
  const started = parseEvents(r.stderr).find((e) => e.event === 'started');
  assert.equal(started.encoder, name);
  assert.equal(started.async, false);
  assert.ok(probe(parsePackets(r.stdout), 'h264').frames >= 2);
});

test('a keyframe without parameter sets gets the stored sequence header in front', async (t) => {
  freshMachine(t, (d) => {
    smallMonitor(d);
    d.encoders = [{ name: 'Header Only', vendor: 'VEN_10DE', codec: 'h264',
      quirks: { parameterSets: 'sequenceHeader', streamChangeAfter: 5 } }];
  });
  const r = await runCapture([...small, '--gop=10'], async (h) => {
    await h.waitFor('started');
    while (h.packets().length < 25) await sleep(20);
    h.send('stop\n');
  });
  assert.equal(r.code, 0, r.stderr);
  const packets = parsePackets(r.stdout);
  const keyframes = packets.filter((p) => p.keyframe);
  assert.ok(keyframes.length >= 2);
  for (const p of keyframes) assert.ok(hasParameterSets(p.payload, false));
  for (const p of packets.filter((x) => !x.keyframe)) assert.ok(!hasParameterSets(p.payload, false));
  assert.equal(probe(packets, 'h264').frames, packets.length);
  // The stream change was accepted by setting the new output type, and output went on.
  const mf = sim.journal('mf');
  assert.equal(mf.filter((r) => r.event === 'stream-change').length, 1);
  assertNoOverlappingCalls();
});

test('an encoder that reads its pictures late shares the device under its lock', async (t) => {
  // A slow GPU: the encoder works on the immediate context for 50 ms a picture, from its own
  // thread, while the capture side copies and converts the next pictures.
  freshMachine(t, (d) => {
    smallMonitor(d);
    d.encoders = [{ name: 'Slow Reader', vendor: 'VEN_10DE', codec: 'h264', quirks: { inputReadMs: 50 } }];
  });
  const r = await captureFor(small, { packets: 8 });
  assert.equal(r.code, 0, r.stderr);
  const packets = parsePackets(r.stdout);
  assert.ok(packets.length >= 8, r.stderr);
  assert.equal(probe(packets, 'h264').frames, packets.length);
  assertNoOverlappingCalls();
});

test('a stop that overtakes a picture on its way to the encoder is a clean stop', async (t) => {
  // The encoder holds the device 150 ms a picture, so the next picture's conversion waits for it,
  // and a stop sent meanwhile ends and shuts the encoder down first: that picture is dropped
  // quietly, not offered to the finished encoder.
  freshMachine(t, (d) => {
    smallMonitor(d);
    d.encoders = [{ name: 'Slow Reader', vendor: 'VEN_10DE', codec: 'h264', quirks: { inputReadMs: 150 } }];
  });
  for (let run = 0; run < 3; run++) {
    const r = await captureFor(small, { packets: 2 });
    assert.equal(r.code, 0, r.stderr);
    const events = parseEvents(r.stderr);
    assert.deepEqual(events.filter((e) => e.event === 'warning' || e.event === 'error'), [], r.stderr);
    assert.equal(events.at(-1).event, 'stopped');
  }
  assertNoOverlappingCalls();
});

test('a closed window ends the capture with source-closed', async (t) => {
  freshMachine(t, (d) => {
    smallMonitor(d);
    d.windows.push({ class: 'Notepad', title: 'Notes', process: 5000200, rect: [100, 100, 420, 340],
      picture: { kind: 'animated' } });
  });
  const hwnd = 0x10010 + 0x10 * 2;
  let before = 0;
  let after = 0;
  const r = await runCapture([`--hwnd=${hwnd}`, '--width=320', '--height=240', '--fps=30'], async (h) => {
    await h.waitFor('started');
    while (h.packets().length < 5) await sleep(20);
    sim.setLive('/windows/2', { closed: true });
    await h.waitFor('source-closed');
    await sleep(200);
    before = h.packets().length;
    await sleep(500);
    after = h.packets().length;
    h.end();
  });
  assert.equal(r.code, 0, r.stderr);
  const events = parseEvents(r.stderr);
  assert.equal(events.find((e) => e.event === 'started').source, '320x240');
  assert.deepEqual(events.slice(-2).map((e) => e.event), ['source-closed', 'stopped']);
  assert.equal(after, before, 'nothing is encoded after the source closed');
});

test('a refused input is a warning and the asynchronous stream goes on', async (t) => {
  freshMachine(t, (d) => smallMonitor(d));
  let refusedAt = 0;
  const r = await runCapture(small, async (h) => {
    await h.waitFor('started');
    while (h.packets().length < 3) await sleep(10);
    sim.injectFault('IMFTransform::ProcessInput', 1, 0x80004005);
    await h.waitFor('warning');
    refusedAt = h.packets().length;
    const end = Date.now() + 10000;
    while (h.packets().length < refusedAt + 10 && Date.now() < end) await sleep(20);
    h.send('stop\n');
  });
  assert.equal(r.code, 0, r.stderr);
  const warnings = parseEvents(r.stderr).filter((e) => e.event === 'warning');
  assert.deepEqual(warnings, [{ event: 'warning', detail: 'ProcessInput failed: 0x80004005' }]);
  assert.ok(parsePackets(r.stdout).length >= refusedAt + 10, 'packets keep coming after the refusal');
});

test('an encoder thread failure stops the stream and the program exits with 1', async (t) => {
  freshMachine(t, (d) => smallMonitor(d));
  const r = await runCapture(small, async (h) => {
    await h.waitFor('started');
    while (h.packets().length < 2) await sleep(10);
    sim.injectFault('MFCreateDXGISurfaceBuffer', 1, 0x8007000e);
    await h.waitFor('error');
    h.end();
  });
  assert.equal(r.code, 1, r.stderr);
  const events = parseEvents(r.stderr);
  assert.ok(events.some((e) => e.event === 'error' &&
    e.detail === 'encoder thread: Not enough memory resources are available to complete this operation.'), r.stderr);
  assert.equal(events.at(-1).event, 'stopped');
});

// The colour in the middle of the last picture of a stream, decoded by ffmpeg.
function lastPictureCentre(packets, width, height) {
  const dir = mkdtempSync(path.join(tmpdir(), 'orv-last-'));
  try {
    const file = path.join(dir, 'stream.h264');
    writeFileSync(file, Buffer.concat(packets.map((p) => p.payload)));
    const raw = execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'h264', '-i', file, '-f', 'rawvideo',
      '-pix_fmt', 'rgb24', '-'], { maxBuffer: 256 * 1024 * 1024 });
    const frame = raw.subarray(raw.length - width * height * 3);
    const o = ((height / 2) * width + width / 2) * 3;
    return [frame[o], frame[o + 1], frame[o + 2]];
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('the last picture is encoded even when it came too soon after the one before', async (t) => {
  // A still screen changes once, one refresh after the picture before it was fed: far sooner
  // than the 50 ms the gap rule asks at 10 frames a second, so the new picture waits for its
  // turn, and nothing after it pushes it out. On a manual machine clock the timing is exact
  // whatever this host's speed.
  const colours = { '#FF0000': [1, 0, 0], '#0000FF': [0, 0, 1] };
  for (const [before, last] of [['#0000FF', '#FF0000'], ['#FF0000', '#0000FF']]) {
    freshMachine(t, (d) => {
      smallMonitor(d, { kind: 'solid', color: before }, 240);
      d.winrt = { absent: ['Windows.Graphics.Capture.GraphicsCaptureSession.MinUpdateInterval'] };
      d.clock = { ...d.clock, mode: 'manual' };
    });
    const shows = (packets, colour) => {
      try {
        const centre = lastPictureCentre(packets, 320, 200);
        return centre.map((v) => (v > 200 ? 1 : v < 60 ? 0 : -1)).every((v, i) => v === colours[colour][i]);
      } catch {
        return false; // nothing decodable yet
      }
    };
    let early = null;
    const r = await runCapture(['--monitor-point=10,10', '--width=320', '--height=200', '--fps=10', '--cursor=0'],
      async (h) => {
        await h.waitFor('started');
        await until(() => h.packets().length >= 1);
        sim.setLive('/monitors/0', { picture: { kind: 'solid', color: last } });
        await advanceInSteps(5, 1000, () => sleep(0)); // the next refresh draws the change
        await sleep(300);
        early = h.packets().length;
        // Its turn comes 50 ms after the picture before, on the machine clock.
        await advanceInSteps(100, 250, () => sleep(0));
        await until(() => shows(h.packets(), last));
        h.send('stop\n');
      });
    assert.equal(r.code, 0, r.stderr);
    assert.equal(early, 1, 'the change waits for its turn');
    const packets = parsePackets(r.stdout);
    assert.equal(packets.length, 2);
    assert.ok(shows(packets, last), `${last} is the last picture`);
  }
});

test('failed outputs are warnings, and the stream goes on, asynchronous or synchronous', async (t) => {
  for (const async of [true, false]) {
    freshMachine(t, (d) => {
      smallMonitor(d);
      d.encoders = [{ name: 'Encoder', vendor: 'VEN_10DE', codec: 'h264', quirks: { synchronous: !async } }];
    });
    let failedAt = 0;
    const r = await runCapture(small, async (h) => {
      await h.waitFor('started');
      while (h.packets().length < 3) await sleep(10);
      sim.injectFault('IMFTransform::ProcessOutput', 8, 0x80004005);
      await h.waitFor('warning', 8);
      failedAt = h.packets().length;
      const end = Date.now() + 10000;
      while (h.packets().length < failedAt + 10 && Date.now() < end) await sleep(20);
      await h.waitFor('stats', 3);
      h.send('stop\n');
    });
    assert.equal(r.code, 0, r.stderr);
    const events = parseEvents(r.stderr);
    const warnings = events.filter((e) => e.event === 'warning').map((e) => e.detail);
    assert.equal(warnings.filter((w) => w === 'ProcessOutput failed: 0x80004005').length, 8, `${async}: ${warnings}`);
    // An output left waiting is collected before the next input is offered: no stream of refusals.
    assert.ok(warnings.every((w) => w.startsWith('ProcessOutput failed') || w === 'ProcessInput failed: 0xC00D36B5'), `${async}: ${warnings}`);
    assert.ok(warnings.length < 16, `${async}: ${warnings}`);
    const packets = parsePackets(r.stdout);
    assert.ok(packets.length >= failedAt + 10, `${async}: packets keep coming after the failures`);
    assert.ok(events.filter((e) => e.event === 'stats').at(-1).encodeFps > 0);
    assert.equal(probe(packets, 'h264').frames, packets.length);
    assertNoOverlappingCalls();
  }
});

test('a failed wait for the encoder\'s events is an encoder thread error, not a silent stall', async (t) => {
  freshMachine(t, (d) => smallMonitor(d));
  const r = await runCapture(small, async (h) => {
    await h.waitFor('started');
    while (h.packets().length < 2) await sleep(10);
    sim.injectFault('IMFMediaEventGenerator::GetEvent', 1, 0x80004005);
    await h.waitFor('error');
    h.end();
  });
  assert.equal(r.code, 1, r.stderr);
  const events = parseEvents(r.stderr);
  assert.deepEqual(events.find((e) => e.event === 'error'), { event: 'error', detail: 'encoder thread: Unspecified error' });
  assert.equal(events.at(-1).event, 'stopped');
});

// Voluntary context switches of all the helper's threads so far.
function contextSwitches(pid) {
  let n = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    const status = readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8');
    n += Number(/voluntary_ctxt_switches:\s+(\d+)/.exec(status)[1]);
  }
  return n;
}

test('an encoder that holds pictures back still delivers the last one, then lets the thread sleep', async (t) => {
  for (const async of [true, false]) {
    freshMachine(t, (d) => {
      smallMonitor(d, { kind: 'static' });
      d.encoders = [{ name: 'Two Frames Late', vendor: 'VEN_10DE', codec: 'h264', latency: 2, quirks: { synchronous: !async } }];
    });
    let still = 0;
    let switches = 0;
    const r = await runCapture(['--monitor-point=10,10', '--width=320', '--height=200', '--fps=30'], async (h) => {
      await h.waitFor('started');
      const end = Date.now() + 5000;
      while (h.packets().length < 1 && Date.now() < end) await sleep(10);
      await sleep(300);
      const before = contextSwitches(h.pid);
      await sleep(1000);
      switches = contextSwitches(h.pid) - before;
      still = h.packets().length;
      sim.setLive('/monitors/0', { picture: { kind: 'solid', color: '#0000FF' } });
      await sleep(600);
      h.send('stop\n');
    });
    assert.equal(r.code, 0, r.stderr);
    // The static picture is one frame: it comes out although no further input pushes it.
    assert.equal(still, 1, `${async}`);
    // Nothing is due on a still screen: no polling (a poll every 250 us would be thousands).
    assert.ok(switches < 400, `${async}: ${switches} context switches in a still second`);
    const packets = parsePackets(r.stdout);
    // The blue picture is one frame as well, and the last one out (one inter picture, so the
    // blue is not yet at full strength).
    assert.equal(packets.length, 2, `${async}`);
    const centre = lastPictureCentre(packets, 320, 200);
    assert.ok(centre[0] < 40 && centre[1] < 40 && centre[2] > 60, `${async}: ${centre}`);
    assertNoOverlappingCalls();
  }
});

test('a packet reader that goes away does not stop the helper', async (t) => {
  freshMachine(t, (d) => smallMonitor(d));
  const r = await runCapture(small, async (h) => {
    await h.waitFor('started');
    while (h.packets().length < 3) await sleep(10);
    h.closeOutput();
    await h.waitFor('stats', 3);
    h.send('stop\n');
  });
  assert.equal(r.signal, null, r.stderr);
  assert.equal(r.code, 0, r.stderr);
  const events = parseEvents(r.stderr);
  assert.equal(events.at(-1).event, 'stopped');
  // Encoding went on after the reader left.
  assert.ok(events.filter((e) => e.event === 'stats').at(-1).encodeFps > 0, r.stderr);
});
