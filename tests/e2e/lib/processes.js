// Child processes of an end-to-end run: each one is remembered by its id and ended by that id,
// and every wait has a bound, so a run never leaves a process behind or hangs.
import { spawn, spawnSync } from 'node:child_process';
import { accessSync, constants } from 'node:fs';
import { delimiter, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const started = new Set();
// Every process of the run, ended or not, for the account of a failed run.
const everStarted = [];
const cleanups = [];

/** The full path of a program on PATH, or a failure that says what to install. */
export function requireTool(name, pkg = name) {
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    if (!dir) continue;
    const candidate = join(dir, name);
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not in this directory
    }
  }
  throw new Error(
    `required tool "${name}" is not on PATH; install the Debian package "${pkg}" ` +
      '(scripts/setup.sh installs it)',
  );
}

/** Polls `probe` until it returns a truthy value, for at most `timeoutMs`. */
export async function waitFor(probe, { timeoutMs, intervalMs = 25, what }) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() >= deadline) {
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    }
    await sleep(intervalMs);
  }
}

/**
 * Starts a program and keeps its output. The returned record has `pid`, `output()` (stdout and
 * stderr as received), `stderrLines()`, `stderrText()`, `stderrBytes()`, `exited` (a promise of
 * {code, signal}) and `exitInfo` once it has ended.
 */
export function startProcess(command, args, { env, cwd, name = command } = {}) {
  const child = spawn(command, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  const record = { name, child, pid: child.pid, exitInfo: null };
  let stdout = '';
  // Standard error is kept as bytes, so a test can check their encoding itself.
  const stderrChunks = [];
  const stderrBytes = () => Buffer.concat(stderrChunks);
  child.stdout.setEncoding('utf8').on('data', (d) => (stdout += d));
  child.stderr.on('data', (d) => stderrChunks.push(d));
  record.exited = new Promise((resolve) => {
    child.on('error', (error) => {
      record.exitInfo = { code: null, signal: null, error };
      started.delete(record);
      resolve(record.exitInfo);
    });
    child.on('exit', (code, signal) => {
      record.exitInfo = { code, signal };
      started.delete(record);
      resolve(record.exitInfo);
    });
  });
  record.output = () =>
    `--- ${name} stdout ---\n${stdout}--- ${name} stderr ---\n${stderrBytes().toString('utf8')}`;
  // A Windows C runtime writes text-mode streams with CR LF; lines are compared without the CR.
  record.stderrLines = () => record.stderrText().split(/\r?\n/).filter((l) => l !== '');
  record.stderrText = () => stderrBytes().toString('utf8');
  record.stderrBytes = stderrBytes;
  record.alive = () => record.exitInfo === null;
  if (child.pid !== undefined) started.add(record);
  everStarted.push(record);
  return record;
}

/** Waits at most `timeoutMs` for the process to end; the exit record, or null if still running. */
export async function waitExit(record, timeoutMs) {
  let timer;
  const timeout = new Promise((resolve) => (timer = setTimeout(() => resolve(null), timeoutMs)));
  const result = await Promise.race([record.exited, timeout]);
  clearTimeout(timer);
  return result;
}

/** Ends one process by its id: SIGTERM, then SIGKILL if it is still there after `graceMs`. */
export async function stopProcess(record, graceMs = 2000) {
  if (!record.alive()) return record.exitInfo;
  try {
    process.kill(record.pid, 'SIGTERM');
  } catch {
    // already gone
  }
  if (await waitExit(record, graceMs)) return record.exitInfo;
  try {
    process.kill(record.pid, 'SIGKILL');
  } catch {
    // already gone
  }
  return waitExit(record, graceMs);
}

/** Runs a short command to completion with a bound; fails with its output otherwise. */
export function runBounded(command, args, { env, timeoutMs = 10000, allowFailure = false } = {}) {
  const result = spawnSync(command, args, { env, timeout: timeoutMs, encoding: 'utf8' });
  if (!allowFailure && (result.error || result.status !== 0)) {
    throw new Error(
      `${command} ${args.join(' ')} failed (${result.error?.message ?? `status ${result.status}`})` +
        `\n${result.stdout ?? ''}${result.stderr ?? ''}`,
    );
  }
  return result;
}

/** Registers a synchronous clean-up step, run by `cleanUp` and also when the process exits. */
export function onCleanUp(step) {
  cleanups.push(step);
}

/** Ends every process still running, by id, then runs the clean-up steps in reverse order. */
export async function cleanUp() {
  await Promise.all([...started].map((record) => stopProcess(record)));
  while (cleanups.length > 0) {
    const step = cleanups.pop();
    try {
      step();
    } catch (error) {
      process.stderr.write(`e2e clean-up step failed: ${error.message}\n`);
    }
  }
}

// A run cut short (a time-out of the runner, Ctrl-C) still ends what it started.
function cleanUpNow() {
  for (const record of started) {
    try {
      process.kill(record.pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  started.clear();
  while (cleanups.length > 0) {
    try {
      cleanups.pop()();
    } catch {
      // best effort on the way out
    }
  }
}
// A failed run shows what each of its programs wrote (the helper's lines, Wine's messages), so
// that a failure explains itself without a second run.
function reportOutputs(code) {
  if (code === 0) return;
  const limit = 8000;
  for (const record of everStarted) {
    const text = record.output();
    const cut = text.length > limit ? `[first ${text.length - limit} characters left out]\n${text.slice(-limit)}` : text;
    process.stderr.write(`\n=== output of ${record.name} (pid ${record.pid}, ${JSON.stringify(record.exitInfo)})\n${cut}\n`);
  }
}
process.on('exit', (code) => {
  cleanUpNow();
  reportOutputs(code);
});
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    cleanUpNow();
    process.exit(128 + (signal === 'SIGINT' ? 2 : signal === 'SIGTERM' ? 15 : 1));
  });
}
