#!/usr/bin/env node
// Latency of the Windows helper under Wine: from sending POST /input to the probe window's
// message, beside the same input made directly by a small program in the same Wine session, in
// the same run. A move (SetCursorPos, as winMove does) to WM_MOUSEMOVE, and a click (SendInput,
// with the helper's 30 ms press) to WM_LBUTTONUP. Prints p50 and p99 of each and the ratios.
// Figures only: this is a benchmark, not a test. Talks only to 127.0.0.1.
//
// Usage: node bench/wine_latency.mjs [events per run, default 1000]
// Needs the windows preset built (helper, probe and bench/wine driver), Xvfb, xdotool and Wine.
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
};
const origin = process.env.KESTROVA_WEB_ORIGIN ?? 'https://app.kestrova.com';
const count = Number.parseInt(process.argv[2] ?? '1000', 10);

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
  const wanted =
    kind === 'move'
      ? (e) => e.ev === 'move' || e.ev === 'drag'
      : (e) => e.ev === 'button' && e.button === 'left' && e.action === 'up';
  const seen = events.filter(wanted);
  const out = [];
  let from = 0;
  for (const [i, start] of starts) {
    const [x, y] = place[kind](i);
    // A button record's absolute position may land one pixel off the one asked for.
    const near = (e) => Math.abs(e.x - x) <= 1 && Math.abs(e.y - y) <= 1;
    const k = seen.findIndex((e, j) => j >= from && near(e) && e.us >= start);
    if (k < 0) throw new Error(`${kind} ${i}: no message at (${x}, ${y})`);
    out.push((seen[k].us - start) / 1000);
    from = k + 1;
  }
  return out.sort((a, b) => a - b);
}

async function run(prefix, probe, outDir, mode, helperPort) {
  const file = join(outDir, `latency-${mode}.txt`);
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
  return latencies(starts, probe.since(mark), mode.endsWith('move') ? 'move' : 'click');
}

async function main() {
  for (const [name, path] of Object.entries(exe)) {
    if (!existsSync(path)) throw new Error(`${name} not found at ${path}; build the windows preset`);
  }
  const outDir = join(root, 'build', 'bench-wine');
  mkdirSync(outDir, { recursive: true });
  const display = await startDisplay();
  const prefix = createPrefix(outDir, { display: display.display });
  const probe = await Probe.start(prefix, exe.probe, outDir);
  await probe.command('moves');
  const helper = await startHelper((env) => prefix.start(exe.helper, [], { env, name: 'kestrova-helper.exe' }));

  const results = {};
  for (const mode of ['direct-move', 'http-move', 'direct-click', 'http-click']) {
    results[mode] = await run(prefix, probe, outDir, mode, helper.helperPort);
  }
  const fmt = (v) => v.toFixed(3).padStart(9);
  console.log(`events per run: ${count}; latency in ms from the input's start to the probe's message`);
  console.log('path            p50       p99');
  for (const [mode, l] of Object.entries(results)) {
    console.log(`${mode.padEnd(12)} ${fmt(percentile(l, 0.5))} ${fmt(percentile(l, 0.99))}`);
  }
  for (const kind of ['move', 'click']) {
    const d = results[`direct-${kind}`];
    const h = results[`http-${kind}`];
    console.log(
      `${kind}: POST /input / direct = ${(percentile(h, 0.5) / percentile(d, 0.5)).toFixed(2)}x at p50, ` +
        `${(percentile(h, 0.99) / percentile(d, 0.99)).toFixed(2)}x at p99`,
    );
  }
  // A click holds the button 30 ms on both paths; what lies beyond that pause:
  const beyond = (l, p) => percentile(l, p) - 30;
  console.log(
    `click beyond the 30 ms press: direct p50 ${beyond(results['direct-click'], 0.5).toFixed(3)} ms, ` +
      `POST /input p50 ${beyond(results['http-click'], 0.5).toFixed(3)} ms`,
  );
}

try {
  await main();
} finally {
  await cleanUp();
}
