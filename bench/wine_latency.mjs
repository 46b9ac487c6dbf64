#!/usr/bin/env node
// Latency of the Windows helper under Wine: from sending POST /input to the probe window's
// message, beside the same input made directly by a small program in the same Wine session, in
// the same run. A move (SetCursorPos, as winMove does) to WM_MOUSEMOVE, a click (SendInput,
// with the helper's 30 ms press) to WM_LBUTTONUP, and the key "a" to WM_KEYDOWN. The key also
// goes to a second helper built without its checks (the foreground's reach, the input desktop
// and the keyboard layout's questions), in alternating runs, to show what the checks cost.
// Prints p50 and p99 of each and the ratios. Figures only: this is a benchmark, not a test.
// Talks only to 127.0.0.1.
//
// Usage: node bench/wine_latency.mjs [events per run, default 1000] [all | key, default all]
// Needs the windows preset built (helper, probe and bench/wine driver), the helper built without
// its checks in build/windows-nochecks (see bench/README.md), Xvfb, xdotool and Wine.
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { startDisplay } from '../tests/e2e/lib/display.js';
import { startHelper } from '../tests/e2e/lib/helper.js';
import { Probe } from '../tests/e2e/lib/probe.js';
import { cleanUp, waitExit } from '../tests/e2e/lib/processes.js';
import { createPrefix, windowsPath } from '../tests/e2e/lib/wine.js';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const build = join(root, 'build', 'windows');
const exe = {
  helper: join(build, 'src', 'app', 'kestrova-helper.exe'),
  probe: join(build, 'tests', 'e2e', 'probe', 'kestrova-probe.exe'),
  driver: join(build, 'bench', 'wine', 'kestrova-latency.exe'),
  helperNoChecks: join(root, 'build', 'windows-nochecks', 'src', 'app', 'kestrova-helper.exe'),
};
const origin = process.env.KESTROVA_WEB_ORIGIN ?? 'https://app.kestrova.com';
const count = Number.parseInt(process.argv[2] ?? '1000', 10);
const only = process.argv[3] ?? 'all';
// Runs of the key on each helper, alternating, so that a drift of the machine's speed during
// the run weighs on both alike.
const keyRounds = 3;

// Where the driver puts event i (see latency_driver.cpp).
const place = {
  move: (i) => [100 + (i % 900), 300 + 40 * (i % 2)],
  click: (i) => [200 + (i % 900), 250 + 60 * (i % 2)],
};

function percentile(sorted, p) {
  return sorted[Math.max(0, Math.ceil(p * sorted.length) - 1)];
}

// Latency of each event: from the driver's reading before it to the first matching message at
// its place after that reading.
function latencies(starts, events, kind) {
  const wanted = {
    move: (e) => e.ev === 'move' || e.ev === 'drag',
    click: (e) => e.ev === 'button' && e.button === 'left' && e.action === 'up',
    key: (e) => e.ev === 'keydown' && e.vk === 0x41,
  }[kind];
  const seen = events.filter(wanted);
  const out = [];
  let from = 0;
  for (const [i, start] of starts) {
    const [x, y] = kind === 'key' ? [] : place[kind](i);
    // A button record's absolute position may land one pixel off the one asked for.
    const near = (e) => kind === 'key' || (Math.abs(e.x - x) <= 1 && Math.abs(e.y - y) <= 1);
    const k = seen.findIndex((e, j) => j >= from && near(e) && e.us >= start);
    if (k < 0) throw new Error(`${kind} ${i}: no message at (${x}, ${y})`);
    out.push((seen[k].us - start) / 1000);
    from = k + 1;
  }
  return out.sort((a, b) => a - b);
}

async function run(prefix, probe, outDir, mode, helperPort) {
  const file = join(outDir, `latency-${mode}-${helperPort ?? 'direct'}.txt`);
  const mark = probe.mark();
  const args = [mode, String(count), windowsPath(file)];
  if (mode.startsWith('http-')) args.push(String(helperPort), origin);
  const driver = prefix.start(exe.driver, args, { name: `driver ${mode}` });
  const exit = await waitExit(driver, 600000);
  if (!exit || exit.code !== 0) throw new Error(`driver ${mode} ended ${JSON.stringify(exit)}\n${driver.output()}`);
  // The last messages may still be on their way.
  await new Promise((r) => setTimeout(r, 500));
  const starts = readFileSync(file, 'utf8')
    .trim()
    .split('\n')
    .map((l) => l.split(' ').map(Number));
  const kind = ['move', 'click', 'key'].find((k) => mode.endsWith(k));
  return latencies(starts, probe.since(mark), kind);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)];

async function main() {
  for (const [name, path] of Object.entries(exe)) {
    if (!existsSync(path)) {
      throw new Error(`${name} not found at ${path}; see bench/README.md for the two builds`);
    }
  }
  const outDir = join(root, 'build', 'bench-wine');
  mkdirSync(outDir, { recursive: true });
  const display = await startDisplay();
  const prefix = createPrefix(outDir, { display: display.display });
  const probe = await Probe.start(prefix, exe.probe, outDir);
  await probe.command('moves');
  const launch = (path, name) => startHelper((env) => prefix.start(path, [], { env, name }));
  // Two helpers at once, each on a port of its own.
  const helper = await launch(exe.helper, 'kestrova-helper.exe');
  const noChecks = await launch(exe.helperNoChecks, 'kestrova-helper.exe without checks');

  const fmt = (v) => v.toFixed(3).padStart(9);
  const results = {};
  const pointerModes = only === 'key' ? [] : ['direct-move', 'http-move', 'direct-click', 'http-click'];
  for (const mode of [...pointerModes, 'direct-key', 'http-key']) {
    const port = mode.startsWith('http-') ? helper.helperPort : undefined;
    results[mode] = await run(prefix, probe, outDir, mode, port);
  }
  // The key through both helpers, run after run.
  const rounds = { checks: [], noChecks: [] };
  for (let r = 0; r < keyRounds; r++) {
    rounds.checks.push(await run(prefix, probe, outDir, 'http-key', helper.helperPort));
    rounds.noChecks.push(await run(prefix, probe, outDir, 'http-key', noChecks.helperPort));
  }

  console.log(`events per run: ${count}; latency in ms from the input's start to the probe's message`);
  console.log('path            p50       p99');
  for (const [mode, l] of Object.entries(results)) {
    console.log(`${mode.padEnd(12)} ${fmt(percentile(l, 0.5))} ${fmt(percentile(l, 0.99))}`);
  }
  for (const kind of ['move', 'click', 'key']) {
    const d = results[`direct-${kind}`];
    const h = results[`http-${kind}`];
    if (!d || !h) continue;
    console.log(
      `${kind}: POST /input / direct = ${(percentile(h, 0.5) / percentile(d, 0.5)).toFixed(2)}x at p50, ` +
        `${(percentile(h, 0.99) / percentile(d, 0.99)).toFixed(2)}x at p99`,
    );
  }
  if (results['direct-click']) {
    // A click holds the button 30 ms on both paths; what lies beyond that pause:
    const beyond = (l, p) => percentile(l, p) - 30;
    console.log(
      `click beyond the 30 ms press: direct p50 ${beyond(results['direct-click'], 0.5).toFixed(3)} ms, ` +
        `POST /input p50 ${beyond(results['http-click'], 0.5).toFixed(3)} ms`,
    );
  }
  console.log(`key "a" over POST /input, ${keyRounds} alternating runs of each helper (p50 of each run):`);
  const p50s = (runs) => runs.map((l) => percentile(l, 0.5));
  console.log(`  with the checks     ${p50s(rounds.checks).map(fmt).join(' ')}`);
  console.log(`  without the checks  ${p50s(rounds.noChecks).map(fmt).join(' ')}`);
  const cost = median(p50s(rounds.checks)) - median(p50s(rounds.noChecks));
  const all = (runs) => runs.flat().sort((a, b) => a - b);
  const pooled = percentile(all(rounds.checks), 0.5) - percentile(all(rounds.noChecks), 0.5);
  console.log(
    `  the checks add ${cost.toFixed(3)} ms to the median run's p50 (${pooled.toFixed(3)} ms to the p50 of ` +
      `all runs together); the goal is at most 0.200 ms`,
  );
}

try {
  await main();
} finally {
  await cleanUp();
}
