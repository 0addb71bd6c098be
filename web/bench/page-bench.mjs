// The page's speed in headless chromium: how soon it is interactive after loading, and the
// zoom of a 2048 x 2048 RGBA picture by 2, compute only, in ns per output channel sample.
// Run after the web tests have installed playwright-core: node web/bench/page-bench.mjs build/web
import { createRequire } from 'node:module';
import path from 'node:path';
import { serve, chromiumPath } from '../tests/module.mjs';

const buildDir = path.resolve(process.argv[2] || 'build/web');
const repetitions = Number(process.argv[3] || 10);
const require = createRequire(path.join(buildDir, 'web/tests/package.json'));
const { chromium } = require('playwright-core');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const summary = (values, digits) =>
  `least ${Math.min(...values).toFixed(digits)}, median ${median(values).toFixed(digits)}`;

const server = await serve(path.join(buildDir, 'page'));
const browser = await chromium.launch({ executablePath: chromiumPath(), args: ['--no-sandbox'] });
try {
  // A fresh context each time, so that nothing comes from the cache: the time from the start
  // of navigation until the module has run the demo and the page has drawn both parts.
  const ready = [];
  for (let n = 0; n < repetitions; n++) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(server.url);
    await page.waitForSelector('html[data-ready]');
    ready.push(Number(await page.getAttribute('html', 'data-ready')));
    await context.close();
  }
  console.log(`interactive after loading: ${summary(ready, 0)} ms (goal: at most 1000)`);

  const page = await browser.newPage();
  await page.goto(server.url);
  await page.waitForSelector('html[data-ready]');
  const times = await page.evaluate((count) => {
    const { module } = window.bilinear;
    const side = 2048;
    const to = module._SourceBuffer(side, side, 4);
    const samples = module.HEAPU8.subarray(to, to + side * side * 4);
    let state = 1;
    for (let n = 0; n < samples.length; n++) {
      state = (Math.imul(state, 1103515245) + 12345) >>> 0;
      samples[n] = n % 4 === 3 ? 255 : state >>> 24; // an opaque photograph's worth of noise
    }
    // The demo's conventions, then others: both through ZoomImage's fast path.
    const timed = (coordinates, edges, rounding) => {
      if (module.ccall('SetSampling', 'number', ['string', 'string', 'string'], [coordinates, edges, rounding]) !== 1)
        throw new Error(module.UTF8ToString(module._ZoomError()));
      const result = [];
      for (let n = 0; n < count; n++) {
        const start = performance.now();
        if (module._Zoom(2) !== 1)
          throw new Error(module.UTF8ToString(module._ZoomError()));
        result.push(performance.now() - start);
      }
      return result;
    };
    return { demo: timed('asymmetric', 'demo', 'truncate'), other: timed('half-pixel', 'clamp', 'nearest') };
  }, repetitions);
  const samples = 4096 * 4096 * 4;
  const ns = (values) => values.map((ms) => (ms * 1e6) / samples);
  console.log(`zoom of 2048 x 2048 RGBA by 2, one thread: ${summary(times.demo, 1)} ms, ` +
    `${summary(ns(times.demo), 2)} ns per output channel sample (goal: at most 4)`);
  console.log('the same with --coordinates half-pixel --edges clamp --rounding nearest: ' +
    `${summary(times.other, 1)} ms, ${summary(ns(times.other), 2)} ns per output channel sample`);
} finally {
  await browser.close();
  await server.close();
}
