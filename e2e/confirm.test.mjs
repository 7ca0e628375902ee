// Actions that replace or delete the user's data ask first in the product's own dialog; Cancel
// leaves everything as it was, and the answer afterwards says how to undo what was done.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { startQuorlin, launchBrowser, openPage } from './support.mjs';

let quorlin;
let chromium;
let collectionFile;
let backupsFolder;

before(async () => {
  quorlin = await startQuorlin();
  chromium = await launchBrowser();
  const data = join(quorlin.home, 'Documents', 'QuorlinPro');
  collectionFile = join(data, 'collections', 'default_collection.lfi');
  backupsFolder = join(data, 'output', 'db_backups');
  await fetch(`${quorlin.baseUrl}/collection`);
});

after(async () => {
  await chromium?.close();
  await quorlin?.stop();
});

const sql = (statement) => execFileSync('sqlite3', [collectionFile, statement], { encoding: 'utf8' }).trim();
const bagIds = () => sql('SELECT group_concat(bag_id) FROM (SELECT bag_id FROM bags ORDER BY bag_id)');
const preRestoreCopies = () => readdirSync(backupsFolder).filter((name) => name.includes('_pre_restore_'));

test('restoring the newest backup asks first, and Cancel keeps the collection', async () => {
  const { page, assertClean } = await openPage(chromium.browser);
  sql("INSERT INTO bags (bag_id, bag_name, status, quantity) VALUES ('LF-0001', 'Kept Tote', 'Personal Collection', 1)");
  await page.goto(quorlin.baseUrl + '/backup-database');
  await page.waitForURL(/\/collection$/);
  sql("INSERT INTO bags (bag_id, bag_name, status, quantity) VALUES ('LF-0002', 'Later Satchel', 'Personal Collection', 1)");

  await page.goto(quorlin.baseUrl + '/tools-hub');
  const dialog = page.locator('dialog.ql-confirm');
  await page.click('a:has-text("Restore Collection")');
  await dialog.waitFor({ state: 'visible' });
  assert.match(await dialog.textContent(), /Replace the active collection with its newest backup\?/);
  // The safe answer has the focus, so Enter at once never restores.
  assert.equal(await dialog.locator('button:focus').textContent(), 'Cancel');
  await dialog.locator('button:has-text("Cancel")').click();
  await dialog.waitFor({ state: 'hidden' });
  assert.match(page.url(), /\/tools-hub$/);
  assert.equal(bagIds(), 'LF-0001,LF-0002');
  assert.deepEqual(preRestoreCopies(), []);

  await page.click('a:has-text("Restore Collection")');
  await Promise.all([page.waitForURL(/\/collection$/), dialog.locator('button:has-text("Restore Collection")').click()]);
  assert.equal(bagIds(), 'LF-0001');
  const kept = preRestoreCopies();
  assert.equal(kept.length, 1);
  const flash = await page.locator('[data-ql-flash]').textContent();
  assert.match(flash, /^Restored the active collection from default_collection_backup_/);
  assert.ok(flash.includes(`kept as ${kept[0]}`) && /to undo, import that file/.test(flash), flash);
  assertClean();
});

test('restoring a restore point asks first, and the answer names the point that undoes it', async () => {
  const { page, assertClean } = await openPage(chromium.browser);
  await page.goto(quorlin.baseUrl + '/seller-tools/activity');
  await page.fill('input[name="label"]', 'Before the sale');
  await Promise.all([page.waitForURL(/\/seller-tools\/activity/), page.click('button:has-text("Create Restore Point")')]);
  sql("INSERT INTO bags (bag_id, bag_name, status, quantity) VALUES ('LF-0003', 'After Point Clutch', 'Personal Collection', 1)");

  const row = page.locator('form[data-confirm*="to “Before the sale”"]');
  const dialog = page.locator('dialog.ql-confirm');
  await row.locator('button[type=submit]').click();
  await dialog.waitFor({ state: 'visible' });
  await dialog.locator('button:has-text("Cancel")').click();
  await dialog.waitFor({ state: 'hidden' });
  assert.equal(bagIds(), 'LF-0001,LF-0003');

  await row.locator('button[type=submit]').click();
  await Promise.all([page.waitForURL(/\/seller-tools\/activity/), dialog.locator('.ql-confirm-yes').click()]);
  assert.equal(bagIds(), 'LF-0001');
  assert.match(await page.locator('main').textContent(), /Restore point #\d+ saved the state just before: restore it below to undo this\./);
  // Both the point used and the safety point stay listed.
  assert.equal(await page.locator('form[data-confirm*="to “Before the sale”"]').count(), 1);
  assert.equal(await page.locator('form[data-confirm*="to “Before restore to Before the sale”"]').count(), 1);
  assertClean();
});
