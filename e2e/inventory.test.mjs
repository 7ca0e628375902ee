import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startQuorlin, launchBrowser, openPage } from './support.mjs';
import { makePng } from './images.mjs';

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

const countLine = (page) => page.locator('#bag-count').textContent();
const visibleNames = (page) => page.locator('.bag-card:visible .bag-name').allTextContents();

async function addBag(page, fields, image) {
  await page.click('#open-add-bag');
  const dialog = page.locator('#add-bag');
  await dialog.waitFor({ state: 'visible' });
  await dialog.locator('[name=bag_name]').fill(fields.name);
  if (fields.franchise) await dialog.locator('[name=franchise]').fill(fields.franchise);
  if (fields.character) await dialog.locator('[name=character]').fill(fields.character);
  if (fields.value) await dialog.locator('[name=value]').fill(fields.value);
  if (fields.condition) await dialog.locator('[name=condition]').selectOption(fields.condition);
  if (fields.grail) await dialog.locator('[name=is_grail]').check();
  if (image) await dialog.locator('[name=image]').setInputFiles(image);
  await Promise.all([page.waitForURL(/\/collection$/), dialog.locator('button:has-text("Save Bag")').click()]);
}

test('a collector adds, finds, sorts, edits, sells and deletes a bag, and moves a wish into the inventory', async () => {
  const { page, assertClean } = await openPage(chromium.browser);
  await page.goto(quorlin.baseUrl + '/');
  await page.waitForURL(/\/collection$/);
  assert.match(await page.locator('.empty-state h2').first().textContent(), /No bags here yet/);

  // Add two bags, the first with an image.
  await addBag(page, { name: 'Stitch Mini Backpack', franchise: 'Lilo & Stitch', character: 'Stitch',
    value: '$95.00', condition: 'New with Tags', grail: true },
  { name: 'stitch.png', mimeType: 'image/png', buffer: makePng(64, 48, [70, 130, 200]) });
  await addBag(page, { name: 'Haunted Mansion Tote', franchise: 'Haunted Mansion', value: '$140' });
  assert.equal(await countLine(page), 'Active Inventory: Showing 2 of 2 bags');
  const image = page.locator('.bag-card:has-text("Stitch Mini Backpack") img.bag-image');
  assert.equal(await image.getAttribute('loading'), 'lazy');
  await image.scrollIntoViewIfNeeded();
  await page.waitForFunction(() => {
    const img = document.querySelector('.bag-card img.bag-image:not([hidden])');
    return img && img.complete && img.naturalWidth === 64;
  });
  assert.equal(await page.locator('.bag-card:has-text("Stitch Mini Backpack") .ribbon-grail').isVisible(), true);

  // The add form opens by itself from its address.
  await page.goto(quorlin.baseUrl + '/collection?add=1');
  await page.locator('#add-bag').waitFor({ state: 'visible' });
  await page.keyboard.press('Escape');

  // Find it by search and by filter.
  await page.fill('#bag-search', 'STITCH');
  assert.equal(await countLine(page), 'Active Inventory: Showing 1 of 2 bags');
  assert.deepEqual(await visibleNames(page), ['Stitch Mini Backpack']);
  await page.fill('#bag-search', 'no such bag');
  assert.equal(await page.locator('#no-matches').isVisible(), true);
  await page.fill('#bag-search', '');
  await page.selectOption('#filter-franchise', 'Haunted Mansion');
  assert.deepEqual(await visibleNames(page), ['Haunted Mansion Tote']);
  await page.click('#clear-filters');
  assert.equal(await countLine(page), 'Active Inventory: Showing 2 of 2 bags');

  // Sort.
  await page.selectOption('#bag-sort', 'value-desc');
  assert.deepEqual(await visibleNames(page), ['Haunted Mansion Tote', 'Stitch Mini Backpack']);
  await page.selectOption('#bag-sort', 'grail-first');
  assert.deepEqual(await visibleNames(page), ['Stitch Mini Backpack', 'Haunted Mansion Tote']);

  // The detail view shows every field; the secondary button opens the edit page.
  await page.click('.bag-card:has-text("Stitch Mini Backpack") .bag-name');
  const detail = page.locator('#bag-detail');
  await detail.waitFor({ state: 'visible' });
  assert.equal(await page.locator('#detail-name').textContent(), 'Stitch Mini Backpack');
  const facts = await detail.locator('.detail-facts').textContent();
  assert.match(facts, /Catalog IDNot linked/);
  assert.match(facts, /Estimated Value\$95\.00/);
  await detail.locator('button:has-text("Close")').click();
  await Promise.all([page.waitForURL(/\/edit\/LF-0001$/),
    page.click('.bag-card:has-text("Stitch Mini Backpack")', { button: 'right' })]);

  // Edit it: mark it sold.
  await page.selectOption('#edit-status', 'Sold');
  await page.fill('#edit-sale_price', '$120');
  await page.fill('#edit-sales_location', 'Mercari');
  await Promise.all([page.waitForURL(/saved=1/), page.click('button:has-text("Save Changes")')]);
  assert.equal(await page.locator('.message.success').textContent(), 'Changes saved.');
  await page.goto(quorlin.baseUrl + '/sold');
  assert.equal(await countLine(page), 'Sold Bags: Showing 1 of 1 bags');
  const soldCard = await page.locator('.bag-card').textContent();
  assert.match(soldCard, /Sale Price:\$120/);
  assert.match(soldCard, /Date Sold:\d{4}-\d{2}-\d{2}/);
  await page.goto(quorlin.baseUrl + '/collection');
  assert.deepEqual(await visibleNames(page), ['Haunted Mansion Tote']);

  // Delete it, after the confirmation.
  await page.goto(quorlin.baseUrl + '/edit/LF-0001');
  await page.click('#open-delete');
  const confirm = page.locator('#confirm-delete');
  assert.match(await confirm.textContent(), /photo file is not deleted/);
  await Promise.all([page.waitForURL(/\/sold$/), confirm.locator('button:has-text("Delete Bag")').click()]);
  assert.equal(await page.locator('.bag-card').count(), 0);

  // A wish, added through the database, moves into the inventory.
  const file = join(quorlin.home, 'Documents', 'QuorlinPro', 'collections', 'default_collection.lfi');
  execFileSync('sqlite3', [file, "INSERT INTO wishlist_items (wishlist_id, record_sync_id, bag_name, " +
    "franchise, estimated_value, priority, date_added) VALUES ('WL-0123456789AB', 'sync-1', " +
    "'Figment <Glow> Backpack', 'Epcot', '$60', 'High', '2024-05-01')"]);
  await page.goto(quorlin.baseUrl + '/wishlist');
  assert.equal(await page.locator('.wish-card .bag-name').textContent(), 'Figment <Glow> Backpack');
  await Promise.all([page.waitForURL(/\/edit\/LF-0003$/), page.click('button:has-text("Move to Inventory")')]);
  assert.equal(await page.locator('#edit-bag_name').inputValue(), 'Figment <Glow> Backpack');
  assert.equal(await page.locator('#edit-value').inputValue(), '$60');
  await page.goto(quorlin.baseUrl + '/wishlist');
  assert.match(await page.locator('.empty-state h2').textContent(), /Your wishlist is empty/);
  assertClean();
});

test('a large collection draws its cards as the user scrolls, and search finds every bag', async () => {
  const file = join(quorlin.home, 'Documents', 'QuorlinPro', 'collections', 'default_collection.lfi');
  execFileSync('sqlite3', [file, 'DELETE FROM bags; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL ' +
    "SELECT i + 1 FROM n WHERE i < 300) INSERT INTO bags (bag_id, bag_name, franchise, status, " +
    "quantity, estimated_value) SELECT printf('LF-%04d', i), 'Generated bag ' || i, " +
    "CASE WHEN i = 297 THEN 'Hidden Franchise' ELSE 'Common' END, 'Personal Collection', 1, " +
    "'$' || i FROM n"]);
  const { page, assertClean } = await openPage(chromium.browser);
  await page.goto(quorlin.baseUrl + '/collection');
  assert.equal(await countLine(page), 'Active Inventory: Showing 300 of 300 bags');
  const drawnAtFirst = await page.locator('.bag-card').count();
  assert.ok(drawnAtFirst < 300, `only the first cards are drawn (${drawnAtFirst})`);
  // Scroll to the end of the list until every card is there: each scroll to the end draws the
  // next cards. Counted in scrolls, not in time; how fast the cards come is measured in
  // bench/collection_search.mjs.
  for (let drawn = drawnAtFirst, scrolls = 0; drawn < 300; scrolls += 1) {
    assert.ok(scrolls < 300, `scrolling stopped drawing cards at ${drawn}`);
    await page.locator('.grid-end').scrollIntoViewIfNeeded();
    await page.waitForFunction((before) => document.querySelectorAll('.bag-card').length > before,
      drawn);
    drawn = await page.locator('.bag-card').count();
  }
  assert.equal(await page.locator('.bag-card').count(), 300);
  assert.equal(await page.locator('.bag-card .bag-name').last().textContent(), 'Generated bag 300');

  await page.goto(quorlin.baseUrl + '/collection');
  await page.fill('#bag-search', 'hidden franchise');
  assert.deepEqual(await visibleNames(page), ['Generated bag 297']);
  await page.fill('#bag-search', '');
  await page.selectOption('#bag-sort', 'value-desc');
  assert.equal(await page.locator('.bag-card .bag-name').first().textContent(), 'Generated bag 300');
  assertClean();
});
