// Bytes from the secure-desktop pipe to the JavaScript onData callback through hostinput, against
// node's own net socket reading the same bytes, written by the same program in the same pieces,
// from a Unix-domain socket, both measured in this run. Then the delivery latency of pieces sent
// 500 microseconds apart (the writer stamps each piece with the monotonic clock node's hrtime
// reads). Goals: at least 0.8 of node's rate; p99 latency under 2 ms.
//
//   cmake --build --preset release --target bench_secure_pipe
import { mkdtempSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import path from 'node:path';

import { hostinput } from '../../electron/native/hostinput/tests/harness.mjs';
import {
  AGENT_IMAGE, PIPE_SERVER, secureMachine, startAs, startPipeServer,
} from '../../electron/native/hostinput/tests/secure_machine.mjs';

const TOTAL = 64 * 1024 * 1024;
const PIECE = 65536;
// onData has no way to hold the reads back, and more than 16 MiB undelivered ends the
// connection: the writer stays at most two windows ahead of what the callback has taken.
const WINDOW = 4 * 1024 * 1024;
const PACED = 2000;
const PACED_PIECE = 4096;
const PACE_US = 500;
// Each transport carries a shorter run first: the one measured first would otherwise pay for the
// first use of its buffers, threads and code.
const MEASURED = { total: TOTAL, paced: PACED };
const WARM_UP = { total: 2 * WINDOW, paced: 200 };
const steps = (marks, { total, paced }) => [`marks:${marks}`, `window:${total}:${PIECE}:${WINDOW}`,
  `pace:${paced}:${PACED_PIECE}:${PACE_US}`];

const cleanups = [];
const t = { after: (f) => cleanups.push(f) };

// Counts what arrives: the time the stream took, then the latency of each paced piece. Each
// window taken is marked with a file in `marks`.
function receiver(marks, { total, paced }, done) {
  let offset = 0;
  let first = 0n;
  let streamNs = 0n;
  const latencies = [];
  return (chunk) => {
    const now = process.hrtime.bigint();
    if (offset === 0) first = now;
    const end = offset + chunk.length;
    for (let w = Math.floor(offset / WINDOW) + 1; w * WINDOW <= Math.min(end, total); w++) {
      writeFileSync(path.join(marks, String(w)), '');
    }
    if (offset < total && end >= total) streamNs = now - first;
    // Each paced piece starts with its stamp; one split across two reads is skipped.
    for (let i = Math.max(0, Math.ceil((offset - total) / PACED_PIECE)); ; i++) {
      const at = total + i * PACED_PIECE;
      if (at + 8 > end) break;
      if (at >= offset) latencies.push(Number(now - chunk.readBigUInt64LE(at - offset)) / 1000);
    }
    offset = end;
    if (offset === total + paced * PACED_PIECE) {
      done({ rate: total / (Number(streamNs) / 1e9), latencies });
    }
  };
}

function p99(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length * 0.99)];
}

async function throughHostinput(run) {
  const root = secureMachine(t);
  const marks = mkdtempSync(path.join(root, 'pipe-marks-'));
  await startPipeServer(t, { image: AGENT_IMAGE }, steps(marks, run));
  // The open pipe does not keep the event loop alive.
  const alive = setInterval(() => {}, 1000);
  let received = 0;
  try {
    const result = await new Promise((resolve, reject) => {
      const count = receiver(marks, run, resolve);
      const onData = (chunk) => {
        received += chunk.length;
        count(chunk);
      };
      // An end before the last byte fails the run (after it, the end is the bench's own close).
      const onClose = (code) => reject(new Error(`the pipe ended with code ${code} after ` +
        `${received} bytes${code === 8 ? ': onData fell 16 MiB behind the reads' : ''}`));
      hostinput.secureDesktopPipeOpen(false, onData, onClose);
    });
    return { root, ...result };
  } finally {
    clearInterval(alive);
    hostinput.secureDesktopPipeClose();
  }
}

async function throughNet(root, run) {
  const socketPath = path.join(root, `reference-${run.total}.sock`);
  const marks = mkdtempSync(path.join(root, 'socket-marks-'));
  const result = await new Promise((resolve) => {
    const server = createServer((socket) => {
      socket.on('data', receiver(marks, run, (r) => {
        socket.destroy();
        server.close();
        resolve(r);
      }));
    });
    server.listen(socketPath, () => startAs(t, { image: AGENT_IMAGE }, PIPE_SERVER, [`uds:${socketPath}`, ...steps(marks, run)]));
  });
  return result;
}

try {
  const warm = await throughHostinput(WARM_UP);
  await throughNet(warm.root, WARM_UP);
  const pipe = await throughHostinput(MEASURED);
  const net = await throughNet(pipe.root, MEASURED);
  const mb = (rate) => (rate / 1048576).toFixed(0);
  console.log(`pipe to onData: ${mb(pipe.rate)} MiB/s; net socket: ${mb(net.rate)} MiB/s; ` +
    `ratio ${(pipe.rate / net.rate).toFixed(2)} (goal >= 0.8)`);
  console.log(`latency p99: pipe ${p99(pipe.latencies).toFixed(0)} us (goal < 2000), ` +
    `net socket ${p99(net.latencies).toFixed(0)} us; ${pipe.latencies.length} and ` +
    `${net.latencies.length} pieces`);
} finally {
  for (const f of cleanups.reverse()) f();
}
