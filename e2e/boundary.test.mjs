import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeSync, openSync, ftruncateSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startQuorlin, launchBrowser, openPage } from './support.mjs';

let quorlin;
let chromium;
let scratch;

before(async () => {
  quorlin = await startQuorlin();
  chromium = await launchBrowser();
  scratch = mkdtempSync(join(tmpdir(), 'quorlin-e2e-upload-'));
});

after(async () => {
  await chromium?.close();
  await quorlin?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test('a save larger than Quorlin takes shows the refusal page, not a broken connection', async () => {
  // 120 MB that take no room on disk: more than a photo form takes in one save.
  const big = join(scratch, 'huge.jpg');
  const fd = openSync(big, 'w');
  ftruncateSync(fd, 120 * 1024 * 1024);
  closeSync(fd);

  const { page, problems } = await openPage(chromium.browser);
  await page.goto(`${quorlin.baseUrl}/collection`);
  await page.click('#open-add-bag');
  const dialog = page.locator('#add-bag');
  await dialog.waitFor({ state: 'visible' });
  await dialog.locator('[name=bag_name]').fill('Too Big');
  await dialog.locator('[name=image]').setInputFiles(big);
  const [answer] = await Promise.all([
    page.waitForResponse('**/add'),
    dialog.locator('button:has-text("Save Bag")').click(),
  ]);
  assert.equal(answer.status(), 413);
  await page.waitForLoadState('load');
  assert.equal(await page.locator('h1').textContent(), 'Upload too large');
  assert.match(await page.locator('main').textContent(), /at most 100 MB\)\. Nothing was changed\./);

  await page.goto(`${quorlin.baseUrl}/collection`);
  assert.match(await page.locator('.empty-state h2').first().textContent(), /No bags here yet/);
  // The browser reports the refusal's status on its console; nothing else may appear there.
  assert.deepEqual(problems, [
    'console error: Failed to load resource: the server responded with a status of 413 (Payload Too Large)',
  ]);
});
