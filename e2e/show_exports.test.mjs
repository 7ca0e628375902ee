import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startQuorlin, launchBrowser, openPage } from './support.mjs';

let quorlin;
let chromium;
let file;

function sql(statement) {
  return execFileSync('sqlite3', [file, statement], { encoding: 'utf8' }).trim();
}

before(async () => {
  quorlin = await startQuorlin();
  chromium = await launchBrowser();
  file = join(quorlin.home, 'Documents', 'QuorlinPro', 'collections', 'default_collection.lfi');
  // The collection file is laid out on the first page the program serves.
  await fetch(quorlin.baseUrl + '/seller-tools');
  sql("INSERT INTO shows (show_id, show_name, show_date) VALUES (1, 'Spooky Friday', '2026-10-30')");
  sql("INSERT INTO bags (bag_id, bag_name, bag_brand, status, quantity, estimated_value, storage_location, is_grail) VALUES " +
    "('LF-0001-SHOW1', 'Loungefly Haunted Mansion Mini Backpack', 'Loungefly', 'Reserved For Show', 3, '$80', 'Shelf 2', 1), " +
    "('LF-0002-SHOW1', 'Stitch Crossbody', 'Loungefly', 'Reserved For Show', 1, '$40', 'Shelf 1', 0)");
  sql("INSERT INTO show_items (show_id, bag_id, quantity, inventory_deducted) VALUES " +
    "(1, 'LF-0001-SHOW1', 3, 1), (1, 'LF-0002-SHOW1', 1, 1)");
  sql("INSERT INTO bottom_bags (bottom_bag_id, title, quantity, estimated_value, storage_location) VALUES (1, 'Mystery Charm', 5, '$5', 'Bin')");
  sql("INSERT INTO show_bottom_items (show_id, bottom_bag_id, quantity, inventory_deducted) VALUES (1, 1, 2, 1)");
});

after(async () => {
  await chromium?.close();
  await quorlin?.stop();
});

test('a seller downloads every export from the show page and ticks off the pull checklist', async () => {
  const { page, assertClean } = await openPage(chromium.browser);
  await page.goto(quorlin.baseUrl + '/seller-tools/shows/1');
  const exports = page.getByTestId('show-exports');

  const expected = [
    ['Whatnot Auction CSV', /^Spooky_Friday_whatnot_auction_listings_.*\.csv$/, '\uFEFFCategory,Sub Category,Title,',
      'LF Haunted Mansion Mini Backpack NWT'],
    ['Surprise Set Titles', /^Spooky_Friday_whatnot_surprise_set_.*\.txt$/, 'LF Haunted Mansion Mini Backpack NWT #001\n',
      'Mystery Charm NWOT #002\n'],
    ['Spot List CSV', /^Spooky_Friday_spot_list_.*\.csv$/, '\uFEFFSpot Number,Spot Label,', 'Spot 006'],
    ['Pull Checklist CSV', /^Spooky_Friday_pull_checklist_.*\.csv$/, '\uFEFFPulled,Storage Location,', ',Bin,Mystery Charm #001,'],
    ['Pull Checklist Text', /^Spooky_Friday_pull_checklist_.*\.txt$/, 'Spooky Friday Pull Checklist\nDate: 2026-10-30\n',
      '=== Shelf 2 ===\n[ ] Loungefly Haunted Mansion Mini Backpack #001 GRAIL | Value: $80 | Collection Grail\n'],
    ['Show Report CSV', /^Spooky_Friday_show_export_.*\.csv$/, '\uFEFFShow Name,Show Date,', 'Bottom Bag,BOTTOM-1,Mystery Charm'],
  ];
  for (const [label, name, start, inside] of expected) {
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      exports.getByRole('link', { name: label, exact: true }).click(),
    ]);
    assert.match(download.suggestedFilename(), name, label);
    const text = readFileSync(await download.path(), 'utf8');
    assert.ok(text.startsWith(start), `${label} starts with ${JSON.stringify(text.slice(0, 60))}`);
    assert.ok(text.includes(inside), `${label} holds ${inside}`);
  }
  // The downloads stay in the export folder too.
  const kept = execFileSync('ls', [join(quorlin.home, 'Documents', 'QuorlinPro', 'output', 'seller_exports')],
    { encoding: 'utf8' }).trim().split('\n');
  assert.equal(kept.length, 6);

  // The checklist page: shelves in order, ticks counted and kept across a reload.
  await Promise.all([page.waitForNavigation(), exports.getByRole('link', { name: 'Pull Checklist', exact: true }).click()]);
  assert.equal(await page.getByTestId('checklist-title').textContent(), 'Spooky Friday Pull Checklist');
  assert.deepEqual(await page.locator('.pull-group h2').allTextContents(), ['Bin', 'Shelf 1', 'Shelf 2']);
  assert.equal(await page.getByTestId('total-units').textContent(), '6');
  const shelf2 = page.locator('.pull-group', { hasText: 'Shelf 2' });
  await shelf2.locator('.pull-box').nth(0).check();
  await shelf2.locator('.pull-box').nth(2).check();
  assert.equal(await page.locator('#pulled-count').textContent(), '2');
  assert.equal(await shelf2.locator('.group-pulled').textContent(), '2');
  await page.reload();
  assert.equal(await page.locator('#pulled-count').textContent(), '2');
  assert.equal(await shelf2.locator('.pull-box').nth(1).isChecked(), false);
  await page.locator('.pull-group', { hasText: 'Shelf 1' }).locator('.pull-box').check();
  await page.locator('.pull-group', { hasText: 'Bin' }).locator('.pull-box').nth(0).check();
  await page.locator('.pull-group', { hasText: 'Bin' }).locator('.pull-box').nth(1).check();
  assert.equal(await page.locator('.pull-group.done').count(), 2);
  await page.click('#clear-pulled');
  assert.equal(await page.locator('#pulled-count').textContent(), '0');

  // An empty show still opens its checklist, and the Whatnot file says why there is none.
  sql("INSERT INTO shows (show_id, show_name) VALUES (2, 'Empty Show')");
  await page.goto(quorlin.baseUrl + '/seller-tools/shows/2/pull-checklist');
  await page.getByTestId('checklist-empty').waitFor();
  assertClean();
});
