import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startQuorlin, launchBrowser, openPage } from './support.mjs';
import { makePng } from './images.mjs';

let quorlin;
let chromium;
let file;

const names = ['Stitch Mini Backpack', 'Haunted Mansion Crossbody', 'Ariel Shell Wallet',
  'Totoro Umbrella Tote', 'Eevee Quilted Backpack', 'Jack Skellington Glow Bag', 'Pooh Hunny Pot'];

before(async () => {
  quorlin = await startQuorlin();
  chromium = await launchBrowser();
  const data = join(quorlin.home, 'Documents', 'QuorlinPro');
  file = join(data, 'collections', 'default_collection.lfi');
  mkdirSync(join(data, 'photos'), { recursive: true });
  const colours = [[91, 58, 140], [214, 104, 130], [52, 120, 132]];
  colours.forEach((rgb, i) => writeFileSync(join(data, 'photos', `bag_${i}.png`), makePng(400, 300, rgb)));
  const rows = names.map((name, i) =>
    `('LF-000${i + 1}', '${name}', 'General Inventory', 1, '$${40 + i * 5}', 'Like new', ` +
    `'${i < 3 ? `bag_${i}.png` : (i === 3 ? 'missing.png' : '')}')`);
  sql('INSERT INTO bags (bag_id, bag_name, status, quantity, estimated_value, condition, image_filename) VALUES ' +
    rows.join(', '));
});

after(async () => {
  await chromium?.close();
  await quorlin?.stop();
});

function sql(statement) {
  return execFileSync('sqlite3', [file, statement], { encoding: 'utf8' }).trim();
}

test('a seller previews a seven-bag list as two feed pages and exports them', async () => {
  const { page, assertClean } = await openPage(chromium.browser);
  await page.goto(quorlin.baseUrl + '/seller-tools/facebook-sales');
  await page.fill('#list_name', 'Holiday Sale');
  await page.fill('#seller_name', 'Mara');
  await Promise.all([page.waitForNavigation(), page.locator('button:has-text("Create Sales List")').click()]);
  assert.match(page.url(), /\/seller-tools\/facebook-sales\/1$/);

  // Every bag goes on the list, each with its price.
  for (const [i, name] of names.entries()) {
    await page.fill('#bag-search', name);
    const line = page.locator('#bag-rows tr', { hasText: name });
    await line.locator('input[data-field=price]').fill(String(60 + i * 10));
    assert.equal(await line.locator('input.pick').isChecked(), true);
  }
  await page.fill('#bag-search', '');
  await Promise.all([page.waitForNavigation(), page.locator('#list-button').click()]);
  assert.equal(sql('SELECT COUNT(*) FROM facebook_sales_items'), '7');

  // Two feed pages (4 and 3 bags), drawn by the program and shown on the list page.
  const previews = page.locator('.fb-previews img');
  assert.equal(await previews.count(), 2);
  for (let i = 0; i < 2; i++) {
    const image = previews.nth(i);
    await image.scrollIntoViewIfNeeded();
    await page.waitForFunction((img) => img.complete && img.naturalWidth > 0, await image.elementHandle());
    assert.equal(await image.evaluate((img) => img.naturalWidth), 1440);
  }
  const second = await page.request.get(quorlin.baseUrl + '/seller-tools/facebook-sales/1/preview-image?page=2');
  assert.equal(second.status(), 200);
  assert.equal(second.headers()['content-type'], 'image/png');
  assert.equal(second.headers()['cache-control'], 'no-store');
  const beyond = await page.request.get(quorlin.baseUrl + '/seller-tools/facebook-sales/1/preview-image?page=3');
  assert.equal(beyond.status(), 404);
  assert.equal(await beyond.text(), 'Preview page not found.');

  // The export downloads the zip of both pages; the pages stay beside it.
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.locator('a:has-text("Export the sales images")').click(),
  ]);
  assert.match(download.suggestedFilename(), /^Holiday_Sale_\d{8}_\d{6}_\d{6}_facebook_feed_pages\.zip$/);
  const exports = readdirSync(join(quorlin.home, 'Documents', 'QuorlinPro', 'output', 'facebook_exports')).sort();
  assert.equal(exports.length, 3);
  assert.match(exports[1], /_feed_page_1\.png$/);
  assert.match(exports[2], /_feed_page_2\.png$/);
  assertClean();
});
