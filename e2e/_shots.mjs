import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startQuorlin, launchBrowser } from './support.mjs';
import { startCatalogueService } from './online_catalogue_service.mjs';
import { makePng } from './images.mjs';
const service = await startCatalogueService({ args(folder) { const p = join(folder, 'p.png'); writeFileSync(p, makePng(64, 48, [70,150,190])); return ['--generate', '3000', '--generated-image', p]; } });
const quorlin = await startQuorlin({ env: { QUORLIN_APP_DIR: service.appDir } });
const { browser } = await launchBrowser();
for (const width of [1280, 390]) {
  const page = await (await browser.newContext({ viewport: { width, height: 900 } })).newPage();
  await page.goto(quorlin.baseUrl + '/download-online-master-catalogue');
  await page.screenshot({ path: `/tmp/dlshots/download_${width}.png`, fullPage: true });
  if (width === 1280) {
    await page.getByRole('button', { name: 'Download / Sync Online Master Catalogue' }).click();
    await page.screenshot({ path: `/tmp/dlshots/confirm_${width}.png` });
    await page.locator('dialog.ql-confirm .ql-confirm-yes').click();
    await page.waitForURL('**/progress');
    await page.waitForTimeout(1500);
    await page.screenshot({ path: `/tmp/dlshots/progress_${width}.png`, fullPage: true });
    await page.goto(quorlin.baseUrl + '/download-online-master-catalogue/progress');
    await page.screenshot({ path: `/tmp/dlshots/progress2_${width}.png`, fullPage: true });
    for (let i = 0; i < 200 && !(await page.locator('#download-outcome').count()); i++) await page.waitForTimeout(500);
  } else {
    await page.goto(quorlin.baseUrl + '/download-online-master-catalogue/progress');
  }
  await page.screenshot({ path: `/tmp/dlshots/result_${width}.png`, fullPage: true });
  await page.goto(quorlin.baseUrl + '/repair-online-master-catalogue-images');
  await page.screenshot({ path: `/tmp/dlshots/repair_${width}.png`, fullPage: true });
}
await browser.close(); await quorlin.stop(); await service.stop();
