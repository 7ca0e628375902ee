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

test('a long catalogue pages through its results, fits the window and is a list of cards on a phone', async () => {
  const characters = ['Pikachu', 'Stitch', 'Ariel', 'Grogu', 'Belle'];
  const kinds = ['Mini Backpack', 'Crossbody', 'Wallet'];
  const many = await startCatalogueService({
    seed(folder) {
      const bags = [];
      for (let i = 1; i <= 450; i += 1) {
        const character = characters[i % characters.length];
        bags.push({
          id: `1d6f7a52-7a3e-4c55-9f1b-${String(i).padStart(12, '0')}`, brand: 'Loungefly',
          bag_name: `${character} ${kinds[i % kinds.length]} ${String(i).padStart(3, '0')}`,
          franchise: character === 'Pikachu' ? 'Pokémon' : 'Disney', character_theme: character,
          exclusive_to: 'Hot Topic Exclusive Limited Release', sku: `LF-LONG-SKU-${i}`, upc: `6718031${String(i).padStart(5, '0')}`,
          release_year: 2020, edition_type: 'Limited Edition', msrp: 80, estimated_value: 120,
          notes: 'A long note about the zipper pulls, the lining print and the strap hardware of this design.',
        });
      }
      writeFileSync(join(folder, 'bags_master.json'), JSON.stringify(bags));
    },
  });
  const server = await startQuorlin({ env: { QUORLIN_APP_DIR: many.appDir } });
  try {
    const { page, assertClean } = await openPage(chromium.browser);
    const fitsTheWindow = () => page.evaluate(() =>
      document.documentElement.scrollWidth <= document.documentElement.clientWidth);

    // Desktop: the whole table, Add buttons included, is in the window.
    await page.goto(server.baseUrl + '/online-catalogue-search');
    assert.equal(await page.locator('#online-result-line').textContent(),
      'Found 450 online catalogue records. Showing 1–200.');
    assert.ok(await fitsTheWindow());
    const addBox = await page.locator('button.ql-auto-add-online').first().boundingBox();
    assert.ok(addBox.x >= 0 && addBox.x + addBox.width <= 1280, JSON.stringify(addBox));

    // Paging through the results.
    await page.getByRole('link', { name: 'Next →' }).click();
    await page.waitForURL(/page=2/);
    assert.equal(await page.locator('#online-result-line').textContent(),
      'Found 450 online catalogue records. Showing 201–400.');
    await page.getByRole('link', { name: 'Next →' }).click();
    await page.waitForURL(/page=3/);
    assert.equal(await page.locator('#online-results tbody tr').count(), 50);
    assert.equal(await page.getByRole('link', { name: 'Next →' }).count(), 0);
    await page.getByRole('link', { name: '← Previous' }).click();
    await page.waitForURL(/page=2/);

    // Every word, in any order; an accent typed or not.
    for (const words of ['pikachu mini', 'MINI pikachu', 'pokémon mini']) {
      await page.getByLabel('Search text').fill(words);
      await page.getByRole('button', { name: 'Search' }).click();
      await page.waitForURL((url) => url.searchParams.get('q') === words);
      assert.equal(await page.locator('#online-result-line').textContent(),
        'Found 30 online catalogue records matching your filters.', words);
      const names = await page.locator('#online-results .online-name').allTextContents();
      assert.ok(names.every((name) => name.startsWith('Pikachu Mini Backpack')), words);
    }

    // A phone: cards without a header row, no sideways scroll, each card short.
    await page.setViewportSize({ width: 390, height: 844 });
    await page.goto(server.baseUrl + '/online-catalogue-search');
    assert.ok(await fitsTheWindow());
    assert.equal(await page.locator('#online-results thead').isVisible(), false);
    const heights = await page.locator('#online-results tbody tr').evaluateAll((rows) =>
      rows.map((row) => row.getBoundingClientRect().height));
    assert.equal(heights.length, 200);
    assert.ok(Math.max(...heights) < 260, `tallest card ${Math.max(...heights)} px`);
    const phoneAdd = await page.locator('button.ql-auto-add-online').first().boundingBox();
    assert.ok(phoneAdd.x >= 0 && phoneAdd.x + phoneAdd.width <= 390, JSON.stringify(phoneAdd));
    assertClean();
  } finally {
    await server.stop();
    await many.stop();
  }
});
