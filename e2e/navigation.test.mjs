import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startQuorlin, launchBrowser, openPage } from './support.mjs';

let quorlin;
let chromium;
let collectionFile;

before(async () => {
  quorlin = await startQuorlin();
  chromium = await launchBrowser();
  collectionFile = join(quorlin.home, 'Documents', 'QuorlinPro', 'collections', 'default_collection.lfi');
  // The collection file appears with the first page that needs it.
  await fetch(`${quorlin.baseUrl}/collection`);
});

after(async () => {
  await chromium?.close();
  await quorlin?.stop();
});

const sql = (statement) => execFileSync('sqlite3', [collectionFile, statement], { encoding: 'utf8' }).trim();

// 30 generated bags, then the few the tests look for.
function seedBags() {
  sql('DELETE FROM bags; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) ' +
    "INSERT INTO bags (bag_id, bag_name, franchise, status, quantity, estimated_value) " +
    "SELECT printf('LF-%04d', i), 'Generated bag ' || i, 'Common', 'Personal Collection', 1, '$' || i FROM n");
  sql("INSERT INTO bags (bag_id, bag_name, franchise, character, status, quantity, estimated_value) VALUES " +
    "('LF-0031', 'Pikachu Mini Backpack', 'Pokémon', 'Pikachu', 'Personal Collection', 1, '$12,345,678.90'), " +
    "('LF-0032', 'Mickey Ears Crossbody', 'Disney', 'Mickey', 'Listed / In Store', 1, '$45')");
}

async function phonePage() {
  const context = await chromium.browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => { if (message.type() === 'error') problems.push(`console error: ${message.text()}`); });
  return { page, assertClean: () => { if (problems.length) throw new Error(problems.join('\n')); } };
}

const activeEntries = (page) => page.locator('.ql-nav-entry.is-active > .ql-nav-row .ql-nav-link').allTextContents();

test('every page carries one drawer that marks where the user is', async () => {
  const { page, problems } = await openPage(chromium.browser);
  const cases = [
    ['/collection', ['Orvane Hoard']],
    ['/collection?add=1', ['Orvane Hoard']],
    ['/wishlist', ['Orvane Hoard']],
    ['/analytics', ['Orvane Hoard', 'Reports']],
    ['/tools-hub', ['Maintenance']],
    ['/help-hub', ['Maintenance']],
    ['/hoard', ['Orvane Hoard']],
    ['/about', []],
    ['/community-hub', []],
    ['/no-such-page', []],
  ];
  for (const [path, active] of cases) {
    await page.goto(quorlin.baseUrl + path);
    assert.equal(await page.locator('nav.ql-global-nav').count(), 1, path);
    assert.deepEqual(await activeEntries(page), active, path);
    if (path === '/collection?add=1') await page.keyboard.press('Escape');
  }
  // The component sheet stands alone.
  await page.goto(quorlin.baseUrl + '/ui-components');
  assert.equal(await page.locator('nav.ql-global-nav').count(), 0);

  // Unknown addresses answer a page in the product's style, with a way back.
  const response = await page.goto(quorlin.baseUrl + '/no-such-page');
  assert.equal(response.status(), 404);
  assert.equal(await page.locator('h1').textContent(), 'Page not found');
  await Promise.all([page.waitForURL(/\/collection$/), page.click('a:has-text("Back to the inventory")')]);

  // Features not built yet are named as coming, never linked.
  await page.click('[data-ql-edge-nav-toggle]');
  assert.match(await page.locator('.ql-nav-entry:has-text("Owner Portal")').textContent(), /coming in a later version/);
  assert.equal(await page.locator('nav.ql-global-nav a[href="/owner-portal"]').count(), 0);
  // Chromium reports the 404 status of the unknown address by itself; nothing else may fail.
  assert.deepEqual(problems.filter((problem) => !/status of 404/.test(problem)), []);
});

test('on a phone the drawer waits behind the menu button and nothing scrolls sideways', async () => {
  seedBags();
  const { page, assertClean } = await phonePage();
  for (const path of ['/collection', '/edit/LF-0031', '/collections', '/analytics', '/tools-hub', '/help-hub', '/hoard', '/wishlist']) {
    await page.goto(quorlin.baseUrl + path);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.equal(overflow, 0, `${path} scrolls sideways by ${overflow}px`);
    const drawer = page.locator('nav.ql-global-nav');
    assert.equal(await drawer.isVisible(), false, path);
    await page.click('[data-ql-edge-nav-toggle]');
    await page.waitForFunction(() => document.querySelector('nav.ql-global-nav').classList.contains('is-open'));
    assert.equal(await drawer.getAttribute('aria-hidden'), 'false');
    assert.equal(await page.locator('[data-ql-edge-nav-toggle]').getAttribute('aria-expanded'), 'true');
    await page.keyboard.press('Escape');
    assert.equal(await drawer.getAttribute('aria-hidden'), 'true', path);
  }
  // The backdrop closes it too.
  await page.click('[data-ql-edge-nav-toggle]');
  await page.locator('[data-ql-edge-nav-backdrop]').click({ position: { x: 370, y: 400 } });
  assert.equal(await page.locator('nav.ql-global-nav').getAttribute('aria-hidden'), 'true');

  // The inventory: the search stays, the filters fold behind a button and do not stick.
  await page.goto(quorlin.baseUrl + '/collection');
  assert.equal(await page.locator('.toolbar').evaluate((node) => getComputedStyle(node).position), 'static');
  assert.equal(await page.locator('#filter-franchise').isVisible(), false);
  await page.click('#toggle-filters');
  assert.equal(await page.locator('#filter-franchise').isVisible(), true);

  // A large value stays on one line, inside its box.
  const value = page.locator('.snapshot-grid .money dd').first();
  const fits = await value.evaluate((node) => node.getClientRects().length === 1 && node.scrollWidth <= node.clientWidth + 1);
  assert.ok(fits, 'the collection value fits on one line');
  assertClean();
});

test('adding and deleting a bag say what happened, and the new card is shown', async () => {
  seedBags();
  const { page, assertClean } = await openPage(chromium.browser);
  await page.goto(quorlin.baseUrl + '/collection');
  assert.ok(await page.locator('.bag-card').count() < 33, 'only the first cards are drawn');
  await page.click('#open-add-bag');
  await page.locator('#add-bag [name=bag_name]').fill('Zebra Stripe Satchel');
  await Promise.all([page.waitForURL(/\/collection$/), page.click('#add-bag button:has-text("Save Bag")')]);
  assert.equal(await page.locator('[data-ql-flash] span').textContent(), 'Added Zebra Stripe Satchel (LF-0033).');
  // Drawn although it sorts after every card of the first page, in view and highlighted.
  const card = page.locator('.bag-card.is-new');
  assert.equal(await card.locator('.bag-name').textContent(), 'Zebra Stripe Satchel');
  assert.ok(await card.evaluate((node) => {
    const box = node.getBoundingClientRect();
    return box.top >= 0 && box.bottom <= window.innerHeight;
  }), 'the new card is in view');
  // The address loses the flag: a reload does not announce it again.
  await page.reload();
  assert.equal(await page.locator('[data-ql-flash]').count(), 0);

  // Deleting asks first, starting on the safe button.
  await page.goto(quorlin.baseUrl + '/edit/LF-0033');
  await page.click('#open-delete');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Keep It');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#confirm-delete').isVisible(), false);
  assert.equal(sql("SELECT count(*) FROM bags WHERE bag_id = 'LF-0033'"), '1');
  await page.click('#open-delete');
  await Promise.all([page.waitForURL(/\/collection$/), page.click('#confirm-delete button:has-text("Delete Bag")')]);
  assert.match(await page.locator('[data-ql-flash]').textContent(), /^Deleted Zebra Stripe Satchel \(LF-0033\)\./);
  assertClean();
});

test('backups, imports, new collections and the wishlist report back', async () => {
  const { page, assertClean } = await openPage(chromium.browser);
  await page.goto(quorlin.baseUrl + '/backup-database');
  await page.waitForURL(/\/collection$/);
  assert.match(await page.locator('[data-ql-flash]').textContent(), /^Backup made: default_collection_.*\.lfi\. /);

  await page.goto(quorlin.baseUrl + '/collections');
  await page.fill('#collection_name', 'Second Shelf');
  await Promise.all([page.waitForURL(/\/collections$/), page.click('button:has-text("Create")')]);
  assert.match(await page.locator('[data-ql-flash]').textContent(), /^Created the collection Second_Shelf; it is now the active collection\./);

  const copy = join(quorlin.home, 'Travel Bags.lfi');
  execFileSync('sqlite3', [collectionFile, `VACUUM INTO '${copy}'`]);
  await page.setInputFiles('#collection_file', copy);
  await Promise.all([page.waitForURL(/\/collections$/), page.click('button:has-text("Import"):not(:has-text("Package"))')]);
  assert.match(await page.locator('[data-ql-flash]').textContent(), /^Imported Travel_Bags; it is now the active collection\./);

  const active = join(quorlin.home, 'Documents', 'QuorlinPro', 'collections', 'Travel_Bags.lfi');
  execFileSync('sqlite3', [active, "INSERT INTO wishlist_items (wishlist_id, record_sync_id, bag_name, priority) VALUES " +
    "('WL-00000000000A', 's-a', 'Wanted One', 'High'), ('WL-00000000000B', 's-b', 'Wanted Two', 'Low')"]);
  await page.goto(quorlin.baseUrl + '/wishlist');
  await page.locator('.wish-card:has-text("Wanted Two") button:has-text("Remove")').click();
  await Promise.all([page.waitForURL(/\/wishlist$/), page.locator('dialog.ql-confirm .ql-confirm-yes').click()]);
  assert.match(await page.locator('[data-ql-flash]').textContent(), /^Removed the bag from your wishlist\./);
  await Promise.all([page.waitForURL(/\/edit\//),
    page.locator('.wish-card:has-text("Wanted One") button:has-text("Move to Inventory")').click()]);
  assert.match(await page.locator('[data-ql-flash]').textContent(), /^Moved the wish into your inventory as LF-\d{4}\./);
  await page.goto(quorlin.baseUrl + '/collections/open/default_collection');
  assertClean();
});

test('the keyboard opens a card, and search finds every word in any order, ignoring accents', async () => {
  seedBags();
  const { page, assertClean } = await openPage(chromium.browser);
  await page.goto(quorlin.baseUrl + '/collection');
  const names = () => page.locator('.bag-card .bag-name').allTextContents();

  // Enter on a focused card opens its detail, and it stays open.
  await page.locator('.bag-card').first().focus();
  assert.equal(await page.locator('.bag-card').first().evaluate((node) => getComputedStyle(node).outlineStyle), 'solid');
  await page.keyboard.press('Enter');
  const detail = page.locator('#bag-detail');
  await detail.waitFor({ state: 'visible' });
  await page.waitForTimeout(300);
  assert.equal(await detail.isVisible(), true);
  await page.keyboard.press('Escape');
  assert.equal(await detail.isVisible(), false);

  const cases = [
    ['pokemon', ['Pikachu Mini Backpack']],
    ['backpack PIKACHU', ['Pikachu Mini Backpack']],
    ['Pokémon', ['Pikachu Mini Backpack']],
    ['lf-0032', ['Mickey Ears Crossbody']],
    ['mickey pikachu', []],
  ];
  for (const [query, expected] of cases) {
    await page.fill('#bag-search', query);
    assert.deepEqual(await names(), expected, query);
  }

  // Search, filter and sort live in the address: a reload keeps them.
  await page.fill('#bag-search', 'generated');
  await page.selectOption('#filter-franchise', 'Common');
  await page.selectOption('#bag-sort', 'name-desc');
  const before = await names();
  assert.deepEqual(before.slice(0, 2), ['Generated bag 9', 'Generated bag 8']);
  await page.reload();
  assert.equal(await page.inputValue('#bag-search'), 'generated');
  assert.equal(await page.inputValue('#filter-franchise'), 'Common');
  assert.equal(await page.inputValue('#bag-sort'), 'name-desc');
  assert.deepEqual(await names(), before);
  assertClean();
});
