import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startQuorlin, launchBrowser, openPage } from './support.mjs';

let quorlin;
let chromium;
let file;

before(async () => {
  quorlin = await startQuorlin();
  chromium = await launchBrowser();
  file = join(quorlin.home, 'Documents', 'QuorlinPro', 'collections', 'default_collection.lfi');
  sql("INSERT INTO bags (bag_id, bag_name, status, quantity, estimated_value, is_grail) VALUES " +
    "('LF-0001', 'Stitch Mini Backpack', 'General Inventory', 5, '$80', 1), " +
    "('LF-0002', 'Haunted Mansion Crossbody', 'General Inventory', 3, '$65', 0), " +
    "('LF-0003', 'Ariel Shell Wallet', 'General Inventory', 2, '$40', 0), " +
    "('LF-0004', 'Mulan Sold Bag', 'Sold', 1, '$90', 0)");
});

after(async () => {
  await chromium?.close();
  await quorlin?.stop();
});

function sql(statement) {
  return execFileSync('sqlite3', [file, statement], { encoding: 'utf8' }).trim();
}

const quantity = (bagId) => sql(`SELECT COALESCE(quantity, '-') FROM bags WHERE bag_id = '${bagId}'`);
const status = (bagId) => sql(`SELECT status FROM bags WHERE bag_id = '${bagId}'`);
const bottomQuantity = (title) => sql(`SELECT quantity FROM bottom_bags WHERE title = '${title}'`);

async function submitAndWait(page, locator) {
  await Promise.all([page.waitForNavigation(), locator.click()]);
}

// A form marked data-confirm asks in the product's dialog first.
async function confirmAndWait(page, locator) {
  await locator.click();
  await Promise.all([page.waitForNavigation(), page.locator('dialog.ql-confirm .ql-confirm-yes').click()]);
}

async function reserve(page, name, qty) {
  await page.fill('#bag-search', name);
  const row = page.locator('#bag-rows tr', { hasText: name });
  await row.locator('input.qty').fill(String(qty));
  await assert.equal(await row.locator('input.pick').isChecked(), true);
}

test('a seller plans a show from a template, sells it, and deletes another show', async () => {
  const { page, assertClean } = await openPage(chromium.browser);
  page.on('dialog', (dialog) => dialog.accept());

  // Bottom bags.
  await page.goto(quorlin.baseUrl + '/seller-tools/bottom-bags');
  for (const [title, qty] of [['Mystery Charm', '6'], ['Sticker Pack', '4']]) {
    await page.fill('#new-title', title);
    await page.fill('#new-quantity', qty);
    await page.fill('#new-value', '$3');
    await submitAndWait(page, page.locator('button:has-text("Add Bottom Bag")'));
  }
  assert.equal(await page.locator('[data-testid=bottom-types]').textContent(), '2');
  assert.equal(await page.locator('[data-testid=bottom-quantity]').textContent(), '10');

  // A template, and a show made from it.
  await submitAndWait(page, page.locator('nav[aria-label="Seller tools"] a:has-text("Templates")'));
  await page.fill('#template_name', 'Friday Night');
  await page.fill('#target_spots', '8');
  await page.fill('#target_hits', '4');
  await page.fill('#target_bottom', '4');
  await page.fill('#template_notes', 'Open with the grail.');
  await submitAndWait(page, page.locator('button:has-text("Save Template")').last());
  await page.locator('.template-card input[name=show_name]').fill('Friday Live');
  await submitAndWait(page, page.locator('.template-card button:has-text("Create Show")'));
  assert.match(page.url(), /\/seller-tools\/shows\/1/);
  assert.equal(await page.locator('[data-testid=show-name]').textContent(), 'Friday Live');
  assert.match(await page.locator('.show-notes').textContent(), /Open with the grail\./);

  // Three collection bags; the sold bag is not offered.
  assert.equal(await page.locator('#bag-rows tr', { hasText: 'Mulan Sold Bag' }).count(), 0);
  await reserve(page, 'Stitch', 2);
  await reserve(page, 'Haunted', 1);
  await reserve(page, 'Ariel', 2);
  await page.fill('#bag-search', '');
  await submitAndWait(page, page.locator('#reserve-button'));
  assert.match(await page.locator('[data-ql-flash]').textContent(), /Reserved 5 units of 3 bags/);
  assert.equal(quantity('LF-0001'), '3');
  assert.equal(quantity('LF-0001-SHOW1'), '2');
  assert.equal(status('LF-0001-SHOW1'), 'Reserved For Show');

  // Two bottom bags.
  for (const [title, qty] of [['Mystery Charm', '3'], ['Sticker Pack', '1']]) {
    const row = page.locator('[data-testid=available-bottom-bags] tr', { hasText: title });
    await row.locator('input[type=checkbox]').check();
    await row.locator('input.qty').fill(qty);
  }
  await submitAndWait(page, page.locator('button:has-text("Add Selected Bottom Bags")'));
  assert.equal(bottomQuantity('Mystery Charm'), '3');
  assert.equal(await page.locator('[data-testid=total-quantity]').textContent(), '9');

  // Change one item and remove another.
  const stitch = page.locator('[data-testid=show-items] .item-row', { hasText: 'Stitch' });
  await stitch.locator('[data-testid=item-quantity]').fill('4');
  await submitAndWait(page, stitch.locator('button:has-text("Save")'));
  assert.equal(quantity('LF-0001'), '1');
  assert.equal(quantity('LF-0001-SHOW1'), '4');
  const ariel = page.locator('[data-testid=show-items] .item-row', { hasText: 'Ariel' });
  await submitAndWait(page, ariel.locator('button:has-text("Remove")'));
  assert.equal(quantity('LF-0003'), '2');
  assert.equal(sql("SELECT COUNT(*) FROM bags WHERE bag_id = 'LF-0003-SHOW1'"), '0');

  // Complete the show: its units are sold.
  await page.selectOption('#show_status', 'Completed');
  await page.fill('#gross_sales', '$250');
  await submitAndWait(page, page.locator('button:has-text("Save Tracking")'));
  assert.equal(await page.locator('[data-testid=show-status]').textContent(), 'Completed');
  assert.equal(status('LF-0001-SHOW1'), 'Sold');
  assert.equal(status('LF-0002-SHOW1'), 'Sold');
  assert.equal(quantity('LF-0001-SHOW1'), '4');
  await page.goto(quorlin.baseUrl + '/sold');
  await page.locator('.bag-card', { hasText: 'Stitch Mini Backpack' }).first().waitFor();

  // Another show: reserve, then delete it; every unit comes back.
  await page.goto(quorlin.baseUrl + '/seller-tools');
  await page.fill('#show_name', 'Sunday Try');
  await page.selectOption('#template_id', '');
  await submitAndWait(page, page.locator('button:has-text("Create Show")'));
  assert.match(page.url(), /\/seller-tools\/shows\/2/);
  await reserve(page, 'Haunted', 2);
  await reserve(page, 'Ariel', 9);
  await page.fill('#bag-search', '');
  await submitAndWait(page, page.locator('#reserve-button'));
  const charm = page.locator('[data-testid=available-bottom-bags] tr', { hasText: 'Mystery Charm' });
  await charm.locator('input[type=checkbox]').check();
  await charm.locator('input.qty').fill('2');
  await submitAndWait(page, page.locator('button:has-text("Add Selected Bottom Bags")'));
  assert.equal(quantity('LF-0002'), '0');
  assert.equal(quantity('LF-0003'), '0');
  assert.equal(bottomQuantity('Mystery Charm'), '1');

  await confirmAndWait(page, page.locator('button:has-text("Delete Show")'));
  assert.match(page.url(), /\/seller-tools\/show-tracking(\?|$)/);
  assert.match(await page.locator('[data-ql-flash]').textContent(), /Deleted the show Sunday Try/);
  assert.match(await page.locator('[data-ql-flash]').textContent(), /you can undo this from Restore Points/);
  assert.equal(quantity('LF-0002'), '2');
  assert.equal(quantity('LF-0003'), '2');
  assert.equal(bottomQuantity('Mystery Charm'), '3');
  assert.equal(sql("SELECT COUNT(*) FROM bags WHERE bag_id LIKE '%-SHOW2'"), '0');
  assert.equal(await page.locator('[data-testid=tracking-table] tbody tr').count(), 1);
  assert.equal(sql("SELECT COUNT(*) FROM restore_points WHERE action_type = 'Before Show Delete'"), '1');
  assertClean();
});
