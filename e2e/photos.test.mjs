import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { startQuorlin, launchBrowser, openPage } from './support.mjs';
import { makePng } from './images.mjs';

let quorlin;
let chromium;
let collectionFile;
let photosFolder;

before(async () => {
  quorlin = await startQuorlin();
  chromium = await launchBrowser();
  collectionFile = join(quorlin.home, 'Documents', 'QuorlinPro', 'collections', 'default_collection.lfi');
  photosFolder = join(quorlin.home, 'Documents', 'QuorlinPro', 'photos');
});

after(async () => {
  await chromium?.close();
  await quorlin?.stop();
});

async function addBag(name) {
  const form = new FormData();
  form.append('bag_name', name);
  const response = await fetch(`${quorlin.baseUrl}/add`, { method: 'POST', body: form, redirect: 'manual' });
  assert.equal(response.status, 302, await response.text());
}

// The width of the picture a bag's card shows, once it has loaded; the test photos differ in width.
async function cardImageWidth(page, name) {
  const image = page.locator(`.bag-card:has-text("${name}") img.bag-image`);
  await image.scrollIntoViewIfNeeded();
  return image.evaluate((img) => new Promise((resolve) => {
    if (img.complete && img.naturalWidth) resolve(img.naturalWidth);
    else img.addEventListener('load', () => resolve(img.naturalWidth), { once: true });
  }));
}

// The action posts a form that leads back to the page the browser is on, so the address proves
// nothing: wait for the new document itself.
async function submitAndReload(page, action) {
  await Promise.all([
    page.waitForEvent('framenavigated', { predicate: (frame) => frame === page.mainFrame() }),
    action(),
  ]);
  await page.waitForLoadState();
}

function personalFiles() {
  const found = [];
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      if (entry.isDirectory()) walk(join(folder, entry.name));
      else found.push(entry.name);
    }
  };
  walk(join(photosFolder, 'personal'));
  return found;
}

test('a collector adds two photos, shows the second on the card, deletes it and the first takes over', async () => {
  await addBag('Stitch Mini Backpack');
  const { page, assertClean } = await openPage(chromium.browser);
  await page.goto(quorlin.baseUrl + '/edit/LF-0001');
  assert.match(await page.locator('.edit-side').textContent(), /No personal photos yet/);

  // Two photos in one go; the first becomes the display photo.
  await page.locator('#edit-personal_photos').setInputFiles([
    { name: 'front.png', mimeType: 'image/png', buffer: makePng(40, 30, [200, 60, 60]) },
    { name: 'Back View.PNG', mimeType: 'image/png', buffer: makePng(50, 30, [60, 60, 200]) },
  ]);
  await Promise.all([page.waitForURL(/saved=1/), page.click('button:has-text("Save Changes")')]);
  const photos = page.locator('#photo-gallery .gallery-photo');
  assert.equal(await photos.count(), 2);
  assert.equal(await page.locator('.gallery-photo.display-photo').count(), 1);
  assert.match(await photos.first().textContent(), /Display photo/);
  const widths = () => photos.locator('img').evaluateAll((images) => images.map((img) => img.naturalWidth));
  await page.waitForFunction(() => [...document.querySelectorAll('#photo-gallery img')]
    .every((img) => img.complete && img.naturalWidth > 0));
  assert.deepEqual(await widths(), [40, 50]);
  assert.equal(personalFiles().length, 2);

  await page.goto(quorlin.baseUrl + '/collection');
  assert.equal(await cardImageWidth(page, 'Stitch Mini Backpack'), 40);

  // The second becomes the display photo: first in the gallery and on the card.
  await page.goto(quorlin.baseUrl + '/edit/LF-0001');
  await submitAndReload(page, () => photos.nth(1).locator('button:has-text("Make Display")').click());
  await page.waitForFunction(() => [...document.querySelectorAll('#photo-gallery img')]
    .every((img) => img.complete && img.naturalWidth > 0));
  assert.deepEqual(await widths(), [50, 40]);
  assert.match(await photos.first().textContent(), /Display photo/);
  await page.goto(quorlin.baseUrl + '/collection');
  assert.equal(await cardImageWidth(page, 'Stitch Mini Backpack'), 50);

  // Deleting it asks first; keeping it changes nothing.
  await page.goto(quorlin.baseUrl + '/edit/LF-0001');
  const confirm = page.locator('dialog.ql-confirm');
  await photos.first().locator('button:has-text("Delete")').click();
  await confirm.locator('.ql-confirm-no').click();
  assert.equal(await photos.count(), 2);
  await photos.first().locator('button:has-text("Delete")').click();
  assert.match(await confirm.locator('.ql-confirm-text').textContent(), /Delete this photo\?/);
  await submitAndReload(page, () => confirm.locator('.ql-confirm-yes').click());
  assert.equal(await photos.count(), 1);
  assert.match(await photos.first().textContent(), /Display photo/);
  assert.equal(personalFiles().length, 1);
  await page.goto(quorlin.baseUrl + '/collection');
  assert.equal(await cardImageWidth(page, 'Stitch Mini Backpack'), 40);

  // A photo above the size limit is refused before anything is sent.
  await page.goto(quorlin.baseUrl + '/edit/LF-0001');
  // Given by path: the browser reads it from disk rather than receiving 25 MB over its protocol.
  const huge = join(quorlin.home, 'huge.jpg');
  writeFileSync(huge, Buffer.alloc(25 * 1024 * 1024 + 1));
  await page.locator('#edit-personal_photos').setInputFiles(huge);
  const sizeError = page.locator('#photo-size-error');
  assert.match(await sizeError.textContent(), /at most 25 MB each.*huge\.jpg/);
  assert.equal(await page.locator('#edit-personal_photos').evaluate((input) => input.files.length), 0);
  assertClean();
});

test('a catalogue-linked bag keeps its catalogue image on the card', async () => {
  writeFileSync(join(photosFolder, 'catalogue_ariel.png'), makePng(60, 30, [20, 160, 90]));
  execFileSync('sqlite3', [collectionFile, "INSERT INTO bags (bag_id, bag_name, status, quantity, " +
    "image_filename, catalog_id) VALUES ('LF-0100', 'Ariel Linked', 'Personal Collection', 1, " +
    "'catalogue_ariel.png', 'cat-42')"]);
  const { page, assertClean } = await openPage(chromium.browser);
  await page.goto(quorlin.baseUrl + '/edit/LF-0100');
  await page.locator('#edit-personal_photos').setInputFiles(
    { name: 'mine.png', mimeType: 'image/png', buffer: makePng(44, 30, [10, 10, 10]) });
  await Promise.all([page.waitForURL(/saved=1/), page.click('button:has-text("Save Changes")')]);
  assert.equal(await page.locator('#photo-gallery .gallery-photo').count(), 1);
  assert.equal(await page.locator('#photo-gallery button:has-text("Make Display")').count(), 0);
  assert.match(await page.locator('.edit-side').textContent(), /keep the catalogue image/);
  await page.goto(quorlin.baseUrl + '/collection');
  assert.equal(await cardImageWidth(page, 'Ariel Linked'), 60);
  assertClean();
});

test('the missing image report shows broken links, bags without image and unused files', async () => {
  execFileSync('sqlite3', [collectionFile, 'DELETE FROM bags; DELETE FROM bag_personal_photos; ' +
    "INSERT INTO bags (bag_id, bag_name, status, quantity, image_filename) VALUES " +
    "('LF-0001', 'Has Image', 'Personal Collection', 1, 'has_image.png'), " +
    "('LF-0002', 'Broken <Link> Tote', 'Personal Collection', 1, 'gone_away.jpg'), " +
    "('LF-0003', 'Never Photographed', 'Personal Collection', 1, '')"]);
  mkdirSync(photosFolder, { recursive: true });
  writeFileSync(join(photosFolder, 'has_image.png'), makePng(8, 8, [1, 2, 3]));
  writeFileSync(join(photosFolder, 'left_over.webp'), makePng(8, 8, [1, 2, 3]));

  const { page, assertClean } = await openPage(chromium.browser);
  await page.goto(quorlin.baseUrl + '/missing-images');
  assert.equal(await page.title(), 'Missing Images · Quorlin');
  assert.equal(await page.locator('h1').textContent(), 'Missing Image Report');
  assert.equal(await page.locator('#image-verdict').textContent(), 'Image issues found. Review the sections below.');
  const rows = (section) => page.locator(`#${section} tbody tr`).evaluateAll(
    (trs) => trs.map((tr) => [...tr.cells].map((cell) => cell.textContent)));
  assert.deepEqual(await rows('broken-links'), [['LF-0002', 'Broken <Link> Tote', 'gone_away.jpg']]);
  assert.deepEqual(await rows('no-image-bags'), [['LF-0003', 'Never Photographed']]);
  assert.ok((await rows('unused-files')).some(([name]) => name === 'left_over.webp'));
  assert.ok(!(await rows('unused-files')).some(([name]) => name === 'has_image.png'));

  // The report leads to the bag and on to the full health check.
  await Promise.all([page.waitForURL(/\/edit\/LF-0002$/), page.click('#broken-links a:has-text("LF-0002")')]);
  assert.match(await page.locator('#main-image-missing').textContent(), /Image file missing: gone_away\.jpg/);
  await page.goBack();
  await Promise.all([page.waitForURL(/\/health-check$/), page.click('a:has-text("Full Health Check")')]);
  assertClean();
});
