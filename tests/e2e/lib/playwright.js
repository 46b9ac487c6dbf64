// Headless Chromium through playwright-core, with the flags this machine's closed network needs.
import { requireTool } from './processes.js';

async function loadPlaywright() {
  try {
    return await import('playwright-core');
  } catch (error) {
    throw new Error(`playwright-core is not installed (${error.message}); run "npm ci" in tests/e2e`);
  }
}

/** Launches the chromium found on PATH, headless; `env` is its environment, when given. */
export async function launchChromium({ env } = {}) {
  const { chromium } = await loadPlaywright();
  return chromium.launch({
    executablePath: requireTool('chromium'),
    headless: true,
    timeout: 60000,
    ...(env ? { env } : {}),
    args: [
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      '--disable-sync',
    ],
  });
}
