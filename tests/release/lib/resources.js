// Reading a Windows executable's resources back with icoutils' wrestool, and the checks of the
// file details, icon and manifest that every built kestrova-helper.exe must pass.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

export const sourceDir = () => required('KESTROVA_SOURCE_DIR');
export const projectVersion = () => required('KESTROVA_VERSION');

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`environment variable ${name} is not set; run this test through ctest`);
  return value;
}

/** Runs a tool to completion with a bound; its standard output as bytes. */
export function run(command, args, { timeoutMs = 30000, cwd } = {}) {
  const result = spawnSync(command, args, { timeout: timeoutMs, maxBuffer: 64 << 20, cwd });
  if (result.error?.code === 'ENOENT') {
    throw new Error(`"${command}" is not installed; scripts/setup.sh installs it`);
  }
  if (result.error || result.status !== 0) {
    throw new Error(
      `${command} ${args.join(' ')} failed (${result.error?.message ?? `status ${result.status}`})\n` +
        `${result.stdout}${result.stderr}`,
    );
  }
  return result.stdout;
}

/** The resources as [{ type, name, language }] in wrestool's order. */
export function listResources(exe) {
  const text = run('wrestool', ['-l', exe]).toString('utf8');
  return text
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const m = /^--type=(\S+) --name=(\S+) --language=(\S+) /.exec(line);
      assert.ok(m, `unexpected wrestool line ${JSON.stringify(line)}`);
      return { type: m[1], name: m[2], language: m[3] };
    });
}

export function rawResource(exe, type, name) {
  return run('wrestool', ['-x', '--raw', `--type=${type}`, `--name=${name}`, exe]);
}

// One node of a version resource: length, value length, type, key, value, children, each
// starting on a 4-byte boundary.
function versionNode(buf, start) {
  const length = buf.readUInt16LE(start);
  const valueLength = buf.readUInt16LE(start + 2);
  const isText = buf.readUInt16LE(start + 4) === 1;
  let at = start + 6;
  let key = '';
  for (; buf.readUInt16LE(at) !== 0; at += 2) key += String.fromCharCode(buf.readUInt16LE(at));
  at = align4(at + 2);
  // A text value's length counts UTF-16 units, its terminating NUL included.
  const valueBytes = isText ? valueLength * 2 : valueLength;
  const value = buf.subarray(at, at + valueBytes);
  at = align4(at + valueBytes);
  const children = [];
  while (at < start + length) {
    const child = versionNode(buf, at);
    children.push(child);
    at = align4(at + child.length);
  }
  return { length, key, isText, value, children };
}

const align4 = (n) => (n + 3) & ~3;

/**
 * The version resource as { fixed, strings: [{ block, values }], translation: [[language,
 * code page]] }, string tables and translations in the order the file holds them.
 */
export function parseVersionInfo(buf) {
  const root = versionNode(buf, 0);
  assert.equal(root.length, buf.length, 'the version resource is one node');
  assert.equal(root.key, 'VS_VERSION_INFO');
  const f = root.value;
  assert.equal(f.length, 52, 'a VS_FIXEDFILEINFO of 52 bytes');
  const dword = (i) => f.readUInt32LE(i * 4);
  assert.equal(dword(0), 0xfeef04bd, 'the fixed part starts with its signature');
  const quad = (ms, ls) => [ms >>> 16, ms & 0xffff, ls >>> 16, ls & 0xffff].join('.');
  const fixed = {
    fileVersion: quad(dword(2), dword(3)),
    productVersion: quad(dword(4), dword(5)),
    flags: dword(7) & dword(6),
    os: dword(8),
    type: dword(9),
  };
  const byKey = Object.fromEntries(root.children.map((c) => [c.key, c]));
  assert.deepEqual(Object.keys(byKey).sort(), ['StringFileInfo', 'VarFileInfo']);
  const strings = byKey.StringFileInfo.children.map((table) => {
    const values = {};
    for (const entry of table.children) {
      assert.ok(entry.isText, `${table.key} ${entry.key} is text`);
      const text = entry.value.toString('utf16le');
      assert.ok(text.endsWith('\0'), `${table.key} ${entry.key} ends in its terminating NUL`);
      values[entry.key] = text.slice(0, -1);
    }
    return { block: table.key, values };
  });
  assert.equal(byKey.VarFileInfo.children.length, 1, 'one entry under VarFileInfo');
  const [translation] = byKey.VarFileInfo.children;
  assert.equal(translation.key, 'Translation');
  assert.equal(translation.value.length % 4, 0, 'language and code page pairs');
  const pairs = [];
  for (let at = 0; at < translation.value.length; at += 4) {
    pairs.push([translation.value.readUInt16LE(at), translation.value.readUInt16LE(at + 2)]);
  }
  return { fixed, strings, translation: pairs };
}

/** The images of an .ico file: [{ entry (the 12 bytes a group icon repeats), data }]. */
export function icoImages(buf) {
  assert.deepEqual([buf.readUInt16LE(0), buf.readUInt16LE(2)], [0, 1], 'an icon file');
  const images = [];
  for (let i = 0; i < buf.readUInt16LE(4); ++i) {
    const e = 6 + 16 * i;
    const size = buf.readUInt32LE(e + 8);
    const offset = buf.readUInt32LE(e + 12);
    images.push({ entry: buf.subarray(e, e + 12), data: buf.subarray(offset, offset + size) });
  }
  return images;
}

/** The values an XPath expression finds in an XML document, through xmllint. */
export function xpath(xml, expression) {
  const result = spawnSync('xmllint', ['--xpath', expression, '-'], { input: xml, timeout: 30000 });
  if (result.error?.code === 'ENOENT') throw new Error('xmllint is not installed (libxml2-utils)');
  // xmllint ends with status 10 when nothing matched.
  if (result.status === 10) return '';
  assert.equal(result.status, 0, `xmllint --xpath ${expression}: ${result.stderr}`);
  // It ends what it prints with one line feed of its own.
  return result.stdout.toString('utf8').replace(/\n$/, '');
}

const element = (ns, name) => `//*[local-name()='${name}' and namespace-uri()='${ns}']`;
const asmV1 = 'urn:schemas-microsoft-com:asm.v1';
const asmV3 = 'urn:schemas-microsoft-com:asm.v3';
const settings = (year) => `http://schemas.microsoft.com/SMI/${year}/WindowsSettings`;

/**
 * Checks the file details, icon and manifest of a built kestrova-helper.exe against the
 * project version and the committed icon.
 */
export function checkFileDetails(exe, version) {
  const listed = listResources(exe);
  const iconFile = readFileSync(join(sourceDir(), 'src', 'app', 'kestrova-helper.ico'));
  const images = icoImages(iconFile);
  const types = listed.map((r) => r.type);
  assert.deepEqual(
    [...new Set(types)].sort(),
    ['14', '16', '24', '3'],
    `resource types: icons, group icon, version, manifest (${JSON.stringify(listed)})`,
  );
  assert.equal(types.filter((t) => t === '24').length, 1, 'exactly one manifest');
  assert.deepEqual(
    listed.filter((r) => r.type !== '3').map((r) => r.name),
    ['1', '1', '1'],
    'group icon, version and manifest have the id 1 (the manifest id CreateProcess reads)',
  );

  // Version: the fixed part and the strings that Explorer, Task Manager and SmartScreen show.
  const info = parseVersionInfo(rawResource(exe, 16, 1));
  assert.deepEqual(info.fixed, {
    fileVersion: `${version}.0`,
    productVersion: `${version}.0`,
    flags: 0,
    os: 0x40004, // VOS_NT_WINDOWS32
    type: 1, // VFT_APP
  });
  // Brazilian Portuguese first, for the users this program is made for: a reader that takes
  // the first translation shows them their own language; U.S. English for every other Windows.
  const common = {
    CompanyName: 'Kestrova',
    FileVersion: version,
    InternalName: 'kestrova-helper',
    LegalCopyright: '© 2026 Kestrova',
    OriginalFilename: 'kestrova-helper.exe',
    ProductName: 'Kestrova',
    ProductVersion: version,
  };
  assert.deepEqual(info.strings, [
    { block: '041604B0', values: { ...common, FileDescription: 'Ajudante de controle do Kestrova' } },
    { block: '040904B0', values: { ...common, FileDescription: 'Kestrova control helper' } },
  ]);
  assert.deepEqual(
    info.translation,
    [
      [0x0416, 1200],
      [0x0409, 1200],
    ],
    'Brazilian Portuguese and U.S. English, both UTF-16',
  );

  // Icon: the group repeats each image's directory entry, and each image is the committed one.
  const group = rawResource(exe, 14, 1);
  assert.deepEqual([group.readUInt16LE(0), group.readUInt16LE(2)], [0, 1], 'a group icon');
  assert.equal(group.readUInt16LE(4), images.length, 'as many images as the .ico file holds');
  images.forEach((image, i) => {
    const e = 6 + 14 * i;
    assert.deepEqual(group.subarray(e, e + 12), image.entry, `directory entry ${i}`);
    const id = group.readUInt16LE(e + 12);
    assert.deepEqual(rawResource(exe, 3, id), image.data, `icon image ${i} (resource ${id})`);
  });
  assert.deepEqual(
    images.map((image) => image.entry[0] || 256),
    [16, 24, 32, 48, 256],
    'the sizes Windows asks for',
  );

  // Manifest: well formed, and each setting in its own namespace.
  const manifest = rawResource(exe, 24, 1);
  assert.doesNotThrow(() => new TextDecoder('utf-8', { fatal: true }).decode(manifest), 'UTF-8');
  const cases = [
    [`string(${element(asmV1, 'assemblyIdentity')}/@version)`, `${version}.0`],
    [`string(${element(asmV1, 'assemblyIdentity')}/@processorArchitecture)`, 'amd64'],
    [`string(${element(asmV3, 'requestedExecutionLevel')}/@level)`, 'asInvoker'],
    [`string(${element(asmV3, 'requestedExecutionLevel')}/@uiAccess)`, 'false'],
    [`count(${element(asmV3, 'requestedExecutionLevel')})`, '1'],
    [
      `string(${element('urn:schemas-microsoft-com:compatibility.v1', 'supportedOS')}/@Id)`,
      '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}', // Windows 10 and 11
    ],
    [`count(${element('urn:schemas-microsoft-com:compatibility.v1', 'supportedOS')})`, '1'],
    [`string(${element(settings(2005), 'dpiAware')})`, 'true/pm'],
    [`string(${element(settings(2016), 'dpiAwareness')})`, 'PerMonitorV2, PerMonitor'],
    [`string(${element(settings(2019), 'activeCodePage')})`, 'UTF-8'],
    // Nothing uses comctl32 version 6 or paths longer than MAX_PATH.
    [`count(//*[local-name()='dependency'])`, '0'],
    [`count(//*[local-name()='longPathAware'])`, '0'],
  ];
  for (const [expression, expected] of cases) {
    assert.equal(xpath(manifest, expression), expected, expression);
  }
}
