// A machine with the application and the secure-desktop programs installed under protected
// ACLs, this process as the console user's application, and the programs that serve the
// secure-desktop pipe (the real agent, or a scripted server) started under the identities the
// tests give them.
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { once } from 'node:events';

import { eventually, sim, useMachine } from './harness.mjs';

const BIN = process.env.ORV_BIN_DIR;
export const AGENT = path.join(BIN, 'OrvendeliaSecureAgent');
export const PIPE_SERVER = path.join(BIN, 'pipe_server');
const SIMHOST = path.join(BIN, 'simhost');

export const USER = 'S-1-5-21-1004336348-1177238915-682003330-1001';
export const SYSTEM = 'S-1-5-18';
const SIGNER = 'CN=Orvendelia Software Ltd, O=Orvendelia Software Ltd, C=GB';
// Owned by Administrators; SYSTEM and Administrators full control, Users read and execute.
const PROTECTED = 'O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)';
// The same with write rights for Users.
export const USER_WRITABLE = 'O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)';

export const SHELL_IMAGE = 'C:\\Program Files\\Orvendelia\\Orvendelia.exe';
export const AGENT_FOLDER = 'C:\\Program Files\\Orvendelia Secure Desktop';
export const AGENT_IMAGE = `${AGENT_FOLDER}\\OrvendeliaSecureAgent.exe`;
export const DEV_AGENT_IMAGE = `${AGENT_FOLDER} Dev\\OrvendeliaSecureAgent.exe`;

const INSTALLED = [
  'C:\\Program Files',
  'C:\\Program Files\\Orvendelia',
  SHELL_IMAGE,
  // The shell's code, which the agent checks as it checks the program.
  'C:\\Program Files\\Orvendelia\\resources',
  'C:\\Program Files\\Orvendelia\\resources\\app.asar',
  AGENT_FOLDER,
  `${AGENT_FOLDER}\\OrvendeliaService.exe`,
  AGENT_IMAGE,
  `${AGENT_FOLDER} Dev`,
  `${AGENT_FOLDER} Dev\\OrvendeliaService.exe`,
  DEV_AGENT_IMAGE,
  'C:\\ProgramData',
  'C:\\ProgramData\\Orvendelia Secure Desktop',
  'C:\\ProgramData\\Orvendelia Secure Desktop\\secure-desktop.log',
];

// A fresh installed machine, on the real clock, with this process as the shell.
export function secureMachine(t) {
  const fileSecurity = Object.fromEntries(INSTALLED.map((p) => [p, PROTECTED]));
  const signed = { subject: SIGNER };
  const root = useMachine(t, {
    users: [{ name: 'user', sid: USER }],
    sessions: [{ id: 1, user: 'user', console: true }],
    clock: { mode: 'real', uptimeMs: 3600000 },
    fileSecurity,
    signatures: {
      [SHELL_IMAGE]: signed,
      [`${AGENT_FOLDER}\\OrvendeliaService.exe`]: signed,
      [`${AGENT_FOLDER} Dev\\OrvendeliaService.exe`]: signed,
    },
    services: [{ name: 'OrvendeliaService' }],
  });
  for (const p of INSTALLED) {
    const host = path.join(root, 'drives', 'C', ...p.slice(3).split('\\'));
    if (path.extname(host)) {
      mkdirSync(path.dirname(host), { recursive: true });
      writeFileSync(host, host.endsWith('.log') ? '' : 'MZ');
    } else {
      mkdirSync(host, { recursive: true });
    }
  }
  sim.setProcessIdentity(process.pid, {
    imagePath: SHELL_IMAGE, userSid: USER, sessionId: 1, integrity: 'medium',
    commandLine: `"${SHELL_IMAGE}"`,
  });
  return root;
}

export function setFileSecurity(windowsPath, sddl) {
  // A string argument is read as JSON text.
  sim.setLive(`/fileSecurity/${windowsPath.replaceAll('~', '~0').replaceAll('/', '~1')}`,
    JSON.stringify(sddl));
}

// A program of the machine running as `image` under `sid` in the console session; it is killed
// when the test ends.
export function startAs(t, { image, sid = SYSTEM }, program, args = []) {
  const identity = JSON.stringify({
    imagePath: image, commandLine: `"${image}"`, userSid: sid, sessionId: 1,
    integrity: sid === SYSTEM ? 'system' : 'medium', extra: { desktop: 'winsta0\\winlogon' },
  });
  // The identity is written for the shell's pid, which the program keeps through exec. A
  // sanitizer runtime preloaded into node is handed on to the program only: the shell is not
  // built for it.
  const { LD_PRELOAD: preload = '', ...env } = process.env;
  const child = spawn('/bin/sh', ['-c',
    '"$0" identity $$ "$1" >/dev/null && shift && LD_PRELOAD="$ORV_CHILD_PRELOAD" exec "$@"',
    SIMHOST, identity, program, ...args],
  { stdio: ['ignore', 'pipe', 'inherit'], env: { ...env, ORV_CHILD_PRELOAD: preload } });
  child.exited = once(child, 'exit').then(([code, signal]) => code ?? signal);
  t.after(() => child.kill('SIGKILL'));
  return child;
}

// What the service grants the console user on the agent it starts, so that the shell can check
// who serves the pipe: reading the process's limited information and querying its token.
export function grantShellQuery(pid) {
  const rights = { process: 0x1000, token: 0x8 };  // PROCESS_QUERY_LIMITED_INFORMATION, TOKEN_QUERY
  for (const [kind, mask] of Object.entries(rights)) {
    const sddl = `O:SYG:SYD:(A;;GA;;;SY)(A;;0x${mask.toString(16)};;;${USER})`;
    sim.setLive(`/processes/${pid}/security/${kind}`, JSON.stringify(sddl));
  }
}

// The installed agent, as the service starts it.
export function startAgent(t, image = AGENT_IMAGE) {
  const agent = startAs(t, { image }, AGENT);
  grantShellQuery(agent.pid);
  return agent;
}

// The scripted server of the release pipe, once its pipe exists.
export async function startPipeServer(t, who, steps, dev = false) {
  const child = startAs(t, who, PIPE_SERVER, [dev ? 'dev' : 'release', ...steps]);
  grantShellQuery(child.pid);
  let out = '';
  for await (const data of child.stdout) {
    out += data;
    if (out.includes('listening')) break;
  }
  return child;
}

// `PipeMessage`: a big-endian payload length, the type byte, the payload.
export function frame(type, payload = []) {
  const body = Buffer.from(payload);
  const head = Buffer.alloc(5);
  head.writeUInt32BE(body.length, 0);
  head[4] = type;
  return Buffer.concat([head, body]);
}

// What one connection's callbacks received: the bytes put back together into frames, and the
// end code.
export class PipeEnd {
  constructor() {
    this.chunks = [];
    this.joined = null;
    this.closeCodes = [];
    this.onData = (chunk) => {
      this.chunks.push(chunk);
      this.joined = null;
    };
    this.onClose = (code) => {
      this.closeCodes.push(code);
    };
  }
  // Everything received so far, in order. Joined when asked, not at each chunk: joining at each
  // one copies a 16 MiB stream some two thousand megabytes over.
  get bytes() {
    this.joined ??= Buffer.concat(this.chunks);
    return this.joined;
  }
  // The end code, once it has come. An open pipe does not keep the event loop alive, so this
  // waits by polling rather than on a promise that only the callback would settle.
  async closed() {
    await eventually(() => this.closeCodes.length > 0, 'the end of the connection');
    return this.closeCodes[0];
  }
  // The JSON events received so far, in order.
  events() {
    const out = [];
    for (let at = 0; at + 5 <= this.bytes.length;) {
      const n = this.bytes.readUInt32BE(at);
      if (at + 5 + n > this.bytes.length) break;
      if (this.bytes[at + 4] === 0x80) out.push(this.bytes.subarray(at + 5, at + 5 + n).toString());
      at += 5 + n;
    }
    return out;
  }
}

export const HELLO = '{"event":"hello","version":1,"continuousDesktop":true,"defaultInput":true}';
export const DEFAULT_DESKTOP = '{"event":"desktop-state","name":"Default","secure":false}';
