// What a reseller meets in the seller pages, on a desktop window and on a phone: nothing wider
// than the window, pick tables usable by thumb, a saved item still in view, a clean printout.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startQuorlin, launchBrowser } from './support.mjs';
import { makePng } from './images.mjs';

let quorlin;
let chromium;

before(async () => {
  quorlin = await startQuorlin();
  chromium = await launchBrowser();
  const go = new FormData();
  go.append('go', '1');
  const created = await fetch(`${quorlin.baseUrl}/demo/create`, { method: 'POST', body: go, redirect: 'manual' });
  assert.equal(created.status, 302);
  // A banner far wider than any window, as a seller's logo file often is.
  const form = new FormData();
  form.append('action', 'replace');
  form.append('banner_image', new Blob([makePng(2400, 400, [90, 58, 140])], { type: 'image/png' }), 'banner.png');
  const branded = await fetch(`${quorlin.baseUrl}/seller-tools/facebook-sales/1/branding`, { method: 'POST', body: form, redirect: 'manual' });
  assert.equal(branded.status, 302);
});

after(async () => {
  await chromium?.close();
  await quorlin?.stop();
});

const widths = [
  { name: 'desktop', viewport: { width: 1280, height: 900 } },
  { name: 'phone', viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true },
];

async function openAt(size) {
  const { name, ...options } = size;
  const context = await chromium.browser.newContext(options);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => { if (message.type() === 'error') problems.push(`console error: ${message.text()}`); });
  return { page, assertClean: () => { if (problems.length) throw new Error(problems.join('\n')); } };
}

// How far the page reaches past the window's right edge.
const overflow = (page) => page.evaluate(() => document.scrollingElement.scrollWidth - document.documentElement.clientWidth);

const sellerPages = ['/seller-tools', '/seller-tools/show-tracking', '/seller-tools/show-analytics',
  '/seller-tools/show-archive', '/seller-tools/bottom-bags', '/seller-tools/templates',
  '/seller-tools/facebook-sales', '/seller-tools/facebook-sales/1', '/seller-tools/shows/1',
  '/seller-tools/shows/2', '/seller-tools/shows/2/pull-checklist', '/seller-tools/activity'];

test('every seller page fits the window, with every tab in sight and every show action', async () => {
  for (const size of widths) {
    const { page, assertClean } = await openAt(size);
    for (const path of sellerPages) {
      await page.goto(quorlin.baseUrl + path);
      await page.waitForLoadState('load');
      assert.equal(await overflow(page), 0, `${path} scrolls sideways at ${size.name} width`);
      const tabs = await page.locator('.workspace-tabs a').evaluateAll((links) =>
        links.filter((link) => { const box = link.getBoundingClientRect(); return box.left < 0 || box.right > innerWidth; })
          .map((link) => link.textContent));
      assert.deepEqual(tabs, [], `${path} hides tabs at ${size.name} width`);
    }
    // The banner and the feed previews are shown within the page, not at their own size.
    await page.goto(quorlin.baseUrl + '/seller-tools/facebook-sales/1');
    const banner = page.getByTestId('banner-preview');
    await banner.evaluate((img) => img.decode());
    assert.ok((await banner.boundingBox()).height <= 160, 'the banner is scaled down');

    assertClean();
    if (size.name === 'phone') continue;
    // On a desktop the show list keeps every action inside its box (a phone scrolls the table).
    await page.goto(quorlin.baseUrl + '/seller-tools');
    const cut = await page.getByTestId('show-list').evaluate((table) => table.scrollWidth - table.parentElement.clientWidth);
    assert.ok(cut <= 0, `the show list is cut by ${cut}px`);
    assert.equal(await page.getByTestId('show-list').locator('tbody tr').first().locator('a:has-text("Report")').isVisible(), true);
    assertClean();
  }
});

test('on a phone each bag of a pick table is a card with its boxes below it', async () => {
  const { page, assertClean } = await openAt(widths[1]);
  const cases = [
    ['/seller-tools/shows/2', '#bag-rows tr', ['Qty']],
    ['/seller-tools/facebook-sales/1', '#bag-rows tr', ['Quantity', 'Price', 'Shipping', 'Notes']],
    ['/seller-tools/shows/2', '[data-testid=available-bottom-bags] tbody tr', ['Quantity']],
  ];
  for (const [path, rows, labels] of cases) {
    await page.goto(quorlin.baseUrl + path);
    const card = page.locator(rows).first();
    const box = await card.locator('input[type=checkbox]').boundingBox();
    assert.ok(box.width >= 22 && box.height >= 22, `${path}: the tick box is ${box.width}px`);
    const inputs = card.locator('input:not([type=checkbox])');
    assert.equal(await inputs.count(), labels.length, path);
    for (let i = 0; i < labels.length; i++) {
      const input = await inputs.nth(i).boundingBox();
      assert.ok(input.x >= 0 && input.x + input.width <= 390, `${path}: ${labels[i]} is off-screen`);
      assert.ok(input.width >= 150, `${path}: ${labels[i]} is ${input.width}px wide`);
      assert.ok(input.y > box.y + box.height, `${path}: ${labels[i]} is below the bag`);
    }
  }
  // Ticking and typing still reserve what was asked for.
  await page.goto(quorlin.baseUrl + '/seller-tools/facebook-sales/1');
  const first = page.locator('#bag-rows tr').first();
  const id = await first.getAttribute('data-bag-id');
  await first.locator('input.fb-price').fill('$44');
  await page.click('#list-button');
  await page.locator('[data-ql-flash]').waitFor();
  assert.equal(await page.locator(`.fb-item[data-bag-id^="${id}"]`).count(), 1);
  assertClean();
});

test('saving a show item comes back to it and says why a quantity was cut', async () => {
  for (const size of widths) {
    const { page, assertClean } = await openAt(size);
    await page.goto(quorlin.baseUrl + '/seller-tools/shows/2');
    const item = page.locator('[data-testid=show-items] .item-row').last();
    const id = await item.getAttribute('data-bag-id');
    await item.getByTestId('item-quantity').fill('99');
    await Promise.all([page.waitForURL(/#item-/), item.locator('button:has-text("Save")').click()]);
    await page.waitForLoadState('load');
    const saved = page.locator(`[data-testid=show-items] .item-row[data-bag-id="${id}"]`);
    assert.ok(await saved.evaluate((node) => {
      const box = node.getBoundingClientRect();
      return box.top >= 0 && box.top < innerHeight;
    }), `the saved item is in view at ${size.name} width`);
    const message = page.locator('[data-ql-flash] span');
    assert.match(await message.textContent(), new RegExp(`^Saved ${id}: quantity \\d+ \\(only \\d+ on hand\\)\\.$`));
    assert.ok(await message.evaluate((node) => {
      const box = node.getBoundingClientRect();
      return box.top >= 0 && box.bottom <= innerHeight;
    }), `the message is in view at ${size.name} width`);
    assertClean();
  }
});

test('the printed pull checklist has no menu button over it', async () => {
  const { page, assertClean } = await openAt(widths[0]);
  await page.goto(quorlin.baseUrl + '/seller-tools/shows/2/pull-checklist');
  assert.equal(await page.locator('[data-ql-edge-nav-toggle]').isVisible(), true);
  await page.emulateMedia({ media: 'print' });
  for (const selector of ['[data-ql-edge-nav-toggle]', 'nav.ql-global-nav', '.app-header']) {
    assert.equal(await page.locator(selector).isVisible(), false, selector);
  }
  assert.equal(await page.getByTestId('checklist-title').isVisible(), true);
  assertClean();
});
