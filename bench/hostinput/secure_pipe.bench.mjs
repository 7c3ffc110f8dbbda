// Bytes from the secure-desktop pipe to the JavaScript onData callback through hostinput, against
// node's own net socket reading the same bytes, written by the same program in the same pieces,
// from a Unix-domain socket, both measured in this run. Then the delivery latency of pieces sent
// 500 microseconds apart (the writer stamps each piece with the monotonic clock node's hrtime
// reads). Goals: at least 0.8 of node's rate; p99 latency under 2 ms.
//
//   cmake --build --preset release --target bench_secure_pipe
import { createServer } from 'node:net';
import path from 'node:path';

import { hostinput, sim } from '../../electron/native/hostinput/tests/harness.mjs';
import {
  AGENT_IMAGE, PIPE_SERVER, SYSTEM, secureMachine, startAs, startPipeServer,
} from '../../electron/native/hostinput/tests/secure_machine.mjs';

const TOTAL = 64 * 1024 * 1024;
const PIECE = 65536;
const PACED = 2000;
const PACED_PIECE = 4096;
const PACE_US = 500;
const STEPS = [`stream:${TOTAL}:${PIECE}`, `pace:${PACED}:${PACED_PIECE}:${PACE_US}`];

const cleanups = [];
const t = { after: (f) => cleanups.push(f) };

// Counts what arrives: the time the stream took, then the latency of each paced piece.
function receiver(done) {
  let offset = 0;
  let first = 0n;
  let streamNs = 0n;
  const latencies = [];
  return (chunk) => {
    const now = process.hrtime.bigint();
    if (offset === 0) first = now;
    const end = offset + chunk.length;
    if (offset < TOTAL && end >= TOTAL) streamNs = now - first;
    // Each paced piece starts with its stamp; one split across two reads is skipped.
    for (let i = Math.max(0, Math.ceil((offset - TOTAL) / PACED_PIECE)); ; i++) {
      const at = TOTAL + i * PACED_PIECE;
      if (at + 8 > end) break;
      if (at >= offset) latencies.push(Number(now - chunk.readBigUInt64LE(at - offset)) / 1000);
    }
    offset = end;
    if (offset === TOTAL + PACED * PACED_PIECE) {
      done({ rate: TOTAL / (Number(streamNs) / 1e9), latencies });
    }
  };
}

function p99(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length * 0.99)];
}

async function throughHostinput() {
  const root = secureMachine(t);
  // The bench measures bytes, not the server check: the shell reads the server's token as
  // LocalSystem, which needs no grant.
  sim.setProcessIdentity(process.pid, {
    imagePath: 'C:\\Program Files\\Orvendelia\\Orvendelia.exe', userSid: SYSTEM, sessionId: 1,
    integrity: 'system', commandLine: '"C:\\Program Files\\Orvendelia\\Orvendelia.exe"',
  });
  await startPipeServer(t, { image: AGENT_IMAGE }, STEPS);
  const result = await new Promise((resolve) => {
    hostinput.secureDesktopPipeOpen(false, receiver(resolve), () => {});
  });
  hostinput.secureDesktopPipeClose();
  return { root, ...result };
}

async function throughNet(root) {
  const socketPath = path.join(root, 'reference.sock');
  const result = await new Promise((resolve) => {
    const server = createServer((socket) => {
      socket.on('data', receiver((r) => {
        socket.destroy();
        server.close();
        resolve(r);
      }));
    });
    server.listen(socketPath, () => startAs(t, { image: AGENT_IMAGE }, PIPE_SERVER, [`uds:${socketPath}`, ...STEPS]));
  });
  return result;
}

try {
  const pipe = await throughHostinput();
  const net = await throughNet(pipe.root);
  const mb = (rate) => (rate / 1048576).toFixed(0);
  console.log(`pipe to onData: ${mb(pipe.rate)} MiB/s; net socket: ${mb(net.rate)} MiB/s; ` +
    `ratio ${(pipe.rate / net.rate).toFixed(2)} (goal >= 0.8)`);
  console.log(`latency p99: pipe ${p99(pipe.latencies).toFixed(0)} us (goal < 2000), ` +
    `net socket ${p99(net.latencies).toFixed(0)} us; ${pipe.latencies.length} and ` +
    `${net.latencies.length} pieces`);
} finally {
  for (const f of cleanups.reverse()) f();
}
