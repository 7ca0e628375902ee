import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { crc32 } from 'node:zlib';
import { startQuorlin, launchBrowser, openPage } from './support.mjs';
import { startCatalogueService, standInKey } from './online_catalogue_service.mjs';
import { makePng } from './images.mjs';

let service;
let quorlin;
let chromium;

const gpsMarker = 'GPS 48.8584N 2.2945E Paris';

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const checksum = Buffer.alloc(4);
  checksum.writeUInt32BE(crc32(body) >>> 0);
  return Buffer.concat([length, body, checksum]);
}

// A PNG with an EXIF block (as a phone writes one) whose description holds a position.
function pngWithExif() {
  const png = makePng(96, 72, [200, 90, 120]);
  const text = Buffer.from(gpsMarker + '\0', 'latin1');
  const tiff = Buffer.alloc(26);
  tiff.write('MM', 0, 'latin1');
  tiff.writeUInt16BE(42, 2);
  tiff.writeUInt32BE(8, 4);
  tiff.writeUInt16BE(1, 8);
  tiff.writeUInt16BE(0x010e, 10);
  tiff.writeUInt16BE(2, 12);
  tiff.writeUInt32BE(text.length, 14);
  tiff.writeUInt32BE(26, 18);
  tiff.writeUInt32BE(0, 22);
  const exif = chunk('eXIf', Buffer.concat([tiff, text]));
  const headerEnd = 8 + 25;  // signature and IHDR
  return Buffer.concat([png.subarray(0, headerEnd), exif, png.subarray(headerEnd)]);
}

async function serviceRows(table) {
  const answer = await fetch(`${service.baseUrl}/rest/v1/${table}?select=*`,
    { headers: { apikey: standInKey, Authorization: `Bearer ${standInKey}` } });
  return answer.json();
}

before(async () => {
  service = await startCatalogueService({
    seed(folder) {
      writeFileSync(join(folder, 'bags_master.json'), JSON.stringify([
        { id: '0d6f7a52-7a3e-4c55-9f1b-2f1d8f0c0001', brand: 'Loungefly', bag_name: 'Belle Rose',
          franchise: 'Beauty and the Beast', character_theme: 'Belle', created_at: '2026-03-01T10:00:00Z' },
        { id: '0d6f7a52-7a3e-4c55-9f1b-2f1d8f0c0002', brand: 'Loungefly', bag_name: 'Grogu Pram Cosplay Floral',
          franchise: 'Star Wars', character_theme: 'Grogu', created_at: '2026-03-02T10:00:00Z' },
      ]));
    },
  });
  quorlin = await startQuorlin({ env: { QUORLIN_APP_DIR: service.appDir } });
  chromium = await launchBrowser();
});

after(async () => {
  await chromium?.close();
  await quorlin?.stop();
  await service?.stop();
});

async function addBag(page, fields, image) {
  await page.goto(quorlin.baseUrl + '/collection');
  await page.click('#open-add-bag');
  const dialog = page.locator('#add-bag');
  await dialog.waitFor({ state: 'visible' });
  await dialog.locator('[name=bag_name]').fill(fields.name);
  if (fields.franchise) await dialog.locator('[name=franchise]').fill(fields.franchise);
  if (fields.character) await dialog.locator('[name=character]').fill(fields.character);
  if (fields.value) await dialog.locator('[name=value]').fill(fields.value);
  if (image) await dialog.locator('[name=image]').setInputFiles(image);
  await Promise.all([page.waitForURL(/\/collection$/), dialog.locator('button:has-text("Save Bag")').click()]);
}

test('a collector submits a bag with its picture, reports an issue and contributes the rest of the collection', async () => {
  const { page, assertClean } = await openPage(chromium.browser);

  await addBag(page, { name: 'Oogie Boogie Glow', franchise: 'Nightmare Before Christmas', character: 'Oogie',
    value: '$85.00' }, { name: 'oogie.png', mimeType: 'image/png', buffer: pngWithExif() });
  await addBag(page, { name: 'Belle Rose', franchise: 'Beauty and the Beast', character: 'Belle' });
  await addBag(page, { name: 'Grogu Pram Cosplay', franchise: 'Star Wars', character: 'Grogu' });
  await addBag(page, { name: 'Haunted Mansion Hatbox Ghost', franchise: 'Haunted Mansion', character: 'Hatbox Ghost' });

  // Submit the first bag from its edit page.
  await page.goto(quorlin.baseUrl + '/edit/LF-0001');
  await Promise.all([page.waitForURL(/\/online-catalogue\/submit\/LF-0001$/), page.click('#submit-online')]);
  assert.equal(await page.locator('#submit-image-note').textContent(), 'This image will be uploaded for moderator review.');
  await page.fill('#submitter_name', 'Mia');
  await page.fill('#submission_notes', 'Glows in the dark');
  await Promise.all([page.waitForURL(/\/online-catalogue\/submit\/LF-0001$/),
    page.getByRole('button', { name: 'Submit To Review Queue' }).click()]);
  assert.equal(await page.locator('#submission-outcome').textContent(),
    'Submitted Oogie Boogie Glow to the online catalogue review queue.');
  assert.equal(await page.locator('#submission-image').textContent(), 'The image was uploaded for review.');

  // The pending row is in the service, and its picture carries no EXIF block.
  let submissions = await serviceRows('bag_submissions');
  assert.equal(submissions.length, 1);
  assert.equal(submissions[0].review_status, 'pending');
  assert.equal(submissions[0].bag_name, 'Oogie Boogie Glow');
  assert.equal(submissions[0].estimated_value, 85);
  assert.match(await page.locator('#submission-id').textContent(), new RegExp(submissions[0].id));
  const picture = Buffer.from(await (await fetch(submissions[0].image_url)).arrayBuffer());
  assert.equal(picture.subarray(1, 4).toString('latin1'), 'PNG');
  assert.equal(picture.includes(Buffer.from(gpsMarker)), false);
  assert.equal(picture.includes(Buffer.from('eXIf')), false);

  // Report wrong catalogue data for the same bag.
  await page.goto(quorlin.baseUrl + '/edit/LF-0001');
  await Promise.all([page.waitForURL(/\/online-catalogue\/dispute\/LF-0001$/), page.click('#dispute-online')]);
  assert.equal(await page.locator('#bag_name').inputValue(), 'Oogie Boogie Glow');
  await page.fill('#catalog_id_text', '0D6F7A52-7A3E-4C55-9F1B-2F1D8F0C0002');
  await page.locator('#issue_type').selectOption('Wrong Image');
  await page.fill('#issue_details', 'The picture shows another bag.');
  await page.getByRole('button', { name: 'Submit Catalog Issue Report' }).click();
  await page.locator('#dispute-outcome').waitFor();
  assert.equal(await page.locator('#dispute-outcome').textContent(), 'Catalog issue report submitted to the moderator queue.');
  const disputes = await serviceRows('bag_disputes');
  assert.equal(disputes.length, 1);
  assert.equal(disputes[0].catalog_id, '0D6F7A52-7A3E-4C55-9F1B-2F1D8F0C0002');
  assert.equal(disputes[0].local_bag_id, 'LF-0001');

  // Screen the collection and send the bags that may be missing.
  await page.goto(quorlin.baseUrl + '/online-catalogue/contribute-filtered');
  assert.equal(await page.locator('#count-checked').textContent(), '4');
  assert.equal(await page.locator('#count-online').textContent(), '1');
  assert.equal(await page.locator('#count-ready').textContent(), '2');
  assert.equal(await page.locator('#count-review').textContent(), '1');
  assert.equal(await page.locator('#contribute-heading').textContent(), '3 Bags May Help Grow Orvane Web');
  await page.getByRole('checkbox', { name: 'Include front-facing photos' }).check();
  await page.click('#contribute-submit');
  const confirm = page.locator('dialog.ql-confirm');
  assert.match(await confirm.locator('.ql-confirm-text').textContent(), /Submit these public catalog details/);
  await Promise.all([page.waitForURL(/contribute-filtered$/), confirm.locator('.ql-confirm-yes').click()]);
  await page.locator('#contribute-result').waitFor();
  assert.match(await page.locator('#contribute-result h2').textContent(), /Thanks for helping grow Orvane Web!/);
  assert.equal(await page.locator('#contribute-submitted').textContent(), '3');
  assert.equal(await page.locator('#contribute-cards .badge.sent').count(), 3);

  submissions = await serviceRows('bag_submissions');
  assert.equal(submissions.length, 4);
  const names = submissions.slice(1).map((row) => row.bag_name).sort();
  assert.deepEqual(names, ['Grogu Pram Cosplay', 'Haunted Mansion Hatbox Ghost', 'Oogie Boogie Glow']);

  assertClean();
});
