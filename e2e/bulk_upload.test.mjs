import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startQuorlin, launchBrowser, openPage } from './support.mjs';
import { startCatalogueService, standInKey } from './online_catalogue_service.mjs';
import { makePng } from './images.mjs';

let service;
let quorlin;
let chromium;

before(async () => {
  service = await startCatalogueService({
    seed(folder) {
      writeFileSync(join(folder, 'bags_master.json'), JSON.stringify([
        { id: '0d6f7a52-7a3e-4c55-9f1b-2f1d8f0c0001', brand: 'Loungefly', bag_name: 'Belle Rose',
          franchise: 'Beauty and the Beast', character_theme: 'Belle', created_at: '2026-03-01T10:00:00Z' },
        { id: '0d6f7a52-7a3e-4c55-9f1b-2f1d8f0c0002', brand: 'Loungefly', bag_name: 'Grogu Pram Cosplay Floral',
          franchise: 'Star Wars', character_theme: 'Grogu', created_at: '2026-03-02T10:00:00Z' },
      ]));
    },
  });
  // The moderator's configuration sits beside the program.
  writeFileSync(join(service.appDir, 'config_supabase_admin.json'),
    JSON.stringify({ supabase_url: service.baseUrl, supabase_secret_key: 'stand-in-service-key' }));
  quorlin = await startQuorlin({ env: { QUORLIN_APP_DIR: service.appDir } });
  chromium = await launchBrowser();
});

after(async () => {
  await chromium?.close();
  await quorlin?.stop();
  await service?.stop();
});

function catalogueFile() {
  return join(quorlin.home, 'Documents', 'QuorlinPro', 'bag_catalog.db');
}

function fillCatalogue() {
  const images = join(quorlin.home, 'Documents', 'QuorlinPro', 'catalog_images');
  mkdirSync(images, { recursive: true });
  writeFileSync(join(images, 'oogie.png'), makePng(64, 48, [90, 60, 140]));
  const rows = [
    ['Belle Rose', 'Loungefly', 'Beauty and the Beast', 'Belle', '', 'approved'],
    ['Grogu Pram Cosplay Floral Print', 'Loungefly', 'Star Wars', 'Grogu', '', 'approved'],
    ['Oogie Boogie Glow', 'Loungefly', 'Nightmare Before Christmas', 'Oogie', 'oogie.png', 'approved'],
    ['Haunted Mansion Hatbox Ghost', '', 'Haunted Mansion', 'Hatbox Ghost', '', 'local_only'],
  ];
  const values = rows.map((row) => `(${row.map((v) => `'${v.replaceAll("'", "''")}'`).join(', ')})`).join(', ');
  execFileSync('sqlite3', [catalogueFile(),
    'INSERT INTO catalog_bags (bag_name, bag_brand, franchise, character, image_filename, catalog_status) ' +
    `VALUES ${values}`]);
}

async function serviceRows(table) {
  const answer = await fetch(`${service.baseUrl}/rest/v1/${table}?select=*&order=created_at.asc`,
    { headers: { apikey: standInKey, Authorization: `Bearer ${standInKey}` } });
  return answer.json();
}

test('a moderator walks the sync wizard and uploads the two new local entries', async () => {
  const { page, assertClean } = await openPage(chromium.browser);

  // A first scan lays out the empty local catalogue.
  await page.goto(quorlin.baseUrl + '/catalogue-sync-wizard?step=scan');
  assert.equal(await page.locator('#figure-local').textContent(), '0');
  fillCatalogue();

  await page.goto(quorlin.baseUrl + '/catalogue-sync-wizard');
  assert.match(await page.locator('#wizard-explain').textContent(), /It does not upload purchase prices/);
  assert.equal(await page.locator('.wizard-step.current strong').textContent(), '1. Explain');
  await Promise.all([page.waitForURL(/step=scan$/), page.click('#start-scan')]);
  assert.equal(await page.locator('.wizard-step.current strong').textContent(), '2. Scan');
  assert.equal(await page.locator('#figure-local').textContent(), '4');
  assert.equal(await page.locator('#figure-online').textContent(), '2');
  assert.equal(await page.locator('#figure-new').textContent(), '2');
  assert.equal(await page.locator('#figure-exact').textContent(), '1');
  assert.equal(await page.locator('#figure-possible').textContent(), '1');
  assert.equal(await page.locator('#wizard-verdict').textContent(),
    '2 records appear safe to upload. Exact duplicates and possible duplicates will still be rechecked before upload.');

  await Promise.all([page.waitForURL(/step=review$/), page.click('#review-details')]);
  const boxes = page.locator('#new-candidates input[name=selected_ids]');
  assert.equal(await boxes.count(), 2);
  assert.deepEqual(await page.locator('#new-candidates .bulk-name').allTextContents(),
    ['Oogie Boogie Glow', 'Haunted Mansion Hatbox Ghost']);
  assert.match(await page.locator('#wizard-exact').textContent(), /Exact SKU\/UPC\/name-key match/);
  assert.match(await page.locator('#wizard-possible').textContent(), /0\.933 Grogu Pram Cosplay Floral/);

  // The selection buttons, then the upload behind the product's confirmation.
  await page.getByRole('button', { name: 'Clear Selection' }).click();
  assert.equal(await page.locator('#new-candidates input:checked').count(), 0);
  await page.getByRole('button', { name: 'Select All Safe New' }).click();
  assert.equal(await page.locator('#new-candidates input:checked').count(), 2);
  await page.click('#upload-selected');
  const confirm = page.locator('dialog.ql-confirm');
  assert.match(await confirm.locator('.ql-confirm-text').textContent(), /Upload selected safe new catalogue records\?/);
  await Promise.all([page.waitForURL(/online-bulk-catalogue-upload-selected$/), confirm.locator('.ql-confirm-yes').click()]);
  assert.equal(await page.locator('h1').textContent(), 'Bulk Catalogue Upload Results');
  assert.equal(await page.locator('#bulk-message').textContent(),
    'Uploaded 2 selected catalogue records. Updated local sync flags for 2. Skipped 0. Failed 0.');
  assert.equal(await page.locator('#count-uploaded').textContent(), '2');
  assert.equal(await page.locator('#count-flags').textContent(), '2');

  // Both records are online now, the picture with them; locally they count as published.
  const master = await serviceRows('bags_master');
  assert.equal(master.length, 4);
  const oogie = master.find((row) => row.bag_name === 'Oogie Boogie Glow');
  const hatbox = master.find((row) => row.bag_name === 'Haunted Mansion Hatbox Ghost');
  assert.equal(hatbox.catalog_status, 'local_only');
  assert.equal(hatbox.brand, 'Loungefly');
  assert.match(oogie.image_url, /\/catalogue\/3_oogie_boogie_glow_[0-9a-f]{16}\.png$/);
  const picture = Buffer.from(await (await fetch(oogie.image_url)).arrayBuffer());
  assert.equal(picture.subarray(1, 4).toString('latin1'), 'PNG');
  const local = execFileSync('sqlite3', [catalogueFile(),
    "SELECT catalog_status || ':' || public_visible FROM catalog_bags WHERE catalog_id IN (3, 4) ORDER BY catalog_id"]);
  assert.equal(local.toString().trim(), 'approved:1\napproved:1');

  // A second look finds nothing new, and the dashboard counts the grown catalogue.
  await page.goto(quorlin.baseUrl + '/catalogue-sync-wizard?step=scan');
  assert.equal(await page.locator('#figure-new').textContent(), '0');
  await page.goto(quorlin.baseUrl + '/online-catalogue-dashboard');
  assert.equal(await page.locator('#stat-total').textContent(), '4');
  assert.match(await page.locator('#recent-records').textContent(), /Haunted Mansion Hatbox Ghost/);

  assertClean();
});
