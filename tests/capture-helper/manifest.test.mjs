// The application manifest a Windows build of OrvendeliaCapture embeds: it runs with the rights
// of the user who starts it, without UI access.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const manifest = readFileSync(new URL('../../electron/native/capture-helper/OrvendeliaCapture.manifest', import.meta.url), 'utf8');

test('the manifest asks for asInvoker without UI access, once', () => {
  assert.match(manifest, /^<\?xml version="1\.0" encoding="UTF-8" standalone="yes"\?>/);
  assert.match(manifest, /<assembly xmlns="urn:schemas-microsoft-com:asm\.v1" manifestVersion="1\.0">/);
  assert.match(manifest, /<trustInfo xmlns="urn:schemas-microsoft-com:asm\.v3">\s*<security>\s*<requestedPrivileges>\s*<requestedExecutionLevel [^>]*\/>\s*<\/requestedPrivileges>\s*<\/security>\s*<\/trustInfo>/);
  const levels = [...manifest.matchAll(/<requestedExecutionLevel\s+([^>]*?)\/>/g)];
  assert.equal(levels.length, 1);
  const attributes = Object.fromEntries([...levels[0][1].matchAll(/(\w+)="([^"]*)"/g)].map((m) => [m[1], m[2]]));
  assert.deepEqual(attributes, { level: 'asInvoker', uiAccess: 'false' });
});
