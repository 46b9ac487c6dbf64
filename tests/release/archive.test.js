// The release command as a user runs it: scripts/release.sh writes the archive and its checksum
// to dist/; the listing, the checksum, the stripped executable and LEIA-ME.txt are checked, and
// the executable's Authenticode signature when a certificate is given, with a throw-away one.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { checkFileDetails, parseVersionInfo, projectVersion, rawResource, run, sourceDir } from './lib/resources.js';
import {
  makeSigningCertificate,
  recordingOsslsigncode,
  runWithLoop,
  startTimeStampServer,
} from './lib/signing.js';

const maxExeBytes = 2 * 1024 * 1024;
const signingVariables = ['KESTROVA_SIGN_PFX', 'KESTROVA_SIGN_PASSWORD', 'KESTROVA_SIGN_TIMESTAMP_URL'];
// The osslsigncode options that both Debian 12's 2.5 and the backports' 2.9 have.
const sharedSignOptions = ['-h', '-in', '-n', '-out', '-pkcs12', '-readpass', '-ts'];

let archive;
let checksumFile;

before(() => {
  const name = `kestrova-helper-${projectVersion()}-windows-x64.zip`;
  archive = join(sourceDir(), 'dist', name);
  checksumFile = `${archive}.sha256`;
});

/**
 * Runs scripts/release.sh with the given signing variables and no others from this environment,
 * with pathFirst (if any) ahead on PATH: { status, output }.
 */
async function release(signing = {}, pathFirst = undefined) {
  // An archive left by an earlier run must not stand in for this one's.
  rmSync(archive, { force: true });
  rmSync(checksumFile, { force: true });
  const env = { ...process.env };
  for (const name of signingVariables) delete env[name];
  Object.assign(env, signing);
  if (pathFirst) env.PATH = `${pathFirst}:${env.PATH}`;
  return runWithLoop(join(sourceDir(), 'scripts', 'release.sh'), [], { env, timeoutMs: 840000 });
}

const releaseLog = () => readFileSync(join(sourceDir(), 'build', 'release-log.txt'), 'utf8');

/** The certificate table's entry in the PE data directories: where a signature is kept. */
function certificateTable(exe) {
  const pe = exe.readUInt32LE(0x3c);
  assert.equal(exe.readUInt16LE(pe + 24), 0x20b, 'a PE32+ optional header');
  // IMAGE_DIRECTORY_ENTRY_SECURITY, the fifth of the data directories after 112 bytes.
  const entry = pe + 24 + 112 + 4 * 8;
  return { offset: exe.readUInt32LE(entry), size: exe.readUInt32LE(entry + 4) };
}

function osslsigncodeVerify(exe, ...options) {
  const result = spawnSync('osslsigncode', ['verify', '-in', exe, ...options], { timeout: 60000 });
  if (result.error?.code === 'ENOENT') throw new Error('"osslsigncode" is not installed; scripts/setup.sh installs it');
  return { status: result.status, output: `${result.stdout}${result.stderr}` };
}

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
  let result;
  before(async () => {
    result = await release();
    assert.equal(result.status, 0, result.output);
  });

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

  test('is unsigned without a certificate, and says so in one line', () => {
    assert.match(result.output, /^release: unsigned: KESTROVA_SIGN_PFX not set$/m);
    assert.equal(result.output.match(/unsigned/g).length, 1, result.output);
    assert.deepEqual(certificateTable(member('kestrova-helper.exe')), { offset: 0, size: 0 }, 'no signature');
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
      ['SE VOCÊ ABRI-LO DE NOVO', [/não abre uma segunda\s+cópia/, /abre a página dele outra vez/]],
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

describe('a signed release archive', () => {
  let dir;
  let certificate;
  let timeStamps;
  let osslsigncode;
  let result;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'kestrova-signing-'));
    certificate = makeSigningCertificate(dir);
    timeStamps = await startTimeStampServer(dir);
    osslsigncode = recordingOsslsigncode(dir);
    result = await release(
      {
        KESTROVA_SIGN_PFX: certificate.pfx,
        KESTROVA_SIGN_PASSWORD: certificate.password,
        KESTROVA_SIGN_TIMESTAMP_URL: timeStamps.url,
      },
      osslsigncode.path,
    );
    assert.equal(result.status, 0, result.output);
  });
  after(async () => {
    await timeStamps?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const archivedExe = () => {
    const exe = join(dir, 'kestrova-helper.exe');
    writeFileSync(exe, member('kestrova-helper.exe'));
    return exe;
  };

  test('carries the executable signed with the given certificate and time-stamped', () => {
    const exe = archivedExe();
    assert.ok(certificateTable(readFileSync(exe)).size > 0, 'a signature');
    const verified = osslsigncodeVerify(exe, '-CAfile', certificate.certificate, '-TSA-CAfile', timeStamps.certificate);
    assert.equal(verified.status, 0, verified.output);
    assert.match(verified.output, /^Signature verification: ok$/m);
    assert.match(verified.output, /^Timestamp Server Signature verification: ok$/m);
    assert.equal(timeStamps.requests, 1, 'one time-stamp asked for');
    // Trusted only through the test's certificate: no other signer stands behind it.
    assert.notEqual(osslsigncodeVerify(exe).status, 0, 'not trusted by the system roots');
  });

  test("has the signed file's checksum beside it, and the file details", () => {
    const digest = createHash('sha256').update(readFileSync(archive)).digest('hex');
    assert.equal(readFileSync(checksumFile, 'utf8'), `${digest}  ${basename(archive)}\n`);
    run('sha256sum', ['--check', '--strict', basename(checksumFile)], { cwd: join(sourceDir(), 'dist') });
    checkFileDetails(archivedExe(), projectVersion());
  });

  test('says it signed, and shows the password nowhere, not even on a command line', () => {
    assert.match(result.output, new RegExp(`^release: signed kestrova-helper\\.exe, time-stamped by ${timeStamps.url}$`, 'm'));
    assert.doesNotMatch(result.output, /unsigned/);
    assert.equal(result.output.includes(certificate.password), false, 'not in the output');
    assert.equal(releaseLog().includes(certificate.password), false, 'not in the build log');
    const args = readFileSync(osslsigncode.argsFile, 'utf8');
    assert.equal(args.includes(certificate.password), false, "not in osslsigncode's arguments");
    const options = args.split('\n').filter((a) => a.startsWith('-'));
    assert.ok(options.includes('-readpass'), args);
    for (const option of options) assert.ok(sharedSignOptions.includes(option), `${option} is in both versions`);
  });
});

describe('a signed release archive without a time-stamp server', () => {
  let dir;
  let certificate;
  let osslsigncode;
  let result;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'kestrova-signing-'));
    certificate = makeSigningCertificate(dir);
    osslsigncode = recordingOsslsigncode(dir);
    result = await release(
      { KESTROVA_SIGN_PFX: certificate.pfx, KESTROVA_SIGN_PASSWORD: certificate.password },
      osslsigncode.path,
    );
    assert.equal(result.status, 0, result.output);
  });
  after(() => {
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('is signed without a time-stamp, and says so', () => {
    assert.match(
      result.output,
      /^release: signed kestrova-helper\.exe, not time-stamped: KESTROVA_SIGN_TIMESTAMP_URL not set$/m,
    );
    assert.equal(readFileSync(osslsigncode.argsFile, 'utf8').split('\n').includes('-ts'), false);
    const exe = join(dir, 'kestrova-helper.exe');
    writeFileSync(exe, member('kestrova-helper.exe'));
    const verified = osslsigncodeVerify(exe, '-CAfile', certificate.certificate);
    assert.equal(verified.status, 0, verified.output);
    assert.match(verified.output, /^Signature verification: ok$/m);
    assert.doesNotMatch(verified.output, /Timestamp Server Signature/);
  });
});

describe('a release with a wrong certificate password', () => {
  let dir;
  let wrong;
  let result;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'kestrova-signing-'));
    const certificate = makeSigningCertificate(dir);
    wrong = `${certificate.password}x`;
    result = await release({ KESTROVA_SIGN_PFX: certificate.pfx, KESTROVA_SIGN_PASSWORD: wrong });
  });
  after(() => {
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('fails and writes no archive, rather than an unsigned one', () => {
    assert.notEqual(result.status, 0, result.output);
    assert.match(result.output, /^release: failed/m);
    assert.equal(existsSync(archive), false, 'no archive');
    assert.equal(existsSync(checksumFile), false, 'no checksum');
    assert.equal(result.output.includes(wrong), false, 'the password is not in the output');
    assert.equal(releaseLog().includes(wrong), false, 'nor in the build log');
  });
});
