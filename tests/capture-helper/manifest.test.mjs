// The application manifest the build delivers with OrvendeliaCapture (a Windows build embeds
// it): the program runs with the rights of the user who starts it, without UI access.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { binDir } from '../lib/machine.mjs';

const delivered = readFileSync(path.join(binDir, 'OrvendeliaCapture.manifest'));

// The elements of an XML document as a tree ({ name, attributes, children }), refusing what is
// not well formed: unbalanced or stray tags, text outside the root, repeated attributes.
function parseXml(text) {
  const declaration = /^<\?xml\s+([^?]*)\?>\s*/.exec(text);
  assert.ok(declaration, 'an XML declaration first');
  const root = { name: '', attributes: {}, children: [] };
  const open = [root];
  const tag = /<(\/?)([\w:.-]+)((?:\s+[\w:.-]+="[^"<]*")*)\s*(\/?)>|<!--[\s\S]*?-->/g;
  let at = declaration[0].length;
  for (let m; (m = tag.exec(text));) {
    assert.equal(text.slice(at, m.index).trim(), '', `only tags at ${at}`);
    at = tag.lastIndex;
    if (!m[2]) continue; // a comment
    const [, closing, name, attributeText, empty] = m;
    if (closing) {
      assert.equal(open.pop().name, name, `</${name}> closes what is open`);
      continue;
    }
    const attributes = {};
    for (const [, key, value] of attributeText.matchAll(/([\w:.-]+)="([^"]*)"/g)) {
      assert.ok(!(key in attributes), `${key} once`);
      attributes[key] = value;
    }
    const element = { name, attributes, children: [] };
    open.at(-1).children.push(element);
    if (!empty) open.push(element);
  }
  assert.equal(text.slice(at).trim(), '', 'nothing after the last tag');
  assert.equal(open.length, 1, 'every element closed');
  assert.equal(root.children.length, 1, 'one root element');
  return { declaration: declaration[1], root: root.children[0] };
}

test('the delivered manifest is the one in the sources, byte for byte', () => {
  const source = readFileSync(new URL('../../electron/native/capture-helper/OrvendeliaCapture.manifest', import.meta.url));
  assert.ok(delivered.equals(source));
});

test('the manifest asks for asInvoker without UI access, once', () => {
  const text = delivered.toString('utf8');
  assert.equal(Buffer.from(text, 'utf8').equals(delivered), true, 'UTF-8 text');
  const { declaration, root } = parseXml(text);
  assert.match(declaration, /^version="1\.0" encoding="UTF-8" standalone="yes"\s*$/);
  assert.equal(root.name, 'assembly');
  assert.deepEqual(root.attributes, { xmlns: 'urn:schemas-microsoft-com:asm.v1', manifestVersion: '1.0' });
  const identity = root.children.filter((c) => c.name === 'assemblyIdentity');
  assert.equal(identity.length, 1);
  assert.equal(identity[0].attributes.type, 'win32');

  // Every requested execution level in the document, wherever it stands.
  const levels = [];
  const walk = (element, trail) => {
    if (element.name === 'requestedExecutionLevel') levels.push({ element, trail });
    for (const c of element.children) walk(c, [...trail, element]);
  };
  walk(root, []);
  assert.equal(levels.length, 1, 'one requested execution level');
  const { element, trail } = levels[0];
  assert.deepEqual(trail.map((e) => e.name), ['assembly', 'trustInfo', 'security', 'requestedPrivileges']);
  assert.deepEqual(trail[1].attributes, { xmlns: 'urn:schemas-microsoft-com:asm.v3' });
  assert.deepEqual(element.attributes, { level: 'asInvoker', uiAccess: 'false' });
  assert.deepEqual(element.children, []);
});
