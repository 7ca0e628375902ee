import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startQuorlin, launchBrowser, openPage } from './support.mjs';
import { makePng } from './images.mjs';

let quorlin;
let chromium;
let dataFolder;

before(async () => {
  quorlin = await startQuorlin();
  chromium = await launchBrowser();
  dataFolder = join(quorlin.home, 'Documents', 'QuorlinPro');
});

after(async () => {
  await chromium?.close();
  await quorlin?.stop();
});

function fillCatalogue() {
  const images = join(dataFolder, 'catalog_images');
  mkdirSync(images, { recursive: true });
  writeFileSync(join(images, 'grogu.png'), makePng(64, 48, [60, 140, 80]));
  const rows = [
    ["Grogu Cosplay Mini Backpack", 'Loungefly', 'Star Wars', 'Grogu', '$85.00', 'grogu.png', 'approved'],
    ["Darth Vader Helmet Crossbody", 'Loungefly', 'Star Wars', 'Darth Vader', '$70', '', 'approved'],
    ["Stitch Shoulder Sequin", '', ' Lilo & Stitch ', 'Stitch', '', '', 'local_only'],
    ["Haunted Mansion Wallpaper", 'Her Universe', 'Disney', 'Madame Leota', '$90', '', 'approved'],
    ["Mystery Star Tote", 'Funko', '', '', '', '', 'approved'],
    ["Old Star Duplicate", 'Loungefly', 'Star Wars', 'Grogu', '', '', 'merged'],
  ];
  const values = rows.map((row) => `(${row.map((v) => `'${v.replaceAll("'", "''")}'`).join(', ')})`).join(', ');
  execFileSync('sqlite3', [join(dataFolder, 'bag_catalog.db'),
    'INSERT INTO catalog_bags (bag_name, bag_brand, franchise, character, estimated_value, ' +
    `image_filename, catalog_status) VALUES ${values}`]);
}

async function cardNames(page) {
  return page.locator('#catalog-results .bag-name').allTextContents();
}

test('a collector browses, searches and adds a catalogue bag to the collection', async () => {
  const { page, assertClean } = await openPage(chromium.browser);

  // An empty catalogue: the notice over the page, no categories, a health line of zeros.
  await page.goto(quorlin.baseUrl + '/catalog');
  const notice = page.locator('#catalog-notice');
  await notice.waitFor({ state: 'visible' });
  await page.click('#notice-dismiss');
  await notice.waitFor({ state: 'hidden' });
  assert.match(await page.locator('main').textContent(), /No catalog categories yet\./);
  assert.match(await page.locator('#catalog-health').textContent(), /0 total entries • 0 franchises/);

  fillCatalogue();
  await page.reload();
  // Dismissed for now only: it comes back until the preference is saved.
  await notice.waitFor({ state: 'visible' });
  await page.check('input[name=dont_show_again]');
  await Promise.all([page.waitForURL(/\/catalog$/), page.click('button:has-text("Save Preference")')]);
  assert.equal(await notice.count(), 0);

  // Browse: the cards count what they list; Uncategorized comes last.
  const cards = page.locator('#franchise-cards .franchise-card');
  assert.deepEqual(await cards.locator('.franchise-label').allTextContents(),
    ['Disney', 'Lilo & Stitch', 'Star Wars', 'Uncategorized']);
  assert.match(await page.locator('#catalog-health').textContent(), /6 total entries/);
  await Promise.all([page.waitForURL(/franchise=Lilo/), cards.filter({ hasText: 'Lilo & Stitch' }).click()]);
  assert.deepEqual(await cardNames(page), ['Stitch Shoulder Sequin']);
  await page.goto(quorlin.baseUrl + '/catalog');
  await Promise.all([page.waitForURL(/brand=__unspecified__/), page.click('#brand-links a:has-text("Unspecified — 1")')]);
  assert.deepEqual(await cardNames(page), ['Stitch Shoulder Sequin']);

  // Search, then narrow by brand and franchise; the merged entry never shows.
  await page.goto(quorlin.baseUrl + '/catalog');
  await page.fill('#catalog-q', 'star');
  await Promise.all([page.waitForURL(/q=star/), page.click('button:has-text("Search")')]);
  assert.deepEqual(await cardNames(page),
    ['Mystery Star Tote', 'Darth Vader Helmet Crossbody', 'Grogu Cosplay Mini Backpack']);
  await page.selectOption('#catalog-brand', 'Loungefly');
  await page.selectOption('#catalog-franchise', 'Star Wars');
  await Promise.all([page.waitForURL(/brand=Loungefly/), page.click('button:has-text("Search")')]);
  assert.match(await page.locator('.result-count').textContent(), /Showing 2 catalog entries/);
  await page.fill('#catalog-q', 'no such bag');
  await Promise.all([page.waitForURL(/q=no/), page.click('button:has-text("Search")')]);
  assert.match(await page.locator('#no-match').textContent(), /No Match Found\s*This is where user help matters\./);

  // The statistics.
  await Promise.all([page.waitForURL(/\/catalog\/stats$/), page.click('a:has-text("View Stats")')]);
  const figures = await page.locator('#catalog-figures .figure').allTextContents();
  assert.ok(figures.some((text) => /Total Entries\s*6/.test(text)), figures.join(','));
  assert.ok(figures.some((text) => /Local Only\s*1/.test(text)), figures.join(','));
  assert.match(await page.locator('#top-franchises').textContent(), /Star Wars\s*3/);

  // Add the entry with its picture to the collection.
  await page.goto(quorlin.baseUrl + '/catalog?q=grogu');
  await Promise.all([page.waitForURL(/\/catalog\/add\/1$/), page.click('a:has-text("Add to My Hoard")')]);
  assert.equal(await page.inputValue('#add-bag_name'), 'Grogu Cosplay Mini Backpack');
  assert.equal(await page.inputValue('#add-value'), '$85.00');
  await page.selectOption('#add-condition', 'New with Tags');
  await page.fill('#add-storage', 'Shelf A1');
  await Promise.all([page.waitForURL(/\/collection$/), page.click('button:has-text("Save to My Hoard")')]);
  assert.equal(await page.locator('[data-ql-flash] span').textContent(), 'Added Grogu Cosplay Mini Backpack (LF-0001).');
  const card = page.locator('.bag-card', { hasText: 'Grogu Cosplay Mini Backpack' });
  await card.waitFor();
  const width = await card.locator('img.bag-image').evaluate((img) => new Promise((resolve) => {
    if (img.complete && img.naturalWidth) resolve(img.naturalWidth);
    else img.addEventListener('load', () => resolve(img.naturalWidth), { once: true });
  }));
  assert.equal(width, 64);
  assertClean();
});
