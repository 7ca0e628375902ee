import { readFileSync } from 'node:fs';
import { launchBrowser, startQuorlin } from '../e2e/support.mjs';
const quorlin = await startQuorlin({});
const html0 = readFileSync('/tmp/lp_page2.html', 'utf8');
const variants = { full: html0, empty: html0.replace(/(<script type="application\/json" id="link-data">)[^<]*/, '$1{}') };
const chromium = await launchBrowser();
const page = await (await chromium.browser.newContext({ viewport: { width: 1280, height: 900 } })).newPage();
let cur = variants.full;
await page.route(quorlin.baseUrl + '/catalog-link-sync', (route) => route.fulfill({ status: 200, contentType: 'text/html', body: cur }));
for (const [name, html] of Object.entries(variants)) {
  cur = html; const xs = [];
  for (let run = 0; run < 6; ++run) {
    await page.goto(quorlin.baseUrl + '/catalog-link-sync', { waitUntil: 'load' });
    xs.push(await page.evaluate(() => { const n = performance.getEntriesByType('navigation')[0]; return Math.round(n.loadEventEnd - n.responseStart); }));
  }
  console.log(name, html.length, xs.join(' '));
}
await chromium.close(); await quorlin.stop();
