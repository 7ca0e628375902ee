import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync, existsSync, readdirSync, copyFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { deflateSync, crc32 } from 'node:zlib';
import { startQuorlin, launchBrowser, openPage } from './support.mjs';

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

// A small PNG of one colour, so different pictures have different bytes.
function png(width, height, [r, g, b]) {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array(width).fill([r, g, b]).flat())]);
  const pixels = deflateSync(Buffer.concat(Array(height).fill(row)));
  return Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), chunk('IHDR', header),
    chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}

function sql(file, statement) {
  return execFileSync('sqlite3', [file, statement], { encoding: 'utf8' }).trim();
}

function writeFile(path, content) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, content);
}

async function activeName(page) {
  return (await page.locator('[data-testid=active-collection-name]').textContent()).trim();
}

function card(page, name) {
  return page.locator(`article.collection-card[data-collection="${name}"]`);
}

test('a collection travels as a shareable package and comes back whole', async () => {
  const { page, assertClean } = await openPage(chromium.browser);
  const data = join(quorlin.home, 'Documents', 'QuorlinPro');
  const collections = join(data, 'collections');
  const photos = join(data, 'photos');

  // Opening and importing lead on to the inventory page of the collection just made active.
  async function toInventory(action, expectedName) {
    const [answer, inventoryPage] = await Promise.all([
      page.waitForResponse(/\/collections\/(open\/[^/]+|import-shareable)$/),
      page.waitForResponse(/\/collection(\?.*)?$/),
      action(),
    ]);
    assert.equal(answer.status(), 302);
    // An import names what it brought in; opening goes straight to the inventory.
    assert.match(answer.headers().location, /^\/collection($|\?flash=imported&flash_name=)/);
    assert.equal(inventoryPage.status(), 200);
    await page.waitForURL(/\/collection(\?.*)?$/);
    assert.equal(await page.locator('.collection-line strong').textContent(), expectedName);
  }

  await page.goto(`${quorlin.baseUrl}/collections`);
  for (const name of ['Personal Vault', 'Seller Stock']) {
    await page.fill('#collection_name', name);
    await page.click('button:has-text("Create")');
    await page.waitForURL('**/collections');
  }
  assert.equal(await activeName(page), 'Seller_Stock');
  assert.equal(await card(page, 'Personal_Vault').count(), 1);

  // Bags, a main image and a personal photo, stored the way the bag pages store them.
  const vault = join(collections, 'Personal_Vault.lfi');
  const collectionId = sql(vault, "SELECT value FROM app_metadata WHERE key = 'collection_id'");
  const personal = `personal/${collectionId}/LF-0001/20260101_101010_0123456789.png`;
  const mainImage = png(20, 20, [40, 160, 90]);
  const personalPhoto = png(24, 16, [200, 60, 120]);
  writeFile(join(photos, 'Stitch_Ears.png'), mainImage);
  writeFile(join(photos, personal), personalPhoto);
  sql(vault, `INSERT INTO bags (bag_id, bag_name, estimated_value, quantity, image_filename, is_grail)
      VALUES ('LF-0001', 'Stitch Ears', '$120', 1, 'Stitch_Ears.png', 1),
             ('LF-0002', 'Minnie Bow', '45.50', 2, '', 0),
             ('LF-0003', 'Sold Belle', '80', 1, '', 0);
    UPDATE bags SET status = 'Sold' WHERE bag_id = 'LF-0003';
    INSERT INTO bag_personal_photos (photo_id, bag_id, filename, is_display_image)
      VALUES ('photo-1', 'LF-0001', '${personal}', 1);`);

  // Switch to the vault and back.
  await toInventory(() => card(page, 'Personal_Vault').locator('a:has-text("Open")').click(),
    'Personal_Vault');
  await page.goto(`${quorlin.baseUrl}/collections`);
  assert.equal(await activeName(page), 'Personal_Vault');
  assert.match(await page.locator('.active-collection').textContent(), /\$211\.00/);
  await toInventory(() => card(page, 'Seller_Stock').locator('a:has-text("Open")').click(),
    'Seller_Stock');
  await page.goto(`${quorlin.baseUrl}/collections`);
  assert.equal(await activeName(page), 'Seller_Stock');

  // Rename the vault.
  const renameField = card(page, 'Personal_Vault').locator('input[name=new_collection_name]');
  await renameField.fill('Vault 2024');
  await card(page, 'Personal_Vault').locator('button:has-text("Rename")').click();
  await page.waitForURL('**/collections');
  assert.equal(await card(page, 'Personal_Vault').count(), 0);
  assert.equal(await card(page, 'Vault_2024').count(), 1);

  // Notes and a cover.
  const coverFile = join(quorlin.home, 'cover.png');
  writeFileSync(coverFile, png(64, 40, [91, 58, 140]));
  await card(page, 'Vault_2024').locator('a:has-text("Info")').click();
  await page.waitForURL('**/collections/info/Vault_2024');
  assert.equal(await page.locator('h1').textContent(), 'Edit Collection Info');
  assert.match(await page.locator('.collection-cover').textContent(), /No Collection Image/);
  await page.fill('#collection_notes', 'Disney park exclusives, kept in the glass cabinet.');
  await page.setInputFiles('#collection_cover', coverFile);
  await page.click('button:has-text("Save Collection Info")');
  await page.waitForURL('**/collections');
  const vaultCard = card(page, 'Vault_2024');
  assert.match(await vaultCard.locator('.collection-notes').textContent(), /glass cabinet/);
  const cover = vaultCard.locator('.collection-cover img');
  await cover.evaluate((img) => (img.complete ? null : new Promise((done) => { img.onload = done; })));
  assert.ok(await cover.evaluate((img) => img.naturalWidth) > 0, 'the cover is shown');

  // Export it as a package.
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    vaultCard.locator('a:has-text("Export Package")').click(),
  ]);
  assert.match(download.suggestedFilename(), /^Vault_2024_shareable_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.quorlin$/);
  const packageFile = join(quorlin.home, download.suggestedFilename());
  await download.saveAs(packageFile);

  // Delete it; its photos stay.
  await vaultCard.locator('button:has-text("Delete")').click();
  await page.locator('dialog.ql-confirm .ql-confirm-yes').click();
  await page.waitForURL('**/collections');
  await page.waitForSelector('article.collection-card[data-collection="Vault_2024"]', { state: 'detached' });
  assert.equal(existsSync(join(collections, 'Vault_2024.lfi')), false);
  assert.ok(existsSync(join(photos, personal)));
  const deleted = join(quorlin.home, 'Documents', 'QuorlinPro', 'output', 'db_backups', 'deleted_collections');
  assert.ok(readdirSync(deleted).some((name) => name.startsWith('Vault_2024_deleted_')), 'a copy is kept');
  assert.match(await page.locator('[data-ql-flash]').textContent(),
    /^Deleted the collection Vault_2024\. A copy is kept as Vault_2024_deleted_.*\.lfi .*to undo, import that file here\./);

  // A photo of that name on this computer is now another picture: the import must not touch it.
  const otherPicture = png(20, 20, [250, 210, 0]);
  writeFileSync(join(photos, 'Stitch_Ears.png'), otherPicture);

  // Import the package back.
  await page.setInputFiles('#shareable_file', packageFile);
  await toInventory(() => page.click('button:has-text("Import Package")'), 'Vault_2024');
  await page.goto(`${quorlin.baseUrl}/collections`);
  assert.equal(await activeName(page), 'Vault_2024');
  const active = await page.locator('.active-collection').textContent();
  assert.match(active, /\$211\.00/);
  assert.match(active, /glass cabinet/);

  const imported = join(collections, 'Vault_2024.lfi');
  assert.equal(sql(imported, "SELECT value FROM app_metadata WHERE key = 'collection_id'"), collectionId);
  assert.equal(sql(imported, 'SELECT bag_id FROM bags ORDER BY bag_id'), 'LF-0001\nLF-0002\nLF-0003');
  assert.equal(sql(imported, 'SELECT filename FROM bag_personal_photos'), personal);
  assert.deepEqual(readFileSync(join(photos, personal)), personalPhoto);
  assert.deepEqual(readFileSync(join(photos, 'Stitch_Ears.png')), otherPicture);
  assert.equal(sql(imported, "SELECT image_filename FROM bags WHERE bag_id = 'LF-0001'"), 'Stitch_Ears_2.png');
  assert.deepEqual(readFileSync(join(photos, 'Stitch_Ears_2.png')), mainImage);
  assertClean();
});

test('a refused upload explains itself and the manager still works', async () => {
  const { page, problems, assertClean } = await openPage(chromium.browser);
  await page.goto(`${quorlin.baseUrl}/collections`);
  const fake = join(quorlin.home, 'Notes.lfi');
  writeFileSync(fake, 'these are my notes, not a collection');
  await page.setInputFiles('#collection_file', fake);
  // The refusal is an error page with status 400; the browser reports that status on its own.
  const [response] = await Promise.all([
    page.waitForResponse('**/collections/import'),
    page.click('button:has-text("Import")'),
  ]);
  assert.equal(response.status(), 400);
  await page.waitForLoadState('load');
  assert.match(await page.locator('.error-card').textContent(), /not a readable SQLite database/);
  await page.click('a:has-text("Back to Collections")');
  await page.waitForURL('**/collections');
  assert.equal(existsSync(join(quorlin.home, 'Documents', 'QuorlinPro', 'collections', 'Notes.lfi')), false);
  // The browser reports the refusal's status itself; nothing else may have gone wrong.
  const expected = problems.filter((p) => /status of 400/.test(p));
  assert.equal(expected.length, 1);
  problems.splice(problems.indexOf(expected[0]), 1);
  assertClean();
});

test('a file whose name is no collection name gets a notice and no buttons', async () => {
  const { page, assertClean } = await openPage(chromium.browser);
  await page.goto(`${quorlin.baseUrl}/collections`);
  const collections = join(quorlin.home, 'Documents', 'QuorlinPro', 'collections');
  const existing = readdirSync(collections).find((name) => name.endsWith('.lfi'));
  copyFileSync(join(collections, existing), join(collections, '日本 bags.lfi'));
  await page.reload();
  const odd = page.locator('article.collection-card[data-collection="日本 bags"]');
  assert.match(await odd.locator('[data-testid="collection-notice"]').textContent(),
    /日本 bags\.lfi has a name Quorlin cannot use/);
  assert.equal(await odd.locator('button, a.button').count(), 0);
  assertClean();
});
