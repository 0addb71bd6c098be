// The page in Debian's chromium: the walkthrough, opening a PNG, the factor, the pixel cursor,
// the conventions and the explanation, Save as PNG and a phone-sized screen. Run as
// `node page.test.mjs BUILD_DIR SOURCE_DIR`, with BILINEAR_ZOOM naming the native program to
// compare the explanations with; it serves BUILD_DIR on 127.0.0.1 and saves a screenshot of
// each part into SOURCE_DIR/docs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { serve, chromiumPath, encodePng, decodePng, crc32 } from './module.mjs';

const [buildDir, sourceDir] = process.argv.slice(2);
const executablePath = chromiumPath();
if (!executablePath) {
  console.log('SKIP: chromium is not installed (Debian: apt-get install chromium)');
  process.exit(77);
}
const { chromium } = await import('playwright-core').catch(() => {
  console.log('SKIP: playwright-core is not installed here (npm ci)');
  process.exit(77);
});
const docs = path.join(sourceDir, 'docs');
const H = 5;
const W = 10;

let server;
let browser;
before(async () => {
  server = await serve(buildDir);
  browser = await chromium.launch({ executablePath, args: ['--no-sandbox', '--disable-gpu'] });
});
after(async () => {
  await browser?.close();
  await server?.close();
});

// Until the zoom under way, if any, is shown.
const settled = (page) => page.waitForFunction(() => !('busy' in document.documentElement.dataset));

// The page, loaded and ready; in English where asked, by its toggle.
async function openPage(viewport = { width: 1280, height: 900 }, { english = false } = {}) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('requestfailed', (request) => problems.push(`${request.url()} failed`));
  page.on('request', (request) => {
    if (!request.url().startsWith(server.url))
      problems.push(`${request.url()} is not on the page's own server`);
  });
  await page.goto(server.url);
  await page.waitForSelector('html[data-ready]');
  await settled(page);
  if (english)
    await page.click('#language');
  return { page, problems, close: () => context.close() };
}

const indices = (page, selector) =>
  page.$$eval(selector, (cells) => cells.map((cell) => Number(cell.dataset.index)));
const texts = (page, selector) => page.$$eval(selector, (es) => es.map((e) => e.textContent));
const range = (from, count) => Array.from({ length: count }, (_, k) => from + k);

// The words of the page's headings, controls and steps, which are Korean first.
const pageWords = (page) => page.$$eval('h1, h2, h3, legend, button, label, figcaption, #step-text, #step-count, option',
  (es) => es.map((e) => e.textContent.trim()).filter((text) => text !== ''));
const hangul = /[\uac00-\ud7a3]/;

test('the page is Korean first and English by one toggle', async () => {
  const { page, problems, close } = await openPage();
  assert.equal(await page.getAttribute('html', 'lang'), 'ko');
  // Every heading, control and step says something Korean, but for the options spelt as the
  // tool's own words and formulas.
  const korean = await pageWords(page);
  const tools = ['asymmetric: i / F', 'half-pixel: (i + 0.5) / F - 0.5', 'English',
    ...await page.$$eval('#like option', (os) => os.map((o) => o.value).filter((name) => name !== ''))];
  assert.deepEqual(korean.filter((text) => !hangul.test(text) && !tools.includes(text)), []);
  assert.match(await page.textContent('#step-count'), /^\d+단계 중 0단계$/);
  await page.click('#language');
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  assert.equal(await page.getAttribute('#language', 'aria-pressed'), 'true');
  assert.deepEqual((await pageWords(page)).filter((text) => hangul.test(text)), ['한국어']);
  assert.equal(await page.textContent('h1'), 'bilinear-demo in the browser');
  await page.click('#language');
  assert.deepEqual(await pageWords(page), korean);

  // axe-core finds nothing to mend, in either language, with a pixel explained.
  await page.addScriptTag({ path: createRequire(import.meta.url).resolve('axe-core/axe.min.js') });
  await page.focus('#result');
  await page.keyboard.press('ArrowDown');
  for (let language = 0; language < 2; language++) {
    const violations = await page.evaluate(async () => (await axe.run(document)).violations.map((v) =>
      `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`));
    assert.deepEqual(violations, [], `language ${language}`);
    await page.click('#language');
  }
  assert.deepEqual(problems, []);
  await close();
});

test('the walkthrough steps through the demo\'s own transcript', async () => {
  const { page, problems, close } = await openPage();
  const expected = readFileSync(path.join(sourceDir, 'tests/demo/data/transcript.utf-8.txt'), 'utf8');
  assert.equal(await page.textContent('#transcript'), expected);
  const lines = expected.replace(/\n$/, '').split('\n');
  const nowLines = async () => (await texts(page, '#transcript .line.now')).map((l) => l.replace(/\n$/, ''));

  assert.deepEqual(await nowLines(), []);
  assert.equal(await page.isDisabled('#back'), true);
  assert.equal(await page.locator('#flat .cell').count(), H * W);
  assert.deepEqual(await texts(page, '#flat .cell .index'), range(0, H * W).map(String));
  assert.equal(await page.locator('#rows .pointer').count(), H);

  // Step 1 allocates the flat block, 2 the row pointers, 3 to 7 fill the row-pointer form.
  await page.click('#next');
  assert.deepEqual(await nowLines(), lines.slice(0, 2));
  assert.equal(await page.locator('#flat .cell.unallocated').count(), 0);
  assert.equal(await page.locator('#rows .cell.unallocated').count(), H * W);
  await page.click('#next');
  await page.click('#next');
  assert.deepEqual(await nowLines(), ['2중 포인터에 값 입력', lines[6]]);
  assert.deepEqual(await indices(page, '#rows .cell.now'), range(0, W));
  assert.deepEqual(await indices(page, '#flat .cell.now'), []);
  assert.deepEqual(await texts(page, '#rows .cell.now .value'), range(0, W).map(String));

  // Rows 3 and 4 of the flat block are steps 11 and 12: index W*r + c, counter value the same.
  for (let n = 0; n < 8; n++)
    await page.click('#next');
  assert.deepEqual(await indices(page, '#flat .cell.now'), range(W * 3, W));
  assert.deepEqual(await texts(page, '#flat .cell.now .value'), range(W * 3, W).map(String));
  assert.deepEqual(await nowLines(), [lines[16]]);
  await page.click('#next');
  assert.deepEqual(await indices(page, '#flat .cell.now'), range(W * 4, W));
  await page.click('#back');
  assert.deepEqual(await indices(page, '#flat .cell.now'), range(W * 3, W));

  // The copy (steps 13 to 17) writes the rows and reads the flat block; the keyboard steps too.
  await page.click('#next');
  await page.focus('#next');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  assert.deepEqual(await indices(page, '#rows .cell.now'), range(W * 2, W));
  assert.deepEqual(await indices(page, '#flat .cell.read'), range(W * 2, W));
  assert.match(await page.textContent('#step-count'), /단계 중 15단계$/);
  // The arrow keys step too.
  await page.keyboard.press('ArrowRight');
  assert.match(await page.textContent('#step-count'), /단계 중 16단계$/);
  await page.keyboard.press('ArrowLeft');
  assert.match(await page.textContent('#step-count'), /단계 중 15단계$/);
  await page.locator('#memory').screenshot({ path: path.join(docs, 'web-memory.png') });

  // To the end: the last step prints the last line and nothing follows it.
  while (!(await page.isDisabled('#next')))
    await page.click('#next');
  assert.deepEqual(await nowLines(), [lines[lines.length - 1]]);
  assert.deepEqual(problems, []);
  await close();
});

// The zoom's samples of the 5 x 10 counter (row r, column c holds 10r + c) worked out from the
// rule: output (i, j) sits on source (i / zoom, j / zoom) and mixes its four neighbours.
test('the zoom: a PNG file, the factor, the pixel cursor and Save as PNG', async () => {
  const { page, problems, close } = await openPage(undefined, { english: true });
  const caption = (id) => page.textContent(id);
  assert.equal(await caption('#source-caption'), 'Source: counter-5x10.pgm, 10 x 5, gray');
  assert.equal(await caption('#result-caption'), 'Result: --zoom 2, 20 x 10');

  // Output (1, 1) is source (0.5, 0.5): (0 + 1 + 11 + 10) / 4 = 5.5, truncated to 5.
  const result = page.locator('#result');
  const box = await result.boundingBox();
  await result.click({ position: { x: (1.5 * box.width) / 20, y: (1.5 * box.height) / 10 } });
  assert.equal(await page.getAttribute('#pixel .value', 'data-samples'), '5');
  const marks = await page.$$eval('#marks .mark', (ms) => ms.map((m) => `${m.dataset.row},${m.dataset.column}`));
  assert.deepEqual(marks.sort(), ['0,0', '0,1', '1,0', '1,1']);
  // What is drawn is what was computed.
  assert.deepEqual(await page.evaluate(() =>
    Array.from(document.getElementById('result').getContext('2d').getImageData(1, 1, 1, 1).data)),
  [5, 5, 5, 255]);
  // The arrow keys move the cursor: (1, 2) is source (0.5, 1): (1 + 11) / 2 = 6; (9, 2) has
  // its upper-left neighbour on the last row, so it is white, with no neighbours to mark.
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.getAttribute('#pixel .value', 'data-samples'), '6');
  for (let n = 0; n < 8; n++)
    await page.keyboard.press('ArrowDown');
  assert.equal(await page.getAttribute('#pixel .value', 'data-row'), '9');
  assert.equal(await page.getAttribute('#pixel .value', 'data-samples'), '255');
  // Its neighbours are still marked, those below the last row dashed, none of them read.
  assert.equal(await page.locator('#marks .mark').count(), 4);
  assert.equal(await page.locator('#marks .mark.outside').count(), 2);
  assert.equal(await page.locator('#marks .mark.unused').count(), 4);

  // A factor that leaves no rows is refused with bilinear-zoom's own reason.
  await page.fill('#factor', '0.1');
  await page.press('#factor', 'Enter');
  await settled(page);
  assert.match(await page.textContent('#zoom-status'), /the zoomed image would be 1 x 0, with no samples/);
  // It is the demo's own case, told as the lesson: 5 rows by 0.1 is 0.5, truncated to 0.
  assert.match(await page.textContent('#zoom-status'), /^5 x 0.1 = 0.5 → 0 rows, 10 x 0.1 = 1 → 1 columns: /);
  assert.equal(await page.locator('#zoom-status.error').count(), 0);
  assert.equal(await page.isDisabled('#save'), true);

  // A PNG file: the README's chart, 120 x 80.
  await page.setInputFiles('#file', path.join(sourceDir, 'docs/chart.png'));
  await page.waitForFunction(() => document.getElementById('source-caption').textContent.includes('chart'));
  await settled(page);
  assert.equal(await caption('#source-caption'), 'Source: chart.png, 120 x 80, gray');
  await page.fill('#factor', '3');
  await page.press('#factor', 'Enter');
  await settled(page);
  assert.equal(await caption('#result-caption'), 'Result: --zoom 3, 360 x 240');
  const chart = await result.boundingBox();
  await result.click({ position: { x: chart.width * 0.42, y: chart.height * 0.38 } });
  assert.equal(await page.locator('#marks .mark').count(), 4);

  // A file dropped on the part opens too.
  await page.evaluate(async () => {
    const blob = await (await fetch('chart.png')).blob();
    const transfer = new DataTransfer();
    transfer.items.add(new File([blob], 'dropped.png', { type: 'image/png' }));
    document.getElementById('zoom').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  });
  await page.waitForFunction(() => document.getElementById('source-caption').textContent.includes('dropped'));
  await settled(page);
  assert.equal(await caption('#result-caption'), 'Result: --zoom 3, 360 x 240');

  // Save as PNG: a PNG of the result's size.
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
  assert.equal(download.suggestedFilename(), 'dropped-zoom3.png');
  const png = readFileSync(await download.path());
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [360, 240]);
  assert.deepEqual(problems, []);
  await close();
});

// A noisy opaque RGBA PNG, which bilinear-zoom reads with the very samples the browser decodes.
function writeNoisePng(file, width, height) {
  const rgba = new Uint8Array(width * height * 4);
  let state = 7;
  for (let n = 0; n < rgba.length; n++) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    rgba[n] = n % 4 === 3 ? 255 : state >>> 24;
  }
  writeFileSync(file, encodePng(width, height, 4, rgba));
}

test('the conventions and the explanation are bilinear-zoom --explain\'s', async (t) => {
  const native = process.env.BILINEAR_ZOOM;
  if (!native) {
    t.skip('BILINEAR_ZOOM does not name a native bilinear-zoom to compare with');
    return;
  }
  const work = mkdtempSync(path.join(tmpdir(), 'bilinear-page-'));
  t.after(() => rmSync(work, { recursive: true, force: true }));
  const file = path.join(work, 'noise.png');
  writeNoisePng(file, 6, 4);
  const explain = (options, row, column, lang) => execFileSync(native,
    [...options, '--explain', `${row},${column}`, '--lang', lang, file]).toString();
  // The value written, as the explanation's last line gives it.
  const written = (text) => text.trim().split('\n').pop().match(/\d+/g).join(' ');

  const { page, problems, close } = await openPage();
  await page.setInputFiles('#file', file);
  await page.waitForFunction(() => document.getElementById('source-caption').textContent.includes('noise'));
  await settled(page);
  await page.fill('#factor', '1.5');
  await page.press('#factor', 'Enter');
  await settled(page);
  await page.selectOption('#coordinates', 'half-pixel');
  await settled(page);
  await page.selectOption('#edges', 'clamp');
  await settled(page);
  await page.selectOption('#rounding', 'nearest');
  await settled(page);
  const options = ['--zoom', '1.5', '--coordinates', 'half-pixel', '--edges', 'clamp', '--rounding', 'nearest'];
  assert.equal(await page.textContent('#result-caption'), `결과: ${options.join(' ')}, 9 x 6`);

  // Output (5, 8), the lower right corner: source (3.17, 5.17) by half-pixel, so its lower and
  // right neighbours lie past the edge and are clamped back into it.
  const result = page.locator('#result');
  const pixel = async (row, column, width, height) => {
    const box = await result.boundingBox();
    await result.click({ position: { x: ((column + 0.5) * box.width) / width, y: ((row + 0.5) * box.height) / height } });
  };
  await pixel(5, 8, 9, 6);
  const korean = explain(options, 5, 8, 'ko');
  assert.equal(await page.textContent('#explanation-text'), korean);
  assert.equal(await page.getAttribute('#explanation-text', 'lang'), 'ko');
  assert.equal(await page.getAttribute('#pixel .value', 'data-samples'), written(korean));
  const marks = await page.$$eval('#marks .mark', (ms) => ms.map((m) =>
    `${m.dataset.name} ${m.dataset.row},${m.dataset.column}${m.classList.contains('outside') ? ' outside' : ''}${m.classList.contains('read') ? ' read' : ''}`));
  assert.deepEqual(marks.sort(), ['p00 3,5', 'p01 3,6 outside', 'p01 3,5 read', 'p11 4,6 outside',
    'p11 3,5 read', 'p10 4,5 outside', 'p10 3,5 read'].sort());
  // The picture is --svg's, drawn in the page.
  const svg = path.join(work, 'explain.svg');
  execFileSync(native, [...options, '--explain', '5,8', '--svg', svg, file]);
  const title = readFileSync(svg, 'utf8').match(/<title>(.*)<\/title>/)[1];
  assert.equal(await page.textContent('#explanation-picture svg title'), title);
  assert.equal(await page.locator('#explanation-picture svg rect').count(),
    (readFileSync(svg, 'utf8').match(/<rect /g) || []).length);

  // The toggle turns it into English and back.
  await page.click('#language');
  assert.equal(await page.textContent('#explanation-text'), explain(options, 5, 8, 'en'));
  assert.equal(await page.getAttribute('#language', 'aria-pressed'), 'true');
  assert.equal(await page.textContent('#explanation-picture svg title'), 'Output sample (row 5, column 8)');
  await page.click('#language');
  assert.equal(await page.textContent('#explanation-text'), korean);

  // A size and a number past the edges, and the cursor moved by the keyboard.
  await page.check('#by-size');
  await settled(page);
  await page.fill('#width', '7');
  await page.press('#width', 'Enter');
  await settled(page);
  await page.fill('#height', '5');
  await page.press('#height', 'Enter');
  await settled(page);
  await page.selectOption('#edges', 'constant');
  await settled(page);
  await page.fill('#constant', '40');
  await page.press('#constant', 'Enter');
  await settled(page);
  const sized = ['--size', '7x5', '--coordinates', 'half-pixel', '--edges', '40', '--rounding', 'nearest'];
  assert.equal(await page.textContent('#result-caption'), `결과: ${sized.join(' ')}, 7 x 5`);
  await pixel(4, 5, 7, 5);
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowUp');
  const english = explain(sized, 3, 6, 'en');
  await page.click('#language');
  assert.equal(await page.textContent('#explanation-text'), english);
  assert.equal(await page.getAttribute('#pixel .value', 'data-samples'), written(english));
  assert.equal(await page.locator('#marks .mark.outside.unused').count(), 2);
  await page.click('#language');

  // The chart, with the settings of the README's example, for the screenshot.
  await page.setInputFiles('#file', path.join(sourceDir, 'docs/chart.png'));
  await page.waitForFunction(() => document.getElementById('source-caption').textContent.includes('chart'));
  await settled(page);
  await page.check('#by-factor');
  await settled(page);
  await page.fill('#factor', '3');
  await page.press('#factor', 'Enter');
  await settled(page);
  await page.selectOption('#edges', 'clamp');
  await settled(page);
  await pixel(101, 170, 360, 240);
  assert.equal(await page.locator('#explanation-picture svg').count(), 1);
  await page.locator('#zoom').screenshot({ path: path.join(docs, 'web-zoom.png') });
  assert.deepEqual(problems, []);
  await close();
});

test('a phone-sized screen needs no sideways scrolling', async () => {
  const { page, problems, close } = await openPage({ width: 360, height: 740 });
  const overflow = () => page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(await overflow() <= 0, `the page is ${await overflow()} px wider than the screen`);
  // Nor with an explanation open, and neighbours marked past the source's right edge.
  await page.focus('#result');
  await page.keyboard.press('ArrowDown');
  for (let n = 0; n < 2 * W; n++)
    await page.keyboard.press('ArrowRight');
  assert.equal(await page.locator('#marks .mark.outside').count(), 2);
  assert.equal(await page.isVisible('#explanation-text'), true);
  assert.ok(await overflow() <= 0, `with an explanation the page is ${await overflow()} px wider than the screen`);
  assert.deepEqual(problems, []);
  await close();
});

// Noise of `channels` a pixel with alpha, where there is one, opaque, transparent and half
// transparent side by side: the samples a premultiplied canvas would lose.
function noisePicture(width, height, channels, seed) {
  const samples = new Uint8Array(width * height * channels);
  let state = seed;
  for (let n = 0; n < samples.length; n++) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    samples[n] = state >>> 24;
  }
  if (channels === 2 || channels === 4)
    for (let p = 0; p < width * height; p++)
      samples[channels * p + channels - 1] = [255, 0, 128, 255, 7, 1][p % 6];
  return samples;
}

// A PNG with another chunk put right after its header.
function withChunk(png, type, body) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(body.length);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])));
  return Buffer.concat([png.subarray(0, 33), head, body, crc, png.subarray(33)]);
}

test('the mended faults: frame, saves, orientation, refusals, messages and focus', async (t) => {
  const native = process.env.BILINEAR_ZOOM;
  if (!native) {
    t.skip('BILINEAR_ZOOM does not name a native bilinear-zoom to compare with');
    return;
  }
  const work = mkdtempSync(path.join(tmpdir(), 'bilinear-page-'));
  t.after(() => rmSync(work, { recursive: true, force: true }));
  // The folder served holds the page and nothing of the build's own.
  assert.deepEqual(readdirSync(buildDir).sort(),
    ['bilinear-web.js', 'bilinear-web.wasm', 'chart.png', 'index.html', 'page.js', 'preview.js',
      'style.css', 'zoom_worker.js']);

  const { page, problems, close } = await openPage(undefined, { english: true });
  const result = page.locator('#result');
  const open = async (file) => {
    await page.setInputFiles('#file', file);
    await page.waitForFunction((name) =>
      document.getElementById('source-caption').textContent.includes(name), path.basename(file));
    await settled(page);
  };
  const zoom = async (factor) => {
    await page.fill('#factor', factor);
    await page.press('#factor', 'Enter');
    await settled(page);
  };

  // A click on the result's one-pixel frame, past its pixels, selects nothing and throws nothing.
  await result.scrollIntoViewIfNeeded();
  const box = await result.boundingBox();
  await page.mouse.click(box.x + 0.5, box.y + 0.5);
  await page.mouse.click(box.x + box.width - 0.5, box.y + box.height - 0.5);
  assert.equal(await page.locator('#pixel .value').count(), 0);
  assert.deepEqual(problems, []);

  // Save as PNG writes bilinear-zoom's own file: the samples of semi-transparent pixels kept,
  // and an RGB picture as RGB.
  for (const [channels, name] of [[4, 'rgba.png'], [3, 'rgb.png'], [2, 'gray-alpha.png']]) {
    const file = path.join(work, name);
    writeFileSync(file, encodePng(7, 5, channels, noisePicture(7, 5, channels, channels)));
    await open(file);
    await zoom('1.5');
    await page.selectOption('#coordinates', 'half-pixel');
    await settled(page);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
    const stem = name.replace('.png', '');
    assert.equal(download.suggestedFilename(), `${stem}-zoom1.5-half-pixel.png`);
    const expected = path.join(work, `expected-${name}`);
    execFileSync(native, ['--zoom', '1.5', '--coordinates', 'half-pixel', file, expected]);
    const saved = decodePng(readFileSync(await download.path()));
    assert.equal(saved.channels, channels, name);
    assert.deepEqual(saved, decodePng(readFileSync(expected)), name);
    // The command line names the file as it was opened.
    await page.focus('#result');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.textContent('#pixel .command'),
      `bilinear-zoom --zoom 1.5 --coordinates half-pixel --explain 0,0 --lang en ${name}`);
    assert.equal(await page.textContent('#explanation-text'), execFileSync(native,
      ['--zoom', '1.5', '--coordinates', 'half-pixel', '--explain', '0,0', '--lang', 'en', file]).toString());
    await page.selectOption('#coordinates', 'asymmetric');
    await settled(page);
  }

  // The explanation's picture of a semi-transparent pixel with clamped neighbours, its
  // longest labels: in either language no two of them overlap, and each lies inside it.
  await open(path.join(work, 'rgba.png'));
  await zoom('1.5');
  await page.selectOption('#coordinates', 'half-pixel');
  await settled(page);
  await page.selectOption('#edges', 'clamp');
  await settled(page);
  await page.focus('#result');
  for (const key of ['ArrowDown', ...Array(5).fill('ArrowDown'), ...Array(8).fill('ArrowRight')])
    await page.keyboard.press(key);
  for (let language = 0; language < 2; language++) {
    const clashes = await page.evaluate(() => {
      const svg = document.querySelector('#explanation-picture svg');
      const [, , width, height] = svg.getAttribute('viewBox').split(' ').map(Number);
      const boxes = [...svg.querySelectorAll('text')].map((t) => ({ text: t.textContent, box: t.getBBox() }));
      const found = boxes.filter(({ box }) => box.x < 0 || box.y < 0 || box.x + box.width > width ||
        box.y + box.height > height).map(({ text }) => `${text} is cut`);
      for (let a = 0; a < boxes.length; a++)
        for (let b = a + 1; b < boxes.length; b++) {
          const [p, q] = [boxes[a].box, boxes[b].box];
          if (p.x < q.x + q.width && q.x < p.x + p.width && p.y < q.y + q.height && q.y < p.y + p.height)
            found.push(`${boxes[a].text} / ${boxes[b].text}`);
        }
      return found;
    });
    assert.deepEqual(clashes, [], `language ${language}`);
    await page.click('#language');
  }
  await page.selectOption('#coordinates', 'asymmetric');
  await settled(page);
  await page.selectOption('#edges', 'demo');
  await settled(page);

  // Exif orientation 6 (a quarter turn clockwise), in a big-endian and a little-endian block.
  const exif = Buffer.from([0x4d, 0x4d, 0, 0x2a, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0]);
  const exifLittle = Buffer.from([0x49, 0x49, 0x2a, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0]);
  // A 3 x 2 PNG, rows 1 2 3 and 4 5 6, turned upright: 2 x 3, rows 4 1, 5 2 and 6 3.
  for (const [block, name] of [[exif, 'turned-mm.png'], [exifLittle, 'turned-ii.png']]) {
    const small = path.join(work, name);
    writeFileSync(small, withChunk(encodePng(3, 2, 1, Uint8Array.from([1, 2, 3, 4, 5, 6])), 'eXIf', block));
    await open(small);
    assert.deepEqual(await page.evaluate(() => {
      const { width, height, data } = window.bilinear.zoom.source;
      return [width, height, ...data];
    }), [2, 3, 4, 1, 5, 2, 6, 3], name);
  }

  // A JPEG so turned is zoomed upright as bilinear-zoom does by default (--orientation apply):
  // its stored 6 x 4 is 4 x 6. Where the native tool is one that reads no orientation, the
  // upright size is the one expected.
  const turned = path.join(work, 'turned.png');
  writeFileSync(turned, withChunk(encodePng(6, 4, 3, noisePicture(6, 4, 3, 9)), 'eXIf', exif));
  const jpeg = path.join(work, 'turned.jpg');
  execFileSync(native, ['--zoom', '1', turned, jpeg]);
  assert.ok(readFileSync(jpeg).includes(Buffer.from('Exif\0\0')), 'the JPEG keeps the Exif block');
  await open(jpeg);
  await zoom('2');
  assert.equal(await page.textContent('#source-caption'), 'Source: turned.jpg, 4 x 6, R G B');
  const orients = execFileSync(native, ['--help']).toString().includes('--orientation');
  const zoomed = path.join(work, 'turned-zoomed.png');
  execFileSync(native, ['--zoom', '2', jpeg, zoomed]);
  const { width: nativeWidth, height: nativeHeight } = decodePng(readFileSync(zoomed));
  if (!orients)
    t.diagnostic('this bilinear-zoom reads no Exif orientation; the upright size is expected');
  assert.equal(await page.textContent('#result-caption'),
    `Result: --zoom 2, ${orients ? `${nativeWidth} x ${nativeHeight}` : '8 x 12'}`);

  // A refused zoom leaves no frame of the last result's size behind.
  await zoom('0.1');
  assert.equal(await result.boundingBox(), null);
  assert.equal(await page.isDisabled('#save'), true);

  // Numbers bilinear-zoom refuses are refused with its words.
  for (const typed of ['abc', '1e400', '-2', '']) {
    let refusal = '';
    try {
      execFileSync(native, ['--zoom', typed, jpeg, path.join(work, 'out.png')], { stdio: 'pipe' });
    } catch (error) {
      refusal = error.stderr.toString().trim().replace(/^bilinear-zoom: /, '').replace(/ \(see --help\)$/, '');
    }
    assert.notEqual(refusal, '', typed);
    await zoom(typed);
    assert.equal(await page.textContent('#zoom-status'), refusal);
  }

  // A gray picture counts one sample a pixel: 400,000 columns are within bilinear-zoom's
  // million, though four channels of them would not be.
  const wide = path.join(work, 'wide.png');
  writeFileSync(wide, encodePng(400000, 1, 1, new Uint8Array(400000).fill(9)));
  await open(wide);
  await zoom('1');
  assert.equal(await page.textContent('#result-caption'), 'Result: --zoom 1, 400000 x 1');

  // At either end of the walkthrough the focus goes to the button still enabled.
  await page.focus('#next');
  while (!(await page.isDisabled('#next')))
    await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'back');
  while (!(await page.isDisabled('#back')))
    await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'next');
  assert.deepEqual(problems, []);
  await close();
});

test('a large zoom runs off the page\'s thread, with progress and cancel, its memory given back', async (t) => {
  const work = mkdtempSync(path.join(tmpdir(), 'bilinear-page-'));
  t.after(() => rmSync(work, { recursive: true, force: true }));
  const file = path.join(work, 'photo.png');
  writeFileSync(file, encodePng(2000, 1500, 3, noisePicture(2000, 1500, 3, 11)));
  const { page, problems, close } = await openPage(undefined, { english: true });
  await page.setInputFiles('#file', file);
  await page.waitForFunction(() => document.getElementById('source-caption').textContent.includes('photo'));
  await settled(page);

  // A timer that keeps firing while x4 makes 8000 x 6000 RGB: the longest wait between two of
  // its ticks is how long the page stood still.
  await page.evaluate(() => {
    window.ticks = { last: performance.now(), longest: 0, progress: 0 };
    window.ticks.timer = setInterval(() => {
      const now = performance.now();
      window.ticks.longest = Math.max(window.ticks.longest, now - window.ticks.last);
      window.ticks.last = now;
      window.ticks.progress = Math.max(window.ticks.progress, document.getElementById('zoom-progress').value);
    }, 5);
  });
  await page.fill('#factor', '4');
  await page.press('#factor', 'Enter');
  assert.equal(await page.isVisible('#cancel'), true);
  await settled(page);
  const { longest, progress } = await page.evaluate(() => {
    clearInterval(window.ticks.timer);
    return window.ticks;
  });
  assert.equal(await page.textContent('#result-caption'), 'Result: --zoom 4, 8000 x 6000');
  t.diagnostic(`the longest wait between ticks during the zoom: ${longest.toFixed(1)} ms`);
  assert.ok(longest < 100, `the page stood still for ${longest.toFixed(0)} ms`);
  assert.ok(progress > 0, 'the progress bar moved');
  // The 1:1 view: around the selected pixel, one result pixel a canvas pixel, panned by keys.
  await page.evaluate(() => window.bilinear.select(3000, 4000));
  const actual = () => page.evaluate(() => {
    const view = document.getElementById('actual-view');
    const [top, left] = [Number(view.dataset.top), Number(view.dataset.left)];
    const { width, channels, data } = window.bilinear.zoom.result;
    const shown = view.getContext('2d').getImageData(0, 0, view.width, view.height).data;
    // Every pixel of the view against the result's own samples.
    let differing = 0;
    for (let y = 0; y < view.height; y++)
      for (let x = 0; x < view.width; x++)
        for (let k = 0; k < 3; k++)
          if (!(Math.abs(y + top - 3000) <= 2 && Math.abs(x + left - 4000) <= 2) &&
            shown[4 * (view.width * y + x) + k] !== data[channels * (width * (top + y) + left + x) + k])
            differing++;
    return { top, left, differing };
  });
  assert.deepEqual(await actual(), { top: 3000 - 120, left: 4000 - 240, differing: 0 });
  await page.focus('#actual-view');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Shift+ArrowDown');
  assert.deepEqual(await actual(), { top: 3000 - 120 + 100, left: 4000 - 240 + 10, differing: 0 });

  // The large zoom's worker is gone with its memory; the next, small zoom's holds little.
  assert.equal(await page.evaluate(() => window.bilinear.zoom.workerHeap), 0);
  await page.fill('#factor', '0.1');
  await page.press('#factor', 'Enter');
  await settled(page);
  assert.equal(await page.textContent('#result-caption'), 'Result: --zoom 0.1, 200 x 150');
  const heap = await page.evaluate(() => window.bilinear.zoom.workerHeap);
  assert.ok(heap > 0 && heap < 64 << 20, `the worker holds ${heap} bytes`);

  // Cancel: no result, and the page says so.
  await page.fill('#factor', '4.5');
  await page.press('#factor', 'Enter');
  await page.click('#cancel');
  await settled(page);
  assert.equal(await page.textContent('#zoom-status'), 'The zoom was cancelled (--zoom 4.5)');
  assert.equal(await page.isDisabled('#save'), true);
  assert.equal(await page.isVisible('#cancel'), false);
  assert.deepEqual(problems, []);
  await close();
});

test('the selected pixel stays across settings; the magnifiers and the keyboard\'s steps', async (t) => {
  const native = process.env.BILINEAR_ZOOM;
  if (!native) {
    t.skip('BILINEAR_ZOOM does not name a native bilinear-zoom to compare with');
    return;
  }
  const { page, problems, close } = await openPage(undefined, { english: true });
  const selected = async () => (await page.getAttribute('#pixel .value', 'data-row')) + ',' +
    (await page.getAttribute('#pixel .value', 'data-column'));
  // The counter by 2 is 20 x 10: Shift steps ten, End and Page Down go to the last column and row.
  await page.focus('#result');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Shift+ArrowRight');
  assert.equal(await selected(), '0,10');
  await page.keyboard.press('End');
  assert.equal(await selected(), '0,19');
  await page.keyboard.press('PageDown');
  assert.equal(await selected(), '9,19');
  await page.keyboard.press('Home');
  await page.keyboard.press('PageUp');
  assert.equal(await selected(), '0,0');
  for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowRight', 'ArrowRight', 'ArrowRight'])
    await page.keyboard.press(key);
  assert.equal(await selected(), '3,3');

  // The magnifiers: the selected pixel's value in the middle of the result's; the source's
  // shows row 1, column 1 of the counter (11) where its four neighbours' p00 is marked.
  const middle = (id, x, y) => page.evaluate(([id, x, y]) =>
    Array.from(document.getElementById(id).getContext('2d').getImageData(x, y, 1, 1).data), [id, x, y]);
  // Output (3, 3) is source (1.5, 1.5): (11 + 12 + 22 + 21) / 4 = 16.5, truncated to 16.
  assert.equal(await page.getAttribute('#pixel .value', 'data-samples'), '16');
  assert.deepEqual(await middle('magnify-result', 4 * 20 + 10, 4 * 20 + 10), [16, 16, 16, 255]);
  // p00 (1, 1) is the source magnifier's pixel (3, 3), its p11 (2, 2) the next one down.
  assert.deepEqual(await middle('magnify-source', 3 * 20 + 10, 3 * 20 + 10), [11, 11, 11, 255]);
  assert.deepEqual(await middle('magnify-source', 4 * 20 + 10, 4 * 20 + 10), [22, 22, 22, 255]);

  // Each change of the settings keeps (3, 3), and its explanation is the new settings' own.
  const counter = path.join(sourceDir, 'examples/counter-5x10.pgm');
  const cases = [['#coordinates', 'half-pixel', ['--coordinates', 'half-pixel']],
    ['#edges', 'clamp', ['--coordinates', 'half-pixel', '--edges', 'clamp']],
    ['#rounding', 'nearest', ['--coordinates', 'half-pixel', '--edges', 'clamp', '--rounding', 'nearest']]];
  for (const [control, choice, options] of cases) {
    await page.selectOption(control, choice);
    await settled(page);
    assert.equal(await selected(), '3,3', choice);
    assert.equal(await page.textContent('#explanation-text'), execFileSync(native,
      ['--zoom', '2', ...options, '--explain', '3,3', '--lang', 'en', counter]).toString(), choice);
  }
  // A smaller result keeps the nearest pixel it has: by 0.5 it is 5 x 2 (2.5 rows truncated).
  await page.fill('#factor', '0.5');
  await page.press('#factor', 'Enter');
  await settled(page);
  assert.equal(await selected(), '1,3');
  assert.deepEqual(problems, []);
  await close();
});

test('window.bilinear: open, set, select, result and explanation, settled when shown', async (t) => {
  const native = process.env.BILINEAR_ZOOM;
  if (!native) {
    t.skip('BILINEAR_ZOOM does not name a native bilinear-zoom to compare with');
    return;
  }
  const work = mkdtempSync(path.join(tmpdir(), 'bilinear-page-'));
  t.after(() => rmSync(work, { recursive: true, force: true }));
  const file = path.join(work, 'script.png');
  writeFileSync(file, encodePng(9, 6, 4, noisePicture(9, 6, 4, 21)));
  const { page, problems, close } = await openPage();
  const bytes = [...readFileSync(file)];
  await page.evaluate((bytes) => window.bilinear.open(new Uint8Array(bytes), 'script.png'), bytes);
  const options = ['--size', '13x4', '--coordinates', 'align-corners', '--edges', '40', '--rounding', 'nearest'];
  await page.evaluate(() => window.bilinear.set({ size: [13, 4], coordinates: 'align-corners', edges: 40, rounding: 'nearest' }));
  // Settled means shown: the caption is the new one already.
  assert.equal(await page.textContent('#result-caption'), `결과: ${options.join(' ')}, 13 x 4`);
  const result = await page.evaluate(async () => {
    const { width, height, channels, data } = await window.bilinear.result();
    return { width, height, channels, samples: [...data] };
  });
  const expected = path.join(work, 'expected.png');
  execFileSync(native, [...options, file, expected]);
  const { samples, ...shape } = decodePng(readFileSync(expected));
  assert.deepEqual(result, { ...shape, samples: [...samples] });
  await page.evaluate(() => window.bilinear.select(3, 12));
  assert.equal(await page.evaluate(() => window.bilinear.explanation()),
    execFileSync(native, [...options, '--explain', '3,12', file]).toString());

  // Refusals reject with the page's words; by 2 the 9 x 6 has rows 0 to 11.
  const refusal = (call) => page.evaluate((call) => new Function(`return ${call}`)().then(() => '', (error) => error.message), call);
  assert.match(await refusal("window.bilinear.set({ zoom: 'abc' })"), /--zoom: 'abc' is not a number$/);
  assert.match(await refusal('window.bilinear.set({ zoom: 2 }).then(() => window.bilinear.select(12, 0))'), /is not a pixel of the result/);
  assert.match(await refusal("window.bilinear.set({ coordinates: 'centre' })"), /'centre' is not known/);
  assert.equal(await refusal('window.bilinear.set({ like: null })'), '');
  assert.deepEqual(problems, []);
  await close();
});

test('the widened triangle: fine stripes shrunk by a tenth, without and with --antialias', async (t) => {
  const native = process.env.BILINEAR_ZOOM;
  if (!native) {
    t.skip('BILINEAR_ZOOM does not name a native bilinear-zoom to compare with');
    return;
  }
  const work = mkdtempSync(path.join(tmpdir(), 'bilinear-page-'));
  t.after(() => rmSync(work, { recursive: true, force: true }));
  // Stripes of two black and three white columns: every tenth column is black, so the taught
  // rule's x0.1 reads black alone, where the widened triangle mixes all ten.
  const width = 200;
  const height = 100;
  const stripes = new Uint8Array(width * height);
  for (let n = 0; n < stripes.length; n++)
    stripes[n] = (n % width) % 5 < 2 ? 0 : 255;
  const file = path.join(work, 'stripes.png');
  writeFileSync(file, encodePng(width, height, 1, stripes));
  const { page, problems, close } = await openPage();
  await page.evaluate((bytes) => window.bilinear.open(new Uint8Array(bytes), 'stripes.png'), [...readFileSync(file)]);
  for (const antialias of [false, true]) {
    const options = ['--zoom', '0.1', '--edges', 'clamp', ...(antialias ? ['--antialias'] : [])];
    await page.evaluate((antialias) => window.bilinear.set({ zoom: 0.1, edges: 'clamp', antialias }), antialias);
    const result = await page.evaluate(async () => [...(await window.bilinear.result()).data]);
    const expected = path.join(work, 'expected.png');
    execFileSync(native, [...options, file, expected]);
    assert.deepEqual(result, [...decodePng(readFileSync(expected)).samples], options.join(' '));
    // Every sample black without it; a mean of the stripes with it.
    assert.equal(result.every((v) => v === 0), !antialias, options.join(' '));
    await page.evaluate(() => window.bilinear.select(4, 7));
    assert.equal(await page.evaluate(() => window.bilinear.explanation()),
      execFileSync(native, [...options, '--explain', '4,7', file]).toString(), options.join(' '));
  }
  // The page's own stripes are the same picture.
  await page.click('#stripes');
  await page.evaluate(() => window.bilinear.set({ zoom: 0.1, edges: 'clamp', antialias: true }));
  const own = await page.evaluate(async () => [...(await window.bilinear.result()).data]);
  const widened = path.join(work, 'widened.png');
  execFileSync(native, ['--zoom', '0.1', '--edges', 'clamp', '--antialias', file, widened]);
  assert.deepEqual(own, [...decodePng(readFileSync(widened)).samples]);
  assert.deepEqual(problems, []);
  await close();
});

test('every library side by side: --compare\'s table and values, and the whole result by any library', async (t) => {
  const native = process.env.BILINEAR_ZOOM;
  if (!native) {
    t.skip('BILINEAR_ZOOM does not name a native bilinear-zoom to compare with');
    return;
  }
  const work = mkdtempSync(path.join(tmpdir(), 'bilinear-page-'));
  t.after(() => rmSync(work, { recursive: true, force: true }));
  const file = path.join(work, 'libraries.png');
  writeFileSync(file, encodePng(9, 7, 3, noisePicture(9, 7, 3, 5)));
  const { page, problems, close } = await openPage();
  await page.evaluate((bytes) => window.bilinear.open(new Uint8Array(bytes), 'libraries.png'), [...readFileSync(file)]);
  await page.evaluate(() => window.bilinear.set({ zoom: 1.5, coordinates: 'half-pixel' }));
  await page.evaluate(() => window.bilinear.select(4, 7));
  const options = ['--zoom', '1.5', '--coordinates', 'half-pixel'];
  // PyTorch's kernels are its AVX2 ones where the machine has them and the tool says so; a
  // browser's WebAssembly has no such kernel, so there the torch lines are the plain kernel's
  // and are left out where the native tool took the fused one.
  const fused = (text) => text.includes('fused multiply-adds');
  const comparable = (text, leaveTorch) =>
    text.split('\n').filter((line) => !(leaveTorch && line.startsWith('torch'))).join('\n');
  let english = '';
  for (const lang of ['ko', 'en']) {
    const expected = execFileSync(native, [...options, '--compare', '4,7', '--lang', lang, file]).toString();
    assert.equal(comparable(await page.textContent('#compare-text'), fused(expected)),
      comparable(expected, fused(expected)), lang);
    english = expected;
    if (lang === 'ko')
      await page.click('#language');
  }
  // Each library's values as --compare's own lines give them: name, then "v1,v2,v3".
  const named = comparable(english, fused(english)).split('\n').slice(4).filter((line) => line.trim() !== '')
    .map((line) => line.match(/^(\([^)]*\)|\S+)\s+(\S+)/)).map(([, name, values]) => [name, values.split(',').map(Number)]);
  const rows = (await page.evaluate(() => window.bilinear.compare()))
    .filter((row) => !(fused(english) && row.like.startsWith('torch')));
  assert.equal(named[0][0], '(taught rule)');
  assert.deepEqual(rows.map((row) => [row.like, row.values]), [['', named[0][1]], ...named.slice(1)]);

  // The whole result by a library, the panel's button as window.bilinear.set: its samples and
  // its explanation are --like's.
  await page.click('#library-table tr[data-like="pillow"] button');
  await settled(page);
  assert.equal(await page.textContent('#result-caption'), 'Result: --zoom 1.5 --like pillow, 13 x 10');
  assert.equal(await page.isDisabled('#coordinates'), true);
  for (const like of ['pillow', 'opencv', 'magick']) {
    await page.evaluate((like) => window.bilinear.set({ like }), like);
    const expected = path.join(work, `${like}.png`);
    execFileSync(native, ['--zoom', '1.5', '--like', like, file, expected]);
    const { samples, ...shape } = decodePng(readFileSync(expected));
    const result = await page.evaluate(async () => {
      const { width, height, channels, data } = await window.bilinear.result();
      return { width, height, channels, samples: [...data] };
    });
    assert.deepEqual(result, { ...shape, samples: [...samples] }, like);
    assert.equal(await page.evaluate(() => window.bilinear.explanation()), execFileSync(native,
      ['--zoom', '1.5', '--like', like, '--explain', '4,7', '--lang', 'en', file]).toString(), like);
  }
  await page.evaluate(() => window.bilinear.set({ like: null }));
  assert.equal(await page.textContent('#result-caption'), 'Result: --zoom 1.5 --coordinates half-pixel, 13 x 10');
  assert.deepEqual(problems, []);
  await close();
});

test('the sample point dragged in the unit square mixes the same neighbours by the C++', async (t) => {
  const native = process.env.BILINEAR_ZOOM;
  if (!native) {
    t.skip('BILINEAR_ZOOM does not name a native bilinear-zoom to compare with');
    return;
  }
  const { page, problems, close } = await openPage(undefined, { english: true });
  // By 4, output (0, 0) sits on source (0, 0) and (1, 2) on (0.25, 0.5): the same four
  // neighbours, so moving (0, 0)'s point 5 twentieths down and 10 right gives (1, 2)'s value.
  await page.evaluate(() => window.bilinear.set({ zoom: 4 }));
  await page.evaluate(() => window.bilinear.select(0, 0));
  assert.equal(await page.getAttribute('#drag-weights', 'data-samples'), '0');
  await page.focus('#drag-square');
  for (const key of [...Array(5).fill('ArrowDown'), ...Array(10).fill('ArrowRight')])
    await page.keyboard.press(key);
  const counter = path.join(sourceDir, 'examples/counter-5x10.pgm');
  const expected = execFileSync(native, ['--zoom', '4', '--explain', '1,2', '--lang', 'en', counter])
    .toString().trim().split('\n').pop().match(/\d+/g).join(' ');
  assert.equal(await page.getAttribute('#drag-weights', 'data-samples'), expected);
  assert.match(await page.textContent('#drag-weights'), /^fr 0.25, fc 0.5: w00 0.375, w01 0.375, w11 0.125, w10 0.125/);
  // A drag with the pointer to the square's lower right corner: p11 alone, 11.
  const box = await page.locator('#drag-square').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width + 20, box.y + box.height + 20);
  await page.mouse.up();
  assert.equal(await page.getAttribute('#drag-weights', 'data-samples'), '11');
  assert.deepEqual(problems, []);
  await close();
});
