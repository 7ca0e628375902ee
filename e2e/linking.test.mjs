import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startQuorlin, launchBrowser, openPage } from './support.mjs';
import { startCatalogueService } from './online_catalogue_service.mjs';

// More candidates than the page builds at first, so some rows are not on the page yet, and more
// checked rows than one post could carry as six form parts each (the server reads 1,024 parts).
const manyBags = 200;
const manyId = (i) => `5a0e7c1e-0000-4000-9000-${String(i + 1).padStart(12, '0')}`;

let service;
let quorlin;
let chromium;
let file;

const ids = {
  ariel: '5a0e7c1e-0000-4000-8000-000000000001',
  mickey: '5a0e7c1e-0000-4000-8000-000000000002',
  stitchFunko: '5a0e7c1e-0000-4000-8000-000000000003',
  stitchSurf: '5a0e7c1e-0000-4000-8000-000000000004',
};

before(async () => {
  service = await startCatalogueService({
    seed(folder) {
      const record = (id, bag_name, brand, franchise, character_theme) =>
        ({ id, bag_name, brand, franchise, character_theme, catalog_status: 'approved' });
      writeFileSync(join(folder, 'bags_master.json'), JSON.stringify([
        record(ids.ariel, 'Ariel Shell Backpack', 'Loungefly', 'Little Mermaid', 'Ariel'),
        record(ids.mickey, 'Mickey Classic', 'Loungefly', 'Disney', 'Mickey'),
        record(ids.stitchFunko, 'Stitch Luau', 'Funko', 'Lilo & Stitch', 'Stitch'),
        record(ids.stitchSurf, 'Stitch Luau Surf', 'Loungefly', 'Lilo & Stitch', 'Stitch'),
        ...Array.from({ length: manyBags }, (_, i) => record(manyId(i), `Haunted Mansion Print ${i + 1}`,
          'Loungefly', 'Haunted Mansion', 'Madame Leota')),
      ]));
    },
  });
  quorlin = await startQuorlin({ env: { QUORLIN_APP_DIR: service.appDir } });
  chromium = await launchBrowser();
  file = join(quorlin.home, 'Documents', 'QuorlinPro', 'collections', 'default_collection.lfi');
  sql("INSERT INTO bags (bag_id, bag_name, bag_brand, franchise, character, exclusive, quantity) VALUES " +
    "('L-1', 'Ariel Shell Mini Backpack', 'Loungefly', 'Little Mermaid', 'Ariel', '', 1), " +
    "('L-2', 'Mickey Classic', 'Loungefly', 'Disney', 'Mickey', '', 1), " +
    "('L-3', 'Mickey Classic', 'Loungefly', 'Disney', 'Mickey', 'BoxLunch', 1), " +
    "('L-4', 'Stitch Luau', 'Loungefly', 'Lilo & Stitch', 'Stitch', '', 1)");
});

after(async () => {
  await chromium?.close();
  await quorlin?.stop();
  await service?.stop();
});

function sql(statement) {
  return execFileSync('sqlite3', [file, statement], { encoding: 'utf8' }).trim();
}

const link = (bagId) => sql(`SELECT catalog_id || ' ' || catalog_match_status FROM bags WHERE bag_id = '${bagId}'`);

test('a collector links a strict match, a reviewed alternative and sees a conflict held back', async () => {
  const { page, assertClean } = await openPage(chromium.browser);
  await page.goto(quorlin.baseUrl + '/collection');
  await Promise.all([page.waitForNavigation(),
    page.getByRole('link', { name: 'Link 4 bag(s) to the online catalogue' }).click()]);
  await page.getByRole('heading', { name: 'Orvane Link' }).waitFor();

  const row = (bagId) => page.locator('#candidate-rows tr', { has: page.locator('code', { hasText: bagId }) });
  const box = (bagId) => row(bagId).locator('input[type=checkbox]');
  assert.equal(await page.locator('#candidate-rows tr').count(), 4);
  assert.equal(await box('L-1').isChecked(), true);
  assert.equal(await box('L-2').isChecked(), true);
  // The same record for another bag group is a conflict, unchecked.
  assert.equal(await box('L-3').isChecked(), false);
  await row('L-3').getByText('Online ID also matched a different local bag group').waitFor();
  // A Funko record with the same name is only a possible match.
  assert.equal(await box('L-4').isChecked(), false);
  await row('L-4').getByText('Blocked from bulk apply under 90%').waitFor();

  // The collector reviews the Stitch bag and picks the Loungefly record by hand.
  await row('L-4').getByRole('button', { name: 'Review Matches' }).click();
  const dialog = page.locator('#alternatives-dialog');
  await dialog.waitFor();
  await dialog.locator('li', { hasText: ids.stitchSurf }).getByRole('button', { name: 'Use This Match' }).click();
  await dialog.waitFor({ state: 'hidden' });
  assert.equal(await box('L-4').isChecked(), true);
  assert.equal(await row('L-4').locator('.match-status').textContent(), 'manual_review');
  assert.equal(await row('L-4').locator('.online-id').textContent(), ids.stitchSurf);

  // The conflicting row is checked anyway: the batch keeps the first bag group only.
  await box('L-3').check();
  await page.getByRole('button', { name: 'Apply Selected Orvane Web Links' }).click();
  await Promise.all([page.waitForNavigation(), page.locator('dialog.ql-confirm .ql-confirm-yes').click()]);
  assert.equal((await page.locator('#link-result strong').textContent()).trim(),
    'Linked 3 local bag(s). Skipped 1. Errors 0.');
  await page.locator('#link-result').getByText('different local bag group in the same batch').first().waitFor({ state: 'attached' });

  assert.equal(link('L-1'), `${ids.ariel} exact`);
  assert.equal(link('L-2'), `${ids.mickey} exact`);
  assert.equal(link('L-3'), '');
  assert.equal(link('L-4'), `${ids.stitchSurf} manual_review`);
  assert.equal(await page.locator('#candidate-rows tr').count(), 1);

  // The bags show their links.
  await page.goto(quorlin.baseUrl + '/edit/L-4');
  await page.getByText(ids.stitchSurf).waitFor();
  await page.goto(quorlin.baseUrl + '/edit/L-1');
  await page.getByText(ids.ariel).waitFor();
  assertClean();
});

test('a long list shows its first rows at once and posts every checked row in one apply, built or not', async () => {
  sql('INSERT INTO bags (bag_id, bag_name, bag_brand, franchise, character, exclusive, quantity) VALUES ' +
    Array.from({ length: manyBags }, (_, i) =>
      `('H-${i + 1}', 'Haunted Mansion Print ${i + 1}', 'Loungefly', 'Haunted Mansion', 'Madame Leota', '', 1)`).join(', '));
  const { page, assertClean } = await openPage(chromium.browser);
  await page.goto(quorlin.baseUrl + '/catalog-link-sync');
  const rows = page.locator('#candidate-rows tr');
  // L-3 is still a candidate beside the new bags; with L-2 linked it is a conflict no more.
  const total = manyBags + 1;
  await page.getByText(`of ${total} candidates; more appear as you scroll.`).waitFor();
  const shown = await rows.count();
  assert.ok(shown < total, `only the first rows are built (${shown})`);
  // Scrolling builds the rest: every candidate is reachable.
  await page.waitForFunction((n) => {
    window.scrollTo(0, document.body.scrollHeight);
    return document.querySelectorAll('#candidate-rows tr').length === n;
  }, total);
  assert.equal(await page.locator('#candidate-progress').textContent(), '');

  await page.evaluate(() => window.scrollTo(0, 0));
  await page.goto(quorlin.baseUrl + '/catalog-link-sync');
  await page.getByText(`of ${total} candidates; more appear as you scroll.`).waitFor();

  // One built row is unchecked by the collector; the rows not built yet keep their default.
  const first = rows.filter({ has: page.locator('code', { hasText: /^H-/ }) }).first();
  const skippedBag = (await first.locator('code').first().textContent()).trim();
  await first.locator('input[type=checkbox]').uncheck();
  const posts = [];
  page.on('request', (request) => { if (request.method() === 'POST') posts.push(request.url()); });
  await page.getByRole('button', { name: 'Apply Selected Orvane Web Links' }).click();
  const question = page.locator('dialog.ql-confirm .ql-confirm-text');
  await question.waitFor();
  assert.equal(await question.textContent(), `Apply ${manyBags} selected Orvane Web link(s) to your local collection?`);
  await Promise.all([page.waitForNavigation(), page.locator('dialog.ql-confirm .ql-confirm-yes').click()]);
  assert.equal((await page.locator('#link-result strong').textContent()).trim(),
    `Linked ${manyBags} local bag(s). Skipped 0. Errors 0.`);
  assert.deepEqual(posts, [quorlin.baseUrl + '/catalog-link-sync/apply']);
  assert.equal(link('L-3'), `${ids.mickey} exact`);
  for (let i = 0; i < manyBags; ++i) {
    const bag = `H-${i + 1}`;
    assert.equal(link(bag), bag === skippedBag ? '' : `${manyId(i)} exact`, bag);
  }

  assert.equal(await rows.count(), 1);
  assertClean();
});

test('the action bar never covers a short list of candidates', async () => {
  sql('DELETE FROM bags');
  sql("INSERT INTO bags (bag_id, bag_name, bag_brand, franchise, character, exclusive, quantity) VALUES " +
    "('S-1', 'Stitch Luau Surf', 'Loungefly', 'Lilo & Stitch', 'Stitch', '', 1)");
  for (const [width, height] of [[1280, 900], [1280, 1000], [390, 844]]) {
    const context = await chromium.browser.newContext({ viewport: { width, height } });
    const page = await context.newPage();
    await page.goto(quorlin.baseUrl + '/catalog-link-sync');
    const rows = page.locator('#candidate-rows tr');
    await rows.first().waitFor();
    assert.equal(await rows.count(), 1);
    // Wherever the page opens or is scrolled to, the only candidate is never under the bar.
    for (const scroll of [0, 200, 400, 600]) {
      await page.evaluate((y) => window.scrollTo(0, y), scroll);
      const [row, bar] = await Promise.all([rows.first().boundingBox(), page.locator('.link-actions').boundingBox()]);
      const overlap = row.y < bar.y + bar.height && bar.y < row.y + row.height;
      assert.equal(overlap, false, `at ${width}x${height}, scrolled ${scroll}px, the bar covers the candidate`);
    }
    await context.close();
  }
});
