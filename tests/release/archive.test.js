// The release command as a user runs it: scripts/release.sh writes the archive and its checksum
// to dist/; the listing, the checksum, the stripped executable and LEIA-ME.txt are checked.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { before, describe, test } from 'node:test';

import { checkFileDetails, parseVersionInfo, projectVersion, rawResource, run, sourceDir } from './lib/resources.js';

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

const leiaMe = () => new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(member('LEIA-ME.txt'));

/** The version resource of the archived executable. */
function archivedVersionInfo() {
  const dir = mkdtempSync(join(tmpdir(), 'kestrova-release-'));
  try {
    const copy = join(dir, 'kestrova-helper.exe');
    writeFileSync(copy, member('kestrova-helper.exe'));
    return parseVersionInfo(rawResource(copy, 16, 1));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The sections of LEIA-ME.txt, in order.
const headings = [
  'O QUE É',
  'COMO INICIAR',
  'AVISO DO WINDOWS NA PRIMEIRA VEZ',
  'PERMISSÃO DO NAVEGADOR',
  'COMO SABER SE ELE ESTÁ ABERTO',
  'SE VOCÊ ABRI-LO DE NOVO',
  'COMO FECHAR',
  'AO LIGAR O COMPUTADOR',
  'COMO REMOVER',
  'JANELAS QUE ELE NÃO CONTROLA',
  'SOMENTE ESTE COMPUTADOR',
  'COMO CONFERIR O ARQUIVO BAIXADO',
];

/** { heading: [lines] }: a heading is a line in capitals after an empty line. */
function sections(text) {
  const lines = text.split('\r\n');
  const found = {};
  let current;
  lines.forEach((line, i) => {
    if (i > 0 && lines[i - 1] === '' && line !== '' && line === line.toLocaleUpperCase('pt-BR')) {
      current = found[line] = [];
    } else if (current && line !== '') {
      current.push(line);
    }
  });
  return found;
}

const escaped = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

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
    const text = leiaMe();
    assert.notEqual(text.charCodeAt(0), 0xfeff, 'no byte order mark');
    assert.equal(text.replaceAll('\r\n', '').includes('\n'), false, 'every line ends in CR LF');
    assert.equal(text.replaceAll('\r\n', '').includes('\r'), false, 'no lone CR');
    assert.ok(text.endsWith('\r\n'), 'the last line is ended too');
    assert.match(text, new RegExp(`versão ${projectVersion().replaceAll('.', '\\.')}\\r\\n`));
    assert.deepEqual(Object.keys(sections(text)), headings);
    assert.match(text, /127\.0\.0\.1/);
    assert.match(text, /kestrova-helper\.exe/);
    // A user reads it in two minutes.
    const words = text.split(/\s+/).filter(Boolean).length;
    assert.ok(words <= 500, `${words} words`);
  });

  test("quotes only what the user sees: the landing page, the file details, Windows' and the browser's buttons", () => {
    const text = leiaMe();
    const page = readFileSync(join(sourceDir(), 'src', 'app', 'page.html'), 'utf8');
    const quoted = new Set([...text.replace(/\r\n\s*/g, ' ').matchAll(/"([^"]+)"/g)].map((m) => m[1]));
    const pageTexts = [
      'Abrir o Kestrova',
      'Ajudante de controle ativo neste computador',
      'Fechar o aplicativo Kestrova',
      'Permitir controle',
    ];
    for (const q of pageTexts) {
      assert.match(page, new RegExp(`>(● )?${q}[.<]`), `the landing page shows "${q}"`);
    }
    // Task Manager's name for the process is the file description, in Windows' language.
    const descriptions = archivedVersionInfo().strings.map((table) => table.values.FileDescription);
    // SmartScreen's link and button and the browser's button as Brazilian Windows and Chrome
    // label them.
    const systemTexts = ['Mais informações', 'Executar assim mesmo', 'Permitir'];
    assert.deepEqual([...quoted].sort(), [...new Set([...pageTexts, ...descriptions, ...systemTexts])].sort());
  });

  test('tells what a new user needs to know, each in two or three lines', () => {
    const text = leiaMe();
    const found = sections(text);
    const said = (heading) => found[heading]?.join(' ') ?? '';
    const cases = [
      [
        'AVISO DO WINDOWS NA PRIMEIRA VEZ',
        [/download novo/, /"Mais informações"/, /"Executar assim mesmo"/, /assinada também/, /reputação/],
      ],
      ['PERMISSÃO DO NAVEGADOR', [/Chrome/, /Edge/, /rede local/, /127\.0\.0\.1/, /"Permitir"/]],
      [
        'COMO SABER SE ELE ESTÁ ABERTO',
        [
          /Fechar a aba não fecha o programa/,
          /Gerenciador de Tarefas/,
          ...archivedVersionInfo().strings.map((t) => new RegExp(`"${t.values.FileDescription}"`)),
          /aba Detalhes, como kestrova-helper\.exe/,
        ],
      ],
      ['SE VOCÊ ABRI-LO DE NOVO', [/mais uma página/, /segunda\s+cópia/, /não controla nada/]],
      ['AO LIGAR O COMPUTADOR', [/não inicia junto com o Windows/]],
      ['COMO REMOVER', [/apague o kestrova-helper\.exe/]],
      [
        'JANELAS QUE ELE NÃO CONTROLA',
        [/como administrador/, /Controle de Conta de Usuário/, /tela de bloqueio/, /descarta/],
      ],
      [
        'COMO CONFERIR O ARQUIVO BAIXADO',
        [
          /\.sha256/,
          new RegExp(`PowerShell: Get-FileHash ${escaped(basename(archive))}`),
          new RegExp(`certutil -hashfile ${escaped(basename(archive))} SHA256`),
        ],
      ],
    ];
    for (const [heading, patterns] of cases) {
      assert.ok(found[heading], `the section "${heading}"`);
      for (const pattern of patterns) assert.match(said(heading), pattern, heading);
      // Commands stand on indented lines of their own; the words around them are short.
      const prose = found[heading].filter((line) => !line.startsWith('  '));
      assert.ok(prose.length >= 2 && prose.length <= 3, `"${heading}" in ${prose.length} lines`);
    }
  });
});
