import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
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

test('the service environment page switches to Local Dev and back', async () => {
  const { page, assertClean } = await openPage(chromium.browser);
  await page.goto(`${quorlin.baseUrl}/orvane-web-environment`);
  assert.equal(await page.locator('h1').textContent(), 'Orvane Web Environment');

  await page.selectOption('select[name=orvane_web_environment]', 'local');
  await page.click('button:has-text("Save Environment")');
  await page.waitForLoadState('load');
  assert.match(await page.locator('.message.success').textContent(),
    /Orvane Web environment updated to Local Dev \(http:\/\/localhost:3000\)\./);
  assert.equal(await page.locator('select[name=orvane_web_environment]').inputValue(), 'local');

  await page.selectOption('select[name=orvane_web_environment]', 'production');
  await page.click('button:has-text("Save Environment")');
  await page.waitForLoadState('load');
  assert.match(await page.locator('.message.success').textContent(),
    /Orvane Web environment updated to Production \(https?:\/\/.+\)\./);
  assert.match(await page.locator('.card.current h2').textContent(), /Production/);
  assertClean();
});
