// The landing page of the native helper in headless Chromium. The Windows executable serves the
// same document; windows-process.test.js runs the same suite on it under Wine.
import { after } from 'node:test';

import { config } from './lib/config.js';
import { startHelper } from './lib/helper.js';
import { landingPageSuite } from './lib/landing.js';
import { cleanUp, startProcess } from './lib/processes.js';

landingPageSuite('the native helper', 'linux', async () => {
  const helperPath = config.linuxHelper();
  const helper = await startHelper((env) =>
    startProcess(helperPath, [], { env: { ...process.env, ...env }, name: 'kestrova-helper' }),
  );
  return { pageUrl: helper.pageUrl, process: helper.process };
});

after(cleanUp);
