import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startQuorlin, launchBrowser, openPage } from './support.mjs';
import { makePng } from './images.mjs';

let quorlin;
let chromium;
let file;

before(async () => {
  quorlin = await startQuorlin();
  chromium = await launchBrowser();
  file = join(quorlin.home, 'Documents', 'QuorlinPro', 'collections', 'default_collection.lfi');
  sql("INSERT INTO bags (bag_id, bag_name, status, quantity, estimated_value, sales_location) VALUES " +
    "('LF-0001', 'Stitch Mini Backpack', 'General Inventory', 5, '$80', 'Shelf A'), " +
    "('LF-0002', 'Haunted Mansion Crossbody', 'Listed / In Store', 2, '$65', 'Booth 4'), " +
    "('LF-0003', 'Ariel Shell Wallet', 'Sold', 1, '$40', '')");
});

after(async () => {
  await chromium?.close();
  await quorlin?.stop();
});

function sql(statement) {
  return execFileSync('sqlite3', [file, statement], { encoding: 'utf8' }).trim();
}

const row = (bagId) => sql(`SELECT quantity || '|' || status || '|' || COALESCE(sales_location, '') FROM bags WHERE bag_id = '${bagId}'`);

async function submitAndWait(page, locator) {
  await Promise.all([page.waitForNavigation(), locator.click()]);
}

async function pick(page, name, fields) {
  await page.fill('#bag-search', name);
  const line = page.locator('#bag-rows tr', { hasText: name });
  for (const [field, value] of Object.entries(fields)) await line.locator(`input[data-field=${field}]`).fill(value);
  assert.equal(await line.locator('input.pick').isChecked(), true);
}

test('a seller lists bags on Facebook, sells one and returns the rest', async () => {
  const { page, assertClean } = await openPage(chromium.browser);
  const banner = join(quorlin.home, 'banner.png');
  writeFileSync(banner, makePng(240, 80, [91, 58, 140]));

  // A new list with a banner, from the seller tools.
  await page.goto(quorlin.baseUrl + '/seller-tools');
  await submitAndWait(page, page.locator('nav[aria-label="Seller tools"] a:has-text("Facebook Sales")'));
  await page.fill('#list_name', 'Spring Clear-Out');
  await page.fill('#sale_headline', 'Spring Loungefly Sale');
  await page.fill('#seller_name', 'Ava');
  await page.fill('#group_name', 'Loungefly Buy Sell Trade');
  await page.setInputFiles('#banner_image', banner);
  await submitAndWait(page, page.locator('button:has-text("Create Sales List")'));
  assert.match(page.url(), /\/seller-tools\/facebook-sales\/1/);
  assert.equal(await page.locator('[data-testid=list-name]').textContent(), 'Spring Clear-Out');
  assert.match(await page.locator('.ql-flash').textContent(), /Created the sales list Spring Clear-Out/);
  const bannerImage = page.locator('[data-testid=banner-preview]');
  await bannerImage.waitFor();
  assert.ok(await bannerImage.evaluate((img) => img.complete && img.naturalWidth === 240));

  // The sold bag is not offered; part of one bag and the whole of another are listed.
  assert.equal(await page.locator('#bag-rows tr', { hasText: 'Ariel Shell Wallet' }).count(), 0);
  await pick(page, 'Stitch', { qty: '2', price: '$75', shipping: '$8' });
  await pick(page, 'Haunted', { qty: '2', price: '$60', notes: 'Tags attached' });
  await page.fill('#bag-search', '');
  await submitAndWait(page, page.locator('#list-button'));
  assert.match(await page.locator('.ql-flash').textContent(), /Listed 4 units of 2 bags/);
  assert.equal(row('LF-0001'), '3|General Inventory|Shelf A');
  assert.equal(row('LF-0001-FB1'), '2|Facebook Listed|Facebook: Spring Clear-Out');
  assert.equal(row('LF-0002'), '2|Facebook Listed|Facebook: Spring Clear-Out');
  assert.equal(await page.locator('[data-testid=total-quantity]').textContent(), '4');
  assert.equal(await page.locator('[data-testid=total-price]').textContent(), '$270.00');
  assert.equal(await page.locator('#bag-rows tr', { hasText: 'Stitch' }).count(), 0);

  // One is sold on Facebook: its row is sold with it, and comes back when the sale is undone.
  const haunted = page.locator('[data-testid=fb-items] .fb-item', { hasText: 'Haunted' });
  await submitAndWait(page, haunted.locator('button:has-text("Mark Sold")'));
  assert.equal(await haunted.locator('[data-testid=item-status]').textContent(), 'Sold');
  assert.equal(await page.locator('[data-testid=sold-value]').textContent(), '$120.00');
  assert.equal(row('LF-0002'), '2|Sold|Facebook: Spring Clear-Out');
  await submitAndWait(page, haunted.locator('button:has-text("Mark Available")'));
  assert.equal(row('LF-0002'), '2|Facebook Listed|Facebook: Spring Clear-Out');

  // The rest goes back: every item is removed and returned.
  for (const name of ['Stitch', 'Haunted']) {
    const item = page.locator('[data-testid=fb-items] .fb-item', { hasText: name });
    await item.locator('button:has-text("Remove")').click();
    await Promise.all([page.waitForNavigation(), page.locator('dialog.ql-confirm .ql-confirm-yes').click()]);
    assert.match(await page.locator('.ql-flash').textContent(), /went back to the inventory/);
  }
  assert.equal(await page.locator('[data-testid=fb-items]').count(), 0);
  assert.equal(row('LF-0001'), '5|General Inventory|Shelf A');
  assert.equal(row('LF-0002'), '2|Listed / In Store|Booth 4');
  assert.equal(sql("SELECT COUNT(*) FROM bags WHERE bag_id LIKE '%-FB%'"), '0');

  // Every unit is back in the collection.
  await page.goto(quorlin.baseUrl + '/collection');
  for (const [name, qty] of [['Stitch Mini Backpack', '5'], ['Haunted Mansion Crossbody', '2']]) {
    const card = page.locator('.bag-card', { hasText: name });
    await card.waitFor();
    assert.equal(await card.locator('dt:has-text("Qty:") + dd').textContent(), qty);
  }

  // The lists page counts the list.
  await page.goto(quorlin.baseUrl + '/seller-tools/facebook-sales');
  assert.equal(await page.locator('[data-testid=list-count]').textContent(), '1');
  assert.equal(await page.locator('[data-testid=fb-lists] tbody tr').count(), 1);
  assertClean();
});
