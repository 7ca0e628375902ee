import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startQuorlin, launchBrowser, openPage } from './support.mjs';
import { startCatalogueService } from './online_catalogue_service.mjs';
import { makePng } from './images.mjs';

let service;
let quorlin;
let chromium;

const records = 1500;

before(async () => {
  service = await startCatalogueService({
    args(folder) {
      const picture = join(folder, 'picture.png');
      writeFileSync(picture, makePng(64, 48, [70, 150, 190]));
      return ['--generate', String(records), '--generated-image', picture];
    },
  });
  quorlin = await startQuorlin({ env: { QUORLIN_APP_DIR: service.appDir } });
  chromium = await launchBrowser();
});

after(async () => {
  await chromium?.close();
  await quorlin?.stop();
  await service?.stop();
});

function catalogueImages() {
  const folder = join(quorlin.home, 'Documents', 'QuorlinPro', 'catalog_images');
  return readdirSync(folder, { withFileTypes: true }).filter((entry) => entry.isFile()).map((entry) => join(folder, entry.name));
}

async function confirmAndWatch(page, button) {
  await page.getByRole('button', { name: button }).click();
  const dialog = page.locator('dialog.ql-confirm');
  await dialog.waitFor();
  await Promise.all([page.waitForURL('**/download-online-master-catalogue/progress'), dialog.locator('.ql-confirm-yes').click()]);
}

// The progress page reloads itself until the run is over and then shows the result. Its figures
// are checked whenever it is caught showing them.
async function waitForResult(page) {
  let sawProgress = false;
  for (let attempt = 0; attempt < 1200; attempt++) {
    try {
      if (await page.locator('#download-outcome, #repair-outcome').count()) return sawProgress;
      if (await page.locator('#download-progress').count()) {
        const done = await page.locator('#progress-records').textContent({ timeout: 1000 });
        assert.match(done, /^\d+ of (\d+|\?)$/);
        sawProgress = true;
      }
    } catch (error) {
      if (error instanceof assert.AssertionError) throw error;
      // The page was reloading.
    }
    await page.waitForTimeout(250);
  }
  throw new Error('the run did not finish');
}

test('a new computer downloads the master catalogue with its images, then repairs a lost picture', async () => {
  const { page, assertClean } = await openPage(chromium.browser);

  await page.goto(quorlin.baseUrl + '/download-online-master-catalogue');
  assert.equal(await page.locator('h1').textContent(), 'Download Online Master Catalogue');
  assert.equal(await page.locator('#local-total').textContent(), '0');
  assert.equal(await page.locator('#online-total').textContent(), String(records));
  assert.equal(await page.locator('#recommended-action').textContent(), 'Download');
  assert.equal(await page.getByLabel('Download catalogue images too').isChecked(), true);

  await confirmAndWatch(page, 'Download / Sync Online Master Catalogue');
  assert.equal(await waitForResult(page), true, 'the progress page was never shown');
  assert.equal(await page.locator('#download-outcome').textContent(),
    'Download/sync completed. Your personal collection files were not changed.');
  assert.equal(await page.locator('#result-online').textContent(), String(records));
  assert.equal(await page.locator('#result-inserted').textContent(), String(records));
  assert.equal(await page.locator('#result-existing').textContent(), '0');
  assert.equal(await page.locator('#result-images').textContent(), String(records));
  assert.equal(await page.locator('#result-errors').textContent(), '0');
  assert.equal(catalogueImages().length, records);

  // The download page now says the catalogue is up to date.
  await page.goto(quorlin.baseUrl + '/download-online-master-catalogue');
  assert.equal(await page.locator('#local-total').textContent(), String(records));
  assert.equal(await page.locator('#recommended-action').textContent(), 'Up To Date');

  // A picture file goes missing (its entry still names it); the repair brings it back.
  rmSync(catalogueImages()[0]);
  await page.goto(quorlin.baseUrl + '/repair-online-master-catalogue-images');
  assert.equal(await page.locator('h1').textContent(), 'Repair Local Catalogue Images');
  assert.equal(await page.locator('#repair-local-total').textContent(), String(records));
  await confirmAndWatch(page, 'Repair / Download Missing Catalogue Images');
  await waitForResult(page);
  assert.equal(await page.locator('#repair-outcome').textContent(), 'Image repair completed.');
  assert.equal(await page.locator('#result-repaired').textContent(), '1');
  assert.equal(await page.locator('#result-images').textContent(), '0');
  assert.equal(await page.locator('#repair-missing').textContent(), '0');
  assert.equal(catalogueImages().length, records);

  for (const width of [1280, 390]) {
    await page.setViewportSize({ width, height: 900 });
    for (const path of ['/download-online-master-catalogue', '/repair-online-master-catalogue-images']) {
      await page.goto(quorlin.baseUrl + path);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `${path} at ${width} px is wider than the window by ${overflow} px`);
    }
  }
  assertClean();
});
