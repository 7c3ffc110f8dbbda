// OrvendeliaWifiDirect run for real against the simulated radio and scripted peers: the
// advertised element's bytes, its event lines byte by byte, exit codes and the stop sequence.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { freshMachine, sim } from '../lib/machine.mjs';
import { parseEvents } from '../lib/capture.mjs';
import { runWifi, wifiJournal } from '../lib/wifi.mjs';
import { eventually } from '../lib/waits.mjs';

const line = (event, detail) =>
  JSON.stringify(detail === undefined ? { event } : { event, detail }) + '\r\n';

function payloadHex({ signedIn = false, id = Buffer.alloc(0) } = {}) {
  const p = Buffer.concat([Buffer.from('ORVENDELIA'), Buffer.from([2, 0, signedIn ? 1 : 0, id.length]), id]);
  return p;
}
// The element as a peer receives it: vendor-specific id 221, length, OUI, type 1, payload.
function elementHex(payload) {
  return Buffer.concat([Buffer.from([0xdd, payload.length + 4, 0xfa, 0x5a, 0xd1, 0x01]), payload]).toString('hex');
}

// Starts the helper, waits for `started`, runs `body`, then stops it with "stop".
function session(args, body = async () => {}, options) {
  return runWifi(args, async (h) => {
    await h.waitFor('started');
    await body(h);
    h.send('stop\n');
  }, options);
}

test('the advertised element for each command line, then an orderly stop', async (t) => {
  const long = 'm'.repeat(200);
  const accent = 'a'.repeat(119) + 'é';  // 121 bytes: the cut falls inside the last character
  const cases = [
    { args: [], want: payloadHex() },
    { args: ['--machine-id=host-1'], want: payloadHex() },
    { args: ['--signed-in=1', '--machine-id='], want: payloadHex({ signedIn: true }) },
    { args: ['--signed-in=1', '--machine-id=host-1'], want: payloadHex({ signedIn: true, id: Buffer.from('host-1') }) },
    { args: ['--signed-in=1', `--machine-id=${long}`], want: payloadHex({ signedIn: true, id: Buffer.from(long.slice(0, 120)) }) },
    { args: ['--machine-id=first', 'x', '--machine-id=second', '--signed-in=1'], want: payloadHex({ signedIn: true, id: Buffer.from('second') }) },
    { args: ['--signed-in=1', `--machine-id=${accent}`], want: payloadHex({ signedIn: true, id: Buffer.from(accent).subarray(0, 120) }) },
    { args: ['--signed-in=1x', '--machine-id=a'], want: payloadHex() },
    { args: ['--SIGNED-IN=1', '--machine-id=a'], want: payloadHex() },
    { args: ['--signed-in=2', '--machine-id=a'], want: payloadHex() },
    { args: ['--signed-in=1', '--machine-id=Zoë'], want: payloadHex({ signedIn: true, id: Buffer.from('Zoë') }) },
  ];
  for (const c of cases) {
    freshMachine(t);
    let seen;
    const r = await session(c.args, async (h) => {
      seen = await eventually(() => sim.wifiAdvertisements()[String(h.pid)], 'the advertisement');
    });
    assert.equal(r.code, 0, `${c.args}: ${r.text}`);
    assert.deepEqual(seen.elements, [elementHex(c.want)], String(c.args));
    assert.equal(seen.listenStateDiscoverability, 2);
    assert.equal(seen.autonomousGroupOwner, true);
    assert.equal(r.text, line('started') + line('stopped') + line('stopped'), String(c.args));
  }
});

test('stop lines, ignored lines and the end of input', async (t) => {
  for (const stop of ['stop\n', 'stop\r\n', 'quit   \n', 'quit\r\r \n', null]) {
    freshMachine(t);
    const r = await runWifi([], async (h) => {
      await h.waitFor('started');
      if (stop) h.send(stop);
      else h.end();
    });
    assert.equal(r.code, 0, JSON.stringify(stop));
    assert.equal(r.text.split('\r\n').at(-2), '{"event":"stopped"}');
  }
  freshMachine(t);
  const r = await runWifi([], async (h) => {
    await h.waitFor('started');
    h.send(' stop\nSTOP\nstop\t\nstopp\n\nquit x\n');
    await sleep(300);
    assert.equal(h.exited(), false, 'an ignored line ended the helper');
    h.send('quit');
    h.end();  // the last line needs no line end
  });
  assert.equal(r.code, 0);
  assert.equal(r.text, line('started') + line('stopped') + line('stopped'));
});

test('aborted: the radio is off at start, or fails while advertising', async (t) => {
  freshMachine(t, (d) => { d.wifi = { radio: 'off' }; });
  let r = await runWifi([], async (h) => {
    await h.waitFor('aborted');
    h.send('stop\n');
  });
  assert.equal(r.code, 0);
  assert.equal(r.text, line('aborted', '1') + line('stopped'));

  freshMachine(t);
  r = await session([], async (h) => {
    sim.wifiAbort(2);
    await h.waitFor('aborted');
  });
  assert.equal(r.code, 0);
  assert.equal(r.text, line('started') + line('aborted', '2') + line('stopped'));
});

test('fatal: a failed start step ends with exit code 1 and the failure text', async (t) => {
  const cases = [
    ['WiFiDirectAdvertisementPublisher::Start', 0x80070015, 'The device is not ready.'],
    ['CryptographicBuffer::CreateFromByteArray', 0x8007000e, 'Not enough memory resources are available to complete this operation.'],
    ['WiFiDirectConnectionListener::add_ConnectionRequested', 0x80004005, 'Unspecified error'],
    ['WiFiDirectAdvertisementPublisher::ActivateInstance', 0x80040154, 'Class not registered'],
    ['CoInitializeEx', 0x80010106, 'Cannot change thread mode after it is set.'],
  ];
  for (const [fn, code, text] of cases) {
    freshMachine(t);
    sim.injectFault(fn, 1, code);
    // Should the fault not hit, the helper is stopped rather than left to the time-out.
    const r = await runWifi([], (h) => Promise.race([h.waitFor('fatal'), h.waitFor('started').then(() => h.send('stop\n'))]));
    assert.equal(r.code, 1, fn);
    assert.equal(r.text, line('fatal', text), fn);
  }
});

test('the stop sequence: requests revoked, devices released, then the publisher stopped', async (t) => {
  // The second peer's device is still referenced by the runtime thread that opened it (a busy
  // thread pool) when the stop comes: letting go of the list's reference does not end it.
  for (const peer of [{ paired: true }, { paired: true, keepOpenedMs: 60000 }]) {
    const why = JSON.stringify(peer);
    freshMachine(t);
    sim.wifiSetPeer('phone', peer);
    const r = await session([], async (h) => {
      sim.wifiConnect('phone');
      await h.waitFor('connected');
    });
    assert.equal(r.code, 0, why);
    assert.equal(r.text, line('started') + line('connected', 'WiFiDirect#phone') + line('stopped') + line('stopped'), why);
    const order = wifiJournal().map((e) => e.what + (e.event ? `:${e.event}:${e.status}` : ''))
      .filter((w) => ['listener-revoked', 'device-released', 'publisher-stop', 'handler:StatusChanged:2'].includes(w));
    assert.deepEqual(order, ['listener-revoked', 'device-released', 'publisher-stop', 'handler:StatusChanged:2'], why);
    assert.equal(sim.wifiPeer('phone').openDevices, 0, why);
  }
});

test('a publisher that never confirms the stop: the stop ends after its polls anyway', async (t) => {
  freshMachine(t, (d) => { d.wifi = { stop: 'hang' }; });
  const r = await session([]);
  assert.equal(r.code, 0);
  assert.equal(r.text, line('started') + line('stopped'));
});

test('a failure reading the status while stopping is fatal, even with a worker still pairing', async (t) => {
  // The radio confirms the stop long after the helper has ended: a `stopped` from the status
  // handler could only come after `fatal`, which must stay the last line.
  freshMachine(t, (d) => { d.wifi = { stopLatencyMs: 3000 }; });
  sim.wifiSetPeer('slow', { pairing: 'pin', hang: 'pair' });
  const r = await runWifi([], async (h) => {
    await h.waitFor('started');
    sim.wifiConnect('slow');
    await eventually(() => wifiJournal('pairing-hangs').length, 'the hanging pairing');
    sim.injectFault('WiFiDirectAdvertisementPublisher::get_Status', 1, 0x80004005);
    h.send('stop\n');
  });
  assert.equal(r.signal, null);
  assert.equal(r.code, 1);
  assert.equal(r.text, line('started') + line('fatal', 'Unspecified error'));
});

// One connection of a scripted peer: the events it causes, between `started` and the stop.
async function connectOne(t, script, { waitFor = 'connected', args = [] } = {}) {
  freshMachine(t);
  sim.wifiSetPeer('peer', script);
  const r = await session(args, async (h) => {
    sim.wifiConnect('peer');
    await Promise.race([h.waitFor(waitFor), h.waitFor('connection-failed')]);
  });
  assert.equal(r.code, 0, r.text);
  const events = parseEvents(r.text);
  assert.deepEqual(events.slice(0, 1), [{ event: 'started' }]);
  assert.deepEqual(events.slice(-2), [{ event: 'stopped' }, { event: 'stopped' }]);
  return events.slice(1, -2);
}

test('pairing paths of one peer', async (t) => {
  const id = 'WiFiDirect#peer';
  const cases = [
    ['already paired', { paired: true }, [{ event: 'connected', detail: id }]],
    ['PIN', { pairing: 'pin', pin: '31415926' }, [{ event: 'pin', detail: '31415926' }, { event: 'connected', detail: id }]],
    // Confirm-only is not offered: nobody at the host confirms, so the peer must use the PIN.
    ['confirm only', { pairing: 'confirm' },
      [{ event: 'pairing-warning', detail: '16' }, { event: 'connection-failed', detail: 'FromIdAsync returned null' }]],
    ['PIN refused by the peer', { pairing: 'pin', pin: '1', pairResult: 9 },
      [{ event: 'pin', detail: '1' }, { event: 'pairing-warning', detail: '9' }, { event: 'connection-failed', detail: 'FromIdAsync returned null' }]],
    ['protection too weak', { pairing: 'pin', protection: 2 },
      [{ event: 'pairing-warning', detail: '11' }, { event: 'connection-failed', detail: 'FromIdAsync returned null' }]],
    ['opening gives null', { paired: true, open: 'null' }, [{ event: 'connection-failed', detail: 'FromIdAsync returned null' }]],
    ['opening fails', { paired: true, open: 'fail' }, [{ event: 'connection-failed', detail: 'The device is not connected.' }]],
  ];
  for (const [name, script, want] of cases) {
    assert.deepEqual(await connectOne(t, script), want, name);
    if (script.pairing === 'confirm') {
      assert.equal(wifiJournal('pairing').every((p) => p.accepted !== true && (p.kinds & 1) === 0), true);
    }
  }
});

// A device whose information has no pairing object can be neither paired nor known to be paired,
// whatever the peer itself holds: its request is declined, nothing is paired or opened, and the
// helper goes on to serve the next peer.
test('a peer without pairing information is declined, and the next peer still connects', async (t) => {
  for (const script of [{ pairingInformation: false }, { pairingInformation: false, paired: true, pairing: 'pin' }]) {
    const why = JSON.stringify(script);
    freshMachine(t);
    sim.wifiSetPeer('bare', script);
    sim.wifiSetPeer('next', { pairing: 'pin', pin: '2718' });
    const r = await session([], async (h) => {
      sim.wifiConnect('bare');
      await Promise.race([h.waitFor('connection-failed'), h.waitFor('connected')]);
      sim.wifiConnect('next');
      await h.waitFor('connected');
    });
    assert.equal(r.signal, null, `${why}: ${r.stderr}`);
    assert.equal(r.code, 0, why);
    assert.equal(r.text, line('started') + line('connection-failed', 'the device has no pairing information') +
      line('pin', '2718') + line('connected', 'WiFiDirect#next') + line('stopped') + line('stopped'), why);
    assert.equal(sim.wifiPeer('bare').state, 'declined', why);
    // Its request was handed over and closed; no pairing, no opening.
    const seen = wifiJournal().filter((e) => e.peer === 'bare' || e.id === 'WiFiDirect#bare');
    assert.deepEqual(seen.map((e) => e.what).sort(), ['handler', 'request-closed'], why);
  }
});

test('a failing call of the worker or a handler', async (t) => {
  const cases = [
    ['DeviceInformationPairing::get_IsPaired', { paired: true }, 'connection-failed'],
    ['DeviceInformationCustomPairing::PairAsync', { pairing: 'pin' }, 'connection-failed'],
    ['WiFiDirectDevice::FromIdAsync', { paired: true }, 'connection-failed'],
    // The id is read before the device is listed: the failure leaves nothing connected.
    ['WiFiDirectDevice::get_DeviceId', { paired: true }, 'connection-failed'],
  ];
  for (const [fn, script] of cases) {
    freshMachine(t);
    sim.wifiSetPeer('peer', script);
    const r = await session([], async (h) => {
      sim.injectFault(fn, 1, 0x80004005);
      sim.wifiConnect('peer');
      await h.waitFor('connection-failed');
    });
    assert.equal(r.text, line('started') + line('connection-failed', 'Unspecified error') + line('stopped') + line('stopped'), fn);
    assert.equal(sim.wifiPeer('peer').openDevices ?? 0, 0, fn);
  }
  // A failing PairingRequested handler goes back to the pairing, which then fails; nothing is written for it.
  freshMachine(t);
  sim.wifiSetPeer('peer', { pairing: 'pin' });
  const r = await session([], async (h) => {
    sim.injectFault('DevicePairingRequestedEventArgs::get_PairingKind', 1, 0x80004005);
    sim.wifiConnect('peer');
    await h.waitFor('connection-failed');
  });
  assert.equal(r.text, line('started') + line('pairing-warning', '17') + line('connection-failed', 'FromIdAsync returned null') + line('stopped') + line('stopped'));
  assert.equal(wifiJournal('handler').find((e) => e.event === 'PairingRequested').hresult, -2147467259);
});

test('disconnections carry the device id and leave the list', async (t) => {
  freshMachine(t);
  sim.wifiSetPeer('a', { paired: true });
  sim.wifiSetPeer('b', { pairing: 'pin', pin: '2468' });
  const r = await session([], async (h) => {
    sim.wifiConnect('a');
    sim.wifiConnect('b');
    await h.waitFor('connected', 2);
    sim.wifiDisconnect('a');
    await h.waitFor('disconnected');
    await eventually(() => sim.wifiPeer('a').openDevices === 0, 'a released');
    assert.equal(sim.wifiPeer('b').openDevices, 1);
  });
  const events = parseEvents(r.text);
  const mid = events.slice(1, -2);
  assert.equal(mid.at(-1).event, 'disconnected');
  assert.deepEqual(mid.at(-1), { event: 'disconnected', detail: 'WiFiDirect#a' });
  assert.deepEqual(mid.slice(0, -1).sort((x, y) => x.event.localeCompare(y.event) || x.detail.localeCompare(y.detail)), [
    { event: 'connected', detail: 'WiFiDirect#a' }, { event: 'connected', detail: 'WiFiDirect#b' }, { event: 'pin', detail: '2468' },
  ]);
  assert.ok(r.text.indexOf('"pin"') < r.text.indexOf('"detail":"WiFiDirect#b"'), 'pin before connected');
  assert.equal(sim.wifiPeer('b').openDevices, 0);
});

// A device gone before it is listed is never reported connected; its worker ends with one outcome,
// whether the peer dropped before the status handler was registered (no handler hears of it) or
// between the registration and the list (the handler runs first).
test('a device that goes before it is listed: connection-failed', async (t) => {
  for (const disconnect of ['opened', 'registered']) {
    const events = await connectOne(t, { paired: true, disconnect });
    assert.deepEqual(events, [{ event: 'connection-failed', detail: 'the device disconnected before it was connected' }], disconnect);
    await eventually(() => sim.wifiPeer('peer').openDevices === 0, 'the dead device released');
  }
});

test('a peer that connected again: its old device going leaves the new one connected', async (t) => {
  freshMachine(t);
  sim.wifiSetPeer('phone', { paired: true });
  const id = 'WiFiDirect#phone';
  const r = await session([], async (h) => {
    sim.wifiConnect('phone');
    await h.waitFor('connected');
    sim.wifiConnect('phone');
    await h.waitFor('connected', 2);
    sim.wifiDisconnect('phone', 1);
    await h.waitFor('disconnected');
    await eventually(() => sim.wifiPeer('phone').devices['1'] === 'disconnected', 'the old device gone');
    await sleep(100);
    assert.deepEqual(sim.wifiPeer('phone').devices, { 1: 'disconnected', 2: 'connected' });
    assert.equal(sim.wifiPeer('phone').openDevices, 1, 'the new device is still held');
    assert.equal(sim.wifiPeer('phone').state, 'connected');
    // The line goes even when the id cannot be read.
    sim.injectFault('WiFiDirectDevice::get_DeviceId', 1, 0x80004005);
    sim.wifiDisconnect('phone', 2);
    await h.waitFor('disconnected', 2);
    await eventually(() => sim.wifiPeer('phone').openDevices === 0, 'the new device released');
  });
  assert.equal(r.text, line('started') + line('connected', id) + line('connected', id) + line('disconnected', id) +
    line('disconnected') + line('stopped') + line('stopped'));
});

test('a device opened while the helper stops is neither listed nor reported', async (t) => {
  freshMachine(t, (d) => { d.wifi = { stop: 'hang' }; });
  sim.wifiSetPeer('late', { paired: true, openDelayMs: 1000 });
  const r = await runWifi([], async (h) => {
    await h.waitFor('started');
    sim.setClockManual(true);
    sim.wifiConnect('late');
    await eventually(() => wifiJournal('open').length, 'the opening under way');
    h.send('stop\n');
    await eventually(() => wifiJournal('publisher-stop').length, 'the stop past emptying the list');
    // The opening ends during the stop's polls, which wait on the machine clock too.
    sim.advanceClock(1000);
    await eventually(() => wifiJournal('device-released').length, 'the late device let go');
    // A move of the clock between two polls wakes none of them, so it moves until the helper is
    // gone, however many moves a helper kept off the processor lets go by.
    await eventually(() => {
      if (h.exited()) return true;
      sim.advanceClock(100);
      return false;
    }, 'the helper\'s end after its polls');
  });
  sim.setClockManual(false);
  assert.equal(r.code, 0);
  assert.equal(r.text, line('started') + line('stopped'));
  assert.equal(sim.wifiPeer('late').openDevices, 0);
});

test('a pairing that never ends fails after its deadline on the machine clock', async (t) => {
  freshMachine(t);
  sim.wifiSetPeer('slow', { pairing: 'pin', hang: 'pair' });
  const r = await session([], async (h) => {
    sim.setClockManual(true);
    sim.wifiConnect('slow');
    await eventually(() => wifiJournal('pairing-hangs').length, 'the hanging pairing');
    sim.advanceClock(59000);
    await sleep(200);
    assert.equal(h.events().length, 1, 'failed before the deadline');
    // The worker's 60 s start a moment after the pairing does (on a slow machine, after the
    // first move of the clock), so the clock moves on a second at a time until the failure.
    for (let i = 0; i < 65 && h.events().length === 1; i++) {
      sim.advanceClock(1000);
      await sleep(100);
    }
    await h.waitFor('connection-failed');
    sim.setClockManual(false);
  });
  assert.equal(r.text, line('started') + line('connection-failed', 'This operation returned because the timeout period expired.') + line('stopped') + line('stopped'));
});

test('at most eight connection requests are worked on at once', async (t) => {
  freshMachine(t);
  for (let i = 0; i < 9; i++) sim.wifiSetPeer(`p${i}`, { pairing: 'pin', hang: 'pair' });
  const r = await session([], async (h) => {
    for (let i = 0; i < 8; i++) sim.wifiConnect(`p${i}`);
    await eventually(() => wifiJournal('pairing-hangs').length === 8, 'eight hanging pairings');
    sim.wifiConnect('p8');
    await h.waitFor('connection-failed');
    assert.equal(sim.wifiPeer('p8').state, 'declined');
  });
  assert.equal(r.code, 0);
  assert.equal(r.text, line('started') + line('connection-failed', 'too many connection requests at once') + line('stopped') + line('stopped'));
});

test('many peers at once: every line whole, every device connected and released at the stop', async (t) => {
  freshMachine(t);
  const n = 8;
  for (let i = 0; i < n; i++) sim.wifiSetPeer(`p${i}`, i % 2 ? { pairing: 'pin', pin: `${i}`.repeat(8) } : { paired: true });
  const r = await session([], async (h) => {
    for (let i = 0; i < n; i++) sim.wifiConnect(`p${i}`);
    await h.waitFor('connected', n);
    for (let i = 0; i < n; i += 2) sim.wifiDisconnect(`p${i}`);
    await h.waitFor('disconnected', n / 2);
  });
  const events = parseEvents(r.text);  // strict: each line whole and CR LF ended
  assert.equal(events.filter((e) => e.event === 'connected').length, n);
  assert.equal(events.filter((e) => e.event === 'pin').length, n / 2);
  assert.deepEqual(events.filter((e) => e.event === 'disconnected').map((e) => e.detail).sort(),
    [0, 2, 4, 6].map((i) => `WiFiDirect#p${i}`));
  for (let i = 0; i < n; i++) assert.equal(sim.wifiPeer(`p${i}`).openDevices, 0);
});

test('details escape every control byte and pass UTF-8 through', async (t) => {
  const pin = String.fromCharCode(...Array(32).keys()) + '"\\\x7fAé';
  let escaped = '';
  for (let c = 0; c < 32; c++) {
    escaped += { 9: '\\t', 10: '\\n', 13: '\\r' }[c] ?? `\\u00${c.toString(16).padStart(2, '0')}`;
  }
  escaped += '\\"\\\\\\u007fAé';
  freshMachine(t);
  sim.wifiSetPeer('peer', { pairing: 'pin', pin });
  const r = await session([], async (h) => {
    sim.wifiConnect('peer');
    await h.waitFor('connected');
  });
  const want = Buffer.from(`{"event":"pin","detail":"${escaped}"}\r\n`, 'utf8');
  assert.equal(r.stdout.indexOf(want), line('started').length, r.text);
  assert.equal(JSON.parse(want.toString('utf8')).detail, pin);
});

test('a failing status handler goes back to the publisher and writes nothing', async (t) => {
  freshMachine(t);
  sim.injectFault('WiFiDirectAdvertisementPublisherStatusChangedEventArgs::get_Status', 1, 0x80004005);
  const r = await runWifi([], async (h) => {
    await eventually(() => wifiJournal('handler').some((e) => e.event === 'StatusChanged'), 'the status change');
    h.send('stop\n');
  });
  assert.equal(r.code, 0);
  assert.equal(r.text, line('stopped') + line('stopped'));
  const raised = wifiJournal('handler').filter((e) => e.event === 'StatusChanged');
  assert.deepEqual(raised.map((e) => [e.status, e.hresult]), [[1, -2147467259], [2, 0]]);
});
