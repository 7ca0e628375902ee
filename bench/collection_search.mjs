// In-browser timing of the collection page of a 10,000-bag collection in headless Chromium:
// how long the page takes to show its cards, how many images it loads before the user scrolls
// (images below the fold must wait), and how long each keystroke of a search takes to filter
// the cards, from the input event to the next frame drawn.
//
//   node bench/collection_search.mjs [N]      (after building; N defaults to 10000)
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from '../e2e/node_modules/playwright-core/index.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const build = join(here, '..', 'build');
const count = Number(process.argv[2] || 10000);

const freePort = () => new Promise((resolve) => {
  const server = createServer();
  server.listen(0, '127.0.0.1', () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
});

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];
const describe = (values) => `median ${median(values).toFixed(1)} ms, p90 ${percentile(values, 0.9).toFixed(1)} ms, ` +
  `max ${Math.max(...values).toFixed(1)} ms over ${values.length}`;

const home = mkdtempSync(join(tmpdir(), 'quorlin-search-bench-'));
execFileSync(join(build, 'bench', 'collection_page'), ['--home', home, String(count)]);
const port = await freePort();
const quorlin = spawn(join(build, 'quorlin'), ['--no-browser', '--port', String(port)], {
  env: { ...process.env, HOME: home, QUORLIN_OPENER: '/bin/true' }, stdio: 'ignore',
});
const base = `http://127.0.0.1:${port}`;
for (let i = 0; i < 200; i++) {
  try { if ((await fetch(`${base}/static/app.css`)).ok) break; } catch { /* starting */ }
  await new Promise((resolve) => setTimeout(resolve, 50));
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium', headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const photoRequests = new Set();
  page.on('request', (request) => {
    if (new URL(request.url()).pathname.startsWith('/photos/')) photoRequests.add(request.url());
  });

  // Page load: navigation start to the cards drawn (the script runs before the load event).
  const loads = [];
  for (let run = 0; run < 3; run++) {
    const start = Date.now();
    await page.goto(`${base}/collection`, { waitUntil: 'load' });
    await page.waitForSelector('.bag-card');
    loads.push(Date.now() - start);
  }
  const { cards, withImages } = await page.evaluate(() => {
    const data = JSON.parse(document.getElementById('bag-data').textContent);
    const image = data.fields.indexOf('image_filename');
    return { cards: data.rows.length, withImages: data.rows.filter((row) => row[image]).length };
  });
  photoRequests.clear();
  await page.reload({ waitUntil: 'load' });
  await page.waitForTimeout(1500);
  const loadedAtStart = photoRequests.size;

  // Typing: every prefix of each word, then deleting it again, one input event at a time.
  const timings = await page.evaluate(async (words) => {
    const input = document.getElementById('bag-search');
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const step = async (value) => {
      const start = performance.now();
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await frame();
      return performance.now() - start;
    };
    await step('warm');
    await step('');
    const typing = [];
    const deleting = [];
    const visible = {};
    for (const word of words) {
      for (let i = 1; i <= word.length; i++) typing.push(await step(word.slice(0, i)));
      visible[word] = document.getElementById('bag-count').textContent;
      for (let i = word.length - 1; i >= 0; i--) deleting.push(await step(word.slice(0, i)));
    }
    const sorting = [];
    const sort = document.getElementById('bag-sort');
    for (const order of ['name-asc', 'value-desc', 'date-desc', 'duplicates-first', 'id-asc']) {
      const start = performance.now();
      sort.value = order;
      sort.dispatchEvent(new Event('change', { bubbles: true }));
      await frame();
      sorting.push(performance.now() - start);
    }
    return { typing, deleting, sorting, visible };
  }, ['stitch', 'mini backpack', 'hot topic', '2021-0', 'kuromi', 'zzz']);

  // Scrolling down brings the next cards and their images.
  photoRequests.clear();
  for (let i = 0; i < 3; i++) {
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    await page.waitForTimeout(700);
  }

  const drawn = await page.locator('.bag-card').count();
  console.log(`collection page, ${count} bags (${cards} active, ${withImages} with an image; ` +
    `${drawn} cards drawn after scrolling to the end three times)`);
  console.log(`  page shown (navigation to cards drawn): ${describe(loads)}`);
  console.log(`  images requested before scrolling: ${loadedAtStart} of ${withImages}; ` +
    `requested while scrolling to the end three times: ${photoRequests.size}`);
  console.log(`  search keystroke (typing):   ${describe(timings.typing)}`);
  console.log(`  search keystroke (deleting): ${describe(timings.deleting)}`);
  console.log(`  sort change:                 ${describe(timings.sorting)}`);
  for (const [word, line] of Object.entries(timings.visible)) console.log(`    "${word}": ${line}`);
} finally {
  await browser.close();
  quorlin.kill('SIGTERM');
  await new Promise((resolve) => quorlin.once('exit', resolve));
  rmSync(home, { recursive: true, force: true });
}
