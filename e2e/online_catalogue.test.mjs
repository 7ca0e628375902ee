import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { startQuorlin, launchBrowser, openPage } from './support.mjs';
import { startCatalogueService } from './online_catalogue_service.mjs';
import { makePng } from './images.mjs';

let service;
let quorlin;
let chromium;

const arielId = '0d6f7a52-7a3e-4c55-9f1b-2f1d8f0c0001';

before(async () => {
  service = await startCatalogueService({
    seed(folder, baseUrl) {
      const images = join(folder, 'storage', 'bag-images', 'catalogue');
      mkdirSync(images, { recursive: true });
      writeFileSync(join(images, 'ariel shell.png'), makePng(120, 120, [70, 150, 190]));
      const bags = [
        { id: arielId, brand: 'Loungefly', bag_name: 'Ariel Shell Mini Backpack', franchise: 'The Little Mermaid',
          character_theme: 'Ariel', exclusive_to: 'BoxLunch', sku: 'LF-ARIEL-01', upc: '671803111111',
          release_year: 2021, edition_type: 'Limited Edition', msrp: 75, estimated_value: 95.5,
          image_url: `${baseUrl}/storage/v1/object/public/bag-images/catalogue/ariel%20shell.png`,
          notes: 'Pearl zipper pulls', created_at: '2026-03-01T10:00:00Z' },
        { id: '0d6f7a52-7a3e-4c55-9f1b-2f1d8f0c0002', brand: 'Danielle Nicole', bag_name: 'Belle Rose Crossbody',
          franchise: 'Beauty and the Beast', character_theme: 'Belle', sku: 'DN-BELLE', release_year: 2019,
          msrp: 90, estimated_value: null, image_url: '', rarity_notes: 'Hard to find',
          created_at: '2026-02-01T10:00:00Z' },
        { id: '0d6f7a52-7a3e-4c55-9f1b-2f1d8f0c0003', brand: 'Loungefly', bag_name: 'Stitch Sequin Wallet',
          franchise: 'Lilo & Stitch', character_theme: 'Stitch', release_year: 2023, estimated_value: 40,
          created_at: '2026-01-01T10:00:00Z' },
      ];
      writeFileSync(join(folder, 'bags_master.json'), JSON.stringify(bags));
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

test('a collector searches the online catalogue, previews it and adds a bag with its picture', async () => {
  const { page, assertClean } = await openPage(chromium.browser);

  // From the local catalogue to the online search.
  await page.goto(quorlin.baseUrl + '/catalog');
  await page.click('#notice-dismiss');
  await page.locator('#catalog-notice').waitFor({ state: 'hidden' });
  await page.getByRole('link', { name: 'Online catalogue' }).click();
  await page.waitForURL('**/online-catalogue-search');
  await assert.doesNotReject(page.getByRole('heading', { name: 'Online Catalogue Search' }).waitFor());
  assert.equal(await page.locator('#online-result-line').textContent(), 'Found 3 online catalogue records.');
  assert.deepEqual(await page.locator('select[name=brand] option').allTextContents(),
    ['All Brands', 'Danielle Nicole', 'Loungefly']);

  // Search by text and brand.
  await page.getByLabel('Search text').fill('ariel');
  await page.locator('select[name=brand]').selectOption('Loungefly');
  await page.getByRole('button', { name: 'Search' }).click();
  await page.waitForURL(/q=ariel/);
  assert.equal(await page.locator('#online-result-line').textContent(),
    'Found 1 online catalogue records matching your filters.');
  const row = page.locator('#online-results tbody tr');
  assert.equal(await row.count(), 1);
  assert.equal(await row.locator('.online-name').textContent(), 'Ariel Shell Mini Backpack');
  assert.equal(await row.locator('td[data-label=Value]').textContent(), '$95.50');
  // The record's picture is shown from the service.
  await page.waitForFunction(() => document.querySelector('#online-results img')?.naturalWidth > 0);

  // The preview lists the newest first.
  await page.getByRole('link', { name: 'Preview Latest 100' }).click();
  await page.waitForURL('**/online-catalogue-preview');
  assert.equal(await page.locator('#online-result-line').textContent(),
    'Loaded 3 online catalogue records. This page is read-only.');
  assert.deepEqual(await page.locator('#online-results .online-name').allTextContents(),
    ['Ariel Shell Mini Backpack', 'Belle Rose Crossbody', 'Stitch Sequin Wallet']);

  // Add in place, then again: the second click says it is already there.
  await page.goto(quorlin.baseUrl + '/online-catalogue-search?q=ariel');
  const add = page.locator('button.ql-auto-add-online');
  await add.click();
  await page.waitForFunction(() => document.querySelector('button.ql-auto-add-online').textContent === 'Added ✓');
  assert.equal(await page.locator('#qlOnlineAddStatus').textContent(),
    'Download complete: Ariel Shell Mini Backpack added locally.');
  const photos = readdirSync(join(quorlin.home, 'Documents', 'QuorlinPro', 'photos'))
    .filter((name) => name.endsWith('.png'));
  assert.deepEqual(photos, ['online_lf_0001_ariel_shell_mini_backpack.png']);

  await page.reload();
  await page.locator('button.ql-auto-add-online').click();
  await page.waitForFunction(() => document.querySelector('button.ql-auto-add-online').textContent === 'Already Linked');
  assert.match(await page.locator('#qlOnlineAddStatus').textContent(),
    /already linked in your local collection as LF-0001: Ariel Shell Mini Backpack/);

  // The bag is in the collection, with its picture.
  await page.goto(quorlin.baseUrl + '/collection');
  const card = page.locator('.bag-card', { hasText: 'Ariel Shell Mini Backpack' });
  await card.first().waitFor();
  await page.waitForFunction(() => [...document.querySelectorAll('.bag-card img')]
    .some((img) => img.naturalWidth > 0 && img.src.includes('online_lf_0001')));

  assertClean();
});
