import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startQuorlin, launchBrowser, openPage } from './support.mjs';
import { makePng } from './images.mjs';

let quorlin;
let chromium;

// A small collection with something for every chart: several brands, franchises, conditions and
// statuses, a sold bag, grails, a duplicate pair and an added date that names no month.
const sampleBags = [
  { bag_name: 'Stitch Mini Backpack', franchise: 'Lilo & Stitch', character: 'Stitch', value: '$95',
    purchase: '$70', condition: 'New with Tags', storage: 'Bin A', date_added: '2024-01-12', is_grail: '1' },
  { bag_name: 'Stitch', franchise: 'Lilo & Stitch', character: 'Stitch', value: '$80',
    condition: 'Used - Good', storage: 'Bin A', date_added: '2024-02-03' },
  { bag_name: 'Haunted Mansion Tote', bag_brand: 'Coach', franchise: 'Haunted Mansion', value: '$140',
    quantity: '2', condition: 'New without Tags', storage: 'Closet', date_added: '2024-02-20' },
  { bag_name: 'Ursula <Sea Witch> Crossbody', bag_brand: 'Dooney & Bourke', franchise: 'The Little Mermaid',
    value: '$310', condition: 'Used - Excellent', storage: 'Display Shelf', date_added: '2024-3', is_grail: '1' },
  { bag_name: 'Figment Backpack', franchise: 'Epcot', value: '', condition: 'Needs Cleaning',
    status: 'Listed / In Store', sales_location: 'Booth 12', date_added: '2023-11-30' },
  { bag_name: 'Jack Skellington Wallet', bag_brand: 'Danielle Nicole', franchise: 'Nightmare Before Christmas',
    value: '$45', status: 'General Inventory', storage: 'Bin B', date_added: '2024-03-09' },
  { bag_name: 'Sold Castle Bag', franchise: 'Disney Parks', value: '$60', status: 'Sold',
    sale_price: '$75', date_added: '2023-12-01' },
];

async function addBag(fields, image) {
  const form = new FormData();
  for (const [name, value] of Object.entries(fields)) form.append(name, value);
  if (image) form.append('image', new Blob([image]), 'photo.png');
  const response = await fetch(`${quorlin.baseUrl}/add`, { method: 'POST', body: form, redirect: 'manual' });
  assert.equal(response.status, 302, await response.text());
}

before(async () => {
  quorlin = await startQuorlin();
  chromium = await launchBrowser();
  await addBag(sampleBags[0], makePng(48, 48, [70, 130, 200]));
  for (const bag of sampleBags.slice(1)) await addBag(bag);
  // An image no bag uses, as older collections leave behind.
  const photos = join(quorlin.home, 'Documents', 'QuorlinPro', 'photos');
  mkdirSync(photos, { recursive: true });
  writeFileSync(join(photos, 'old_cover.jpg'), makePng(8, 8, [200, 100, 50]));
});

after(async () => {
  await chromium?.close();
  await quorlin?.stop();
});

// Opens a page with every request outside this server refused and recorded: the page must work
// with no network.
async function openOffline(path) {
  const opened = await openPage(chromium.browser);
  const outside = [];
  await opened.page.context().route('**/*', (route) => {
    if (route.request().url().startsWith(quorlin.baseUrl)) return route.continue();
    outside.push(route.request().url());
    return route.abort();
  });
  await opened.page.goto(quorlin.baseUrl + path);
  return { ...opened, outside };
}

test('the analytics page draws all six charts from the collection, with no network', async () => {
  const { page, assertClean, outside } = await openOffline('/analytics');
  assert.equal(await page.locator('h1').textContent(), 'Collection Analytics');

  // Every chart exists and has painted its canvas.
  await page.waitForFunction(() => {
    const canvases = [...document.querySelectorAll('canvas[data-chart]')];
    return canvases.length === 6 && canvases.every((canvas) => {
      const chart = window.Chart && window.Chart.getChart(canvas);
      if (!chart || chart.width === 0 || chart.height === 0) return false;
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      let painted = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i] > 0) painted += 1;
      return painted > 500;
    });
  }, null, { timeout: 15000 });

  const charts = await page.evaluate(() => Object.fromEntries(
    [...document.querySelectorAll('canvas[data-chart]')].map((canvas) => {
      const chart = window.Chart.getChart(canvas);
      return [canvas.dataset.chart, { type: chart.config.type, labels: chart.data.labels,
        values: chart.data.datasets[0].data }];
    })));
  assert.deepEqual(charts.brand_value, { type: 'bar',
    labels: ['Dooney & Bourke', 'Coach', 'Loungefly', 'Danielle Nicole'], values: [310, 280, 175, 45] });
  assert.deepEqual(charts.brand_quantity.labels, ['Loungefly', 'Coach', 'Dooney & Bourke', 'Danielle Nicole']);
  assert.deepEqual(charts.brand_quantity.values, [3, 2, 1, 1]);
  assert.equal(charts.franchise_value.labels[0], 'The Little Mermaid');
  assert.deepEqual(charts.status.labels,
    ['Personal Collection', 'Listed / In Store', 'General Inventory', 'Sold']);
  assert.deepEqual(charts.status.values, [5, 1, 1, 1]);
  assert.equal(charts.condition.labels.length, 6);
  assert.deepEqual(charts.monthly_adds, { type: 'line',
    labels: ['2023-11', '2024-01', '2024-02', '2024-03', 'Unknown'], values: [1, 1, 3, 1, 1] });

  // The figures and the lists.
  const summary = await page.locator('.analytics-figures').textContent();
  assert.match(summary, /Active Qty\s*7/);
  assert.match(summary, /Collection Value\s*\$810\.00/);
  assert.match(summary, /Estimated Profit\s*\$740\.00/);
  const topValue = page.locator('section[aria-labelledby=top-value-title] tbody tr');
  assert.equal(await topValue.count(), 6);
  assert.match(await topValue.first().textContent(), /Ursula <Sea Witch> Crossbody/);
  assert.match(await page.locator('section[aria-labelledby=duplicate-title]').textContent(), /Stitch/);
  const storage = await page.locator('section[aria-labelledby=storage-title] tbody').textContent();
  assert.match(storage, /Display Shelf\s*1\s*\$310\.00/);
  await page.locator('section[aria-labelledby=top-value-title] img').first().waitFor();

  assert.deepEqual(outside, []);
  assertClean();
});

test('the health check page reports the collection and its photos', async () => {
  const { page, assertClean, outside } = await openOffline('/health-check');
  assert.equal(await page.locator('h1').textContent(), 'Collection Health Check');
  assert.equal(await page.locator('#database-check').textContent(), 'OK');
  assert.equal(await page.locator('#health-verdict').textContent(),
    'Collection verified successfully. No critical issues found.');
  const figures = await page.locator('.health-figures').textContent();
  assert.match(figures, /Total Bags\s*7/);
  assert.match(figures, /Images Linked\s*1/);
  assert.match(figures, /Unused Photos\s*1/);
  assert.match(await page.locator('section[aria-labelledby=unused-title]').textContent(), /old_cover\.jpg/);
  assert.equal(await page.locator('section[aria-labelledby=no-image-title] tbody tr').count(), 6);

  // From the health check to the bag that needs an image.
  await Promise.all([page.waitForURL(/\/edit\/LF-0002$/),
    page.click('section[aria-labelledby=no-image-title] a:has-text("LF-0002")')]);
  assert.deepEqual(outside, []);
  assertClean();
});
