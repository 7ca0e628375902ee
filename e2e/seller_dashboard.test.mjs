import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startQuorlin, launchBrowser, openPage } from './support.mjs';

let quorlin;
let chromium;

before(async () => {
  quorlin = await startQuorlin();
  chromium = await launchBrowser();
});

after(async () => {
  await chromium?.close();
  await quorlin?.stop();
});

function sql(collection, statement) {
  const file = join(quorlin.home, 'Documents', 'QuorlinPro', 'collections', `${collection}.lfi`);
  return execFileSync('sqlite3', [file, statement], { encoding: 'utf8' }).trim();
}

async function submitAndWait(page, locator) {
  await Promise.all([page.waitForNavigation(), locator.click()]);
}

async function confirmAndWait(page, locator) {
  await locator.click();
  await Promise.all([page.waitForNavigation(), page.locator('dialog.ql-confirm .ql-confirm-yes').click()]);
}

test('a newcomer makes the demo, walks the seller pages and undoes a change with a restore point', async () => {
  const { page, assertClean } = await openPage(chromium.browser);

  // A fresh data folder: the empty inventory offers the demo.
  await page.goto(quorlin.baseUrl + '/collection');
  await submitAndWait(page, page.locator('button:has-text("Create Demo Collection")'));
  assert.match(page.url(), /\/seller-tools(\?|$)/);
  assert.match(await page.locator('[data-ql-flash]').textContent(), /Created the demo collection Demo_Collection/);
  assert.equal(sql('Demo_Collection', "SELECT COUNT(*) FROM shows"), '2');
  await page.locator('[data-testid=show-list]', { hasText: 'Demo Friday Night Show' }).waitFor();
  assert.match(await page.locator('[data-testid=dashboard-figures]').textContent(), /\$612\.00/);

  // The top bar leads back here from anywhere.
  await page.goto(quorlin.baseUrl + '/collection');
  await page.locator('.bag-card').first().waitFor();
  await submitAndWait(page, page.locator('.app-header-links a:has-text("Seller")'));
  assert.match(page.url(), /\/seller-tools$/);

  for (const [tab, marker] of [
    ['Shows', '[data-testid=tracking-table]'],
    ['Analytics', '[data-testid=analytics-table]'],
    ['Archive', '[data-testid=archive-table]'],
    ['Bottom Bags', 'h1:has-text("Bottom Bags")'],
    ['Templates', 'h1:has-text("Show Templates")'],
    ['Activity', 'h1:has-text("Activity")'],
    ['Dashboard', '[data-testid=dashboard-figures]'],
  ]) {
    await submitAndWait(page, page.locator('.workspace-tabs a', { hasText: tab }));
    await page.locator(marker).first().waitFor();
  }

  await page.goto(quorlin.baseUrl + '/seller-tools/show-analytics');
  await page.locator('canvas[data-chart="sales"]').waitFor();
  await page.waitForFunction(() => window.Chart && Object.keys(Chart.instances).length === 2);
  assert.match(await page.locator('[data-testid=best-gross]').textContent(), /Demo Friday Night Show \(\$612\.00\)/);
  await page.goto(quorlin.baseUrl + '/seller-tools/show-archive');
  assert.equal(await page.locator('[data-testid=archive-table] tbody tr').count(), 1);

  // A restore point, then a change, then the restore undoes it.
  await page.goto(quorlin.baseUrl + '/seller-tools/activity');
  await page.fill('#label', 'Before my test show');
  await submitAndWait(page, page.locator('button:has-text("Create Restore Point")'));
  assert.match(await page.locator('[data-ql-flash]').textContent(), /Created restore point #\d+: Before my test show/);

  await page.goto(quorlin.baseUrl + '/seller-tools');
  await page.fill('#show_name', 'Throwaway Show');
  await submitAndWait(page, page.locator('button:has-text("Create Show")'));
  assert.equal(sql('Demo_Collection', "SELECT COUNT(*) FROM shows"), '3');

  await page.goto(quorlin.baseUrl + '/seller-tools/activity');
  const point = page.locator('[data-testid=restore-points] li', { hasText: 'Before my test show' });
  await confirmAndWait(page, point.locator('button:has-text("Restore")'));
  assert.match(page.url(), /\/seller-tools\/activity/);
  assert.match(await page.locator('[data-ql-flash]').textContent(), /Restored the collection to restore point #\d+: Before my test show/);
  assert.equal(sql('Demo_Collection', "SELECT COUNT(*) FROM shows"), '2');
  await page.locator('[data-testid=activity-log]', { hasText: 'Database Restored' }).waitFor();

  await page.goto(quorlin.baseUrl + '/seller-tools/show-tracking');
  assert.equal(await page.locator('[data-testid=tracking-table]', { hasText: 'Throwaway Show' }).count(), 0);
  assertClean();
});
