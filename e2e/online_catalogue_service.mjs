// The catalogue service stand-in (build/tests/catalogue_service_stand_in) as a process for the
// browser tests, with a program folder whose config_supabase.json points at it.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { repoRoot, freePort } from './support.mjs';

export const standInBinary = join(repoRoot, 'build', 'tests', 'catalogue_service_stand_in');
export const standInKey = 'stand-in-public-key';

// `seed(folder, baseUrl)` writes <table>.json files and storage/<bucket>/<path> files; `args(folder)`
// answers more command-line options of the stand-in (after the seed is written).
export async function startCatalogueService({ seed, args } = {}) {
  const folder = mkdtempSync(join(tmpdir(), 'quorlin-stand-in-'));
  const port = await freePort();
  const baseUrl = `http://127.0.0.1:${port}`;
  const seedFolder = join(folder, 'seed');
  mkdirSync(seedFolder);
  if (seed) await seed(seedFolder, baseUrl);
  const extra = args ? await args(seedFolder) : [];
  const child = spawn(standInBinary, ['--port', String(port), '--seed', seedFolder, ...extra],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  await new Promise((resolve, reject) => {
    let output = '';
    child.stdout.on('data', (chunk) => {
      output += chunk;
      if (output.includes('listening on')) resolve();
    });
    child.once('exit', (code) => reject(new Error(`the stand-in exited with ${code}`)));
  });

  // The program's own folder: its templates and static files, and the service configuration.
  const appDir = join(folder, 'app');
  mkdirSync(appDir);
  for (const name of ['templates', 'static', 'vendor']) {
    symlinkSync(join(repoRoot, 'build', name), join(appDir, name));
  }
  writeFileSync(join(appDir, 'config_supabase.json'),
    JSON.stringify({ supabase_url: baseUrl, supabase_key: standInKey }));

  return {
    baseUrl,
    appDir,
    async stop() {
      child.kill('SIGTERM');
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
      rmSync(folder, { recursive: true, force: true });
    },
  };
}
