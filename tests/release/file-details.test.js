// The built kestrova-helper.exe's resources read back: version strings in Brazilian Portuguese
// and U.S. English with the project version, the committed icon, the manifest's execution
// level, DPI awareness and code page.
import { test } from 'node:test';

import { checkFileDetails, projectVersion } from './lib/resources.js';

test('the built executable carries its file details, icon and manifest', () => {
  const exe = process.env.KESTROVA_HELPER_EXE;
  if (!exe) throw new Error('KESTROVA_HELPER_EXE is not set; run this test through ctest');
  checkFileDetails(exe, projectVersion());
});
