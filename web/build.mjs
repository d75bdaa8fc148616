// Builds the page into dist/: index.html, page.js (the board, the rules and the page, bundled)
// and page.css. The engine's own files in dist/ are left alone.
import { build } from 'esbuild';
import { copyFile, mkdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, 'dist');
await mkdir(dist, { recursive: true });
await build({
  // The stylesheet that main.js imports comes out beside it as page.css.
  entryPoints: { page: join(here, 'src/main.js') },
  outdir: dist,
  entryNames: '[name]',
  bundle: true,
  format: 'iife',
  target: ['es2022'],
  minify: true,
  sourcemap: true,
  legalComments: 'eof',
  logLevel: 'warning',
});
await copyFile(join(here, 'src/index.html'), join(dist, 'index.html'));
console.log(`page built in ${dist}`);
