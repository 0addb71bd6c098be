// How long the page stands still while it zooms a 4000 x 3000 RGB photograph by 4.7: the
// longest wait between two ticks of a 5 ms timer from the zoom's start until its result shows,
// and how long the zoom took. Run after the web tests have installed playwright-core:
// node web/bench/stall-bench.mjs build/web
import { createRequire } from 'node:module';
import path from 'node:path';
import { serve, chromiumPath, encodePng } from '../tests/module.mjs';

const buildDir = path.resolve(process.argv[2] || 'build/web');
const require = createRequire(path.join(buildDir, 'web/tests/package.json'));
const { chromium } = require('playwright-core');

// A smooth picture with a little noise, as a photograph's samples are.
const width = 4000;
const height = 3000;
const rgb = new Uint8Array(width * height * 3);
let state = 1;
for (let y = 0, o = 0; y < height; y++)
  for (let x = 0; x < width; x++)
    for (let k = 0; k < 3; k++, o++) {
      state = (Math.imul(state, 1103515245) + 12345) >>> 0;
      rgb[o] = (((x * (k + 1)) >> 4) + (y >> 3) + (state >>> 29)) & 0xff;
    }
const png = encodePng(width, height, 3, rgb);

const server = await serve(path.join(buildDir, 'page'));
const browser = await chromium.launch({ executablePath: chromiumPath(), args: ['--no-sandbox'] });
try {
  const page = await browser.newPage();
  await page.goto(server.url);
  await page.waitForSelector('html[data-ready]');
  await page.evaluate((bytes) => window.bilinear.open(Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0)), 'photo.png'),
    png.toString('base64'));
  for (const factor of [3, 4, 4.7]) {
    const { longest, took } = await page.evaluate(async (factor) => {
      let last = performance.now();
      let longest = 0;
      const timer = setInterval(() => {
        const now = performance.now();
        longest = Math.max(longest, now - last);
        last = now;
      }, 5);
      const start = performance.now();
      await window.bilinear.set({ zoom: factor });
      const took = performance.now() - start;
      clearInterval(timer);
      return { longest, took };
    }, factor);
    console.log(`x${factor}: ${(took / 1000).toFixed(2)} s, the longest stall ${longest.toFixed(1)} ms`);
  }
} finally {
  await browser.close();
  await server.close();
}
