// The release command as a user runs it: scripts/release.sh writes the archive and its checksum
// to dist/; the listing, the checksum, the stripped executable and LEIA-ME.txt are checked.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { before, describe, test } from 'node:test';

import { checkFileDetails, projectVersion, run, sourceDir } from './lib/resources.js';

const maxExeBytes = 2 * 1024 * 1024;

let archive;
let checksumFile;

before(() => {
  const name = `kestrova-helper-${projectVersion()}-windows-x64.zip`;
  archive = join(sourceDir(), 'dist', name);
  checksumFile = `${archive}.sha256`;
  // An archive left by an earlier run must not stand in for this one's.
  rmSync(archive, { force: true });
  rmSync(checksumFile, { force: true });
  run(join(sourceDir(), 'scripts', 'release.sh'), [], { timeoutMs: 840000 });
});

const member = (name) => run('unzip', ['-p', archive, name]);

describe('the release archive', () => {
  test('holds exactly the executable and LEIA-ME.txt, with intact contents', () => {
    assert.ok(existsSync(archive), `${archive} was written`);
    const names = run('unzip', ['-Z1', archive]).toString('utf8').split('\n').filter(Boolean);
    assert.deepEqual(names.sort(), ['LEIA-ME.txt', 'kestrova-helper.exe']);
    // Every member's CRC against its stored value.
    run('unzip', ['-tq', archive]);
  });

  test('has a .sha256 beside it that sha256sum accepts', () => {
    const digest = createHash('sha256').update(readFileSync(archive)).digest('hex');
    assert.equal(readFileSync(checksumFile, 'utf8'), `${digest}  ${basename(archive)}\n`);
    run('sha256sum', ['--check', '--strict', basename(checksumFile)], { cwd: join(sourceDir(), 'dist') });
  });

  test('carries a stripped 64-bit GUI executable under 2 MiB with its file details', () => {
    const exe = member('kestrova-helper.exe');
    assert.ok(exe.length < maxExeBytes, `the executable is ${exe.length} bytes`);
    const pe = exe.readUInt32LE(0x3c);
    assert.equal(exe.toString('latin1', pe, pe + 4), 'PE\0\0');
    assert.equal(exe.readUInt16LE(pe + 4), 0x8664, 'x86-64');
    assert.deepEqual(
      { symbolTable: exe.readUInt32LE(pe + 12), symbols: exe.readUInt32LE(pe + 16) },
      { symbolTable: 0, symbols: 0 },
      'no symbol table: stripped',
    );
    assert.equal(exe.readUInt16LE(pe + 24 + 68), 2, 'IMAGE_SUBSYSTEM_WINDOWS_GUI: no console');

    const dir = mkdtempSync(join(tmpdir(), 'kestrova-release-'));
    try {
      const copy = join(dir, 'kestrova-helper.exe');
      writeFileSync(copy, exe);
      checkFileDetails(copy, projectVersion());
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('carries LEIA-ME.txt in Portuguese, UTF-8 with Windows line ends', () => {
    const bytes = member('LEIA-ME.txt');
    const text = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
    assert.notEqual(text.charCodeAt(0), 0xfeff, 'no byte order mark');
    assert.equal(text.replaceAll('\r\n', '').includes('\n'), false, 'every line ends in CR LF');
    assert.equal(text.replaceAll('\r\n', '').includes('\r'), false, 'no lone CR');
    assert.ok(text.endsWith('\r\n'), 'the last line is ended too');
    assert.match(text, new RegExp(`versão ${projectVersion().replaceAll('.', '\\.')}\\r\\n`));
    for (const heading of ['O QUE É', 'COMO INICIAR', 'COMO FECHAR', 'SOMENTE ESTE COMPUTADOR']) {
      assert.ok(text.includes(`\r\n${heading}\r\n`), `the section "${heading}"`);
    }
    assert.match(text, /127\.0\.0\.1/);
    assert.match(text, /kestrova-helper\.exe/);
    // What it quotes is what the user sees: the landing page's texts, and the file description
    // that Task Manager shows.
    const page = readFileSync(join(sourceDir(), 'src', 'app', 'page.html'), 'utf8');
    const quoted = [...text.replace(/\r\n\s*/g, ' ').matchAll(/"([^"]+)"/g)].map((m) => m[1]);
    assert.deepEqual(
      [...new Set(quoted)].sort(),
      [
        'Abrir o Kestrova',
        'Ajudante de controle ativo neste computador',
        'Fechar o aplicativo Kestrova',
        'Kestrova control helper',
        'Permitir controle',
      ],
    );
    for (const q of quoted.filter((q) => q !== 'Kestrova control helper')) {
      assert.match(page, new RegExp(`>(● )?${q}[.<]`), `the landing page shows "${q}"`);
    }
  });
});
