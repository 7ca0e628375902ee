// The link page in headless Chromium: 2,000 candidates (every bag of the collection copies one of
// 20,000 approved online records), timed from the page's navigation entry: the server's time to
// the first byte, and from the first byte to the end of the load event (the first rows are built
// by the page's script before load; the rest as they scroll into view). Then "Show all
// candidates" is pressed and timed until every row is built and laid out. Also writes
// screenshots at desktop and 390 px width when given a folder, and last applies every row
// checked by default in one post (the selection travels as one JSON field) and prints the
// result line, the number of posts and the time from the confirmation to the answered page.
//
//   node bench/link_page.mjs [BAGS] [SCREENSHOT_FOLDER]   (after building)
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startQuorlin, launchBrowser } from '../e2e/support.mjs';
import { startCatalogueService } from '../e2e/online_catalogue_service.mjs';

const bags = Number(process.argv[2] || 2000);
const shots = process.argv[3];
const records = 20000;
const names = ['Ariel', 'Belle', 'Stitch', 'Mickey', 'Minnie', 'Haunted', 'Mansion', 'Rose', 'Castle', 'Floral'];
const franchises = ['Little Mermaid', 'Beauty and the Beast', 'Lilo & Stitch', 'Disney', 'Pixar'];
const record = (i) => ({
  id: `5a0e7c1e-0000-4000-8000-${String(i).padStart(12, '0')}`,
  bag_name: `${names[i % 10]} ${names[(i * 7) % 10]} Edition ${i}`,
  brand: 'Loungefly', franchise: franchises[i % 5], character_theme: names[i % 10],
  catalog_status: 'approved',
});

const service = await startCatalogueService({
  seed(folder) {
    writeFileSync(join(folder, 'bags_master.json'), JSON.stringify(Array.from({ length: records }, (_, i) => record(i))));
  },
});
const quorlin = await startQuorlin({ env: { QUORLIN_APP_DIR: service.appDir } });
const file = join(quorlin.home, 'Documents', 'QuorlinPro', 'collections', 'default_collection.lfi');
const values = [];
for (let b = 0; b < bags; ++b) {
  const r = record(b * 9 + (b % 3));
  // A few bags share a group or a record, so the page shows its warnings too.
  const name = b % 50 === 1 ? record((b - 1) * 9).bag_name : r.bag_name;
  values.push(`('LB-${b}', '${name}', 'Loungefly', '${r.franchise.replace(/'/g, "''")}', '${r.character_theme}', ${b % 40 === 5 ? "'BoxLunch'" : "''"}, 1)`);
}
values.push("('LB-nomatch', 'Velvet Orchard Lantern', 'Loungefly', 'Disney', '', '', 1)");
execFileSync('sqlite3', [file], { input: 'INSERT INTO bags (bag_id, bag_name, bag_brand, franchise, character, exclusive, quantity) VALUES ' + values.join(',') + ';' });

const chromium = await launchBrowser();
const context = await chromium.browser.newContext({ viewport: { width: 1280, height: 900 } });
const page = await context.newPage();
const samples = [];
for (let run = 0; run < 4; ++run) {
  await page.goto(quorlin.baseUrl + '/catalog-link-sync', { waitUntil: 'load', timeout: 120000 });
  const t = await page.evaluate(() => {
    const n = performance.getEntriesByType('navigation')[0];
    const first = document.querySelectorAll('#candidate-rows tr').length;
    const start = performance.now();
    document.getElementById('more-candidates').click();
    void document.body.offsetHeight;  // the layout of every row
    return { server: n.responseStart - n.requestStart, render: n.loadEventEnd - n.responseStart,
      all: performance.now() - start, first,
      rows: document.querySelectorAll('#candidate-rows tr').length, bytes: n.transferSize };
  });
  if (run > 0) samples.push(t);
  else console.log(`warm-up: ${t.rows} rows, ${t.bytes} bytes`);
}
const median = (key) => samples.map((s) => s[key]).sort((a, b) => a - b)[Math.floor(samples.length / 2)];
console.log(`${bags} bags against ${records} records: server ${median('server').toFixed(0)} ms (median of ${samples.length}), ` +
  `first byte to load end ${median('render').toFixed(0)} ms (${samples[0].first} rows shown), ` +
  `"Show all candidates" ${median('all').toFixed(0)} ms (${samples[0].rows} rows), ${samples[0].bytes} bytes`);
if (shots) {
  await page.screenshot({ path: join(shots, 'link_page_desktop.png'), fullPage: bags <= 50 });
  await page.setViewportSize({ width: 390, height: 844 });
  await page.reload({ waitUntil: 'load' });
  await page.screenshot({ path: join(shots, 'link_page_390.png'), fullPage: bags <= 50 });
  await page.locator('#link-form').scrollIntoViewIfNeeded();
  await page.evaluate(() => document.getElementById('link-form').scrollIntoView());
  await page.screenshot({ path: join(shots, 'link_page_390_rows.png') });
}
// Apply every row checked by default, as a collector would: the whole selection in one post.
await page.setViewportSize({ width: 1280, height: 900 });
await page.goto(quorlin.baseUrl + '/catalog-link-sync', { waitUntil: 'load', timeout: 120000 });
const posts = [];
page.on('request', (request) => { if (request.method() === 'POST') posts.push(request.postDataBuffer()?.length || 0); });
await page.getByRole('button', { name: 'Apply Selected Orvane Web Links' }).click();
const question = (await page.locator('dialog.ql-confirm .ql-confirm-text').textContent()).trim();
const applyStart = Date.now();
await Promise.all([page.waitForNavigation({ timeout: 180000 }), page.locator('dialog.ql-confirm .ql-confirm-yes').click()]);
const applied = (await page.locator('#link-result strong').textContent({ timeout: 180000 })).trim();
console.log(`apply of the default-checked rows ("${question}"): ${applied} ` +
  `${posts.length} post(s) of ${posts.join(', ')} bytes, ${Date.now() - applyStart} ms to the answered page`);
await chromium.close();
await quorlin.stop();
await service.stop();
