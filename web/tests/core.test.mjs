// The page's WebAssembly zoom against the native bilinear-zoom, byte for byte, on the same
// pictures: run as `node core.test.mjs BUILD_DIR` with BILINEAR_ZOOM naming the native program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { loadModule, zoomInModule, zoomOptions, encodePng, decodePng } from './module.mjs';

const native = process.env.BILINEAR_ZOOM;
if (!native) {
  console.log('SKIP: BILINEAR_ZOOM does not name a native bilinear-zoom to compare with');
  process.exit(77);
}
const { module } = await loadModule(process.argv[2]);
const work = mkdtempSync(path.join(tmpdir(), 'bilinear-web-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

// Reproducible samples: a small linear congruential generator.
function noise(count, seed) {
  const samples = new Uint8Array(count);
  let state = seed >>> 0;
  for (let n = 0; n < count; n++) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    samples[n] = state >>> 24;
  }
  return samples;
}

// A binary PGM (1 channel) or PPM (3) file.
function writePnm(file, width, height, channels, samples) {
  const header = `${channels === 1 ? 'P5' : 'P6'}\n${width} ${height}\n255\n`;
  writeFileSync(file, Buffer.concat([Buffer.from(header, 'latin1'), Buffer.from(samples)]));
}

function readPnm(file) {
  const bytes = readFileSync(file);
  const text = bytes.toString('latin1');
  const match = /^(P5|P6)\s+(\d+)\s+(\d+)\s+255\s/.exec(text);
  assert.ok(match, `${file} is not an 8-bit binary PGM or PPM`);
  return { channels: match[1] === 'P5' ? 1 : 3, width: Number(match[2]), height: Number(match[3]),
    samples: new Uint8Array(bytes.subarray(match[0].length)) };
}

function zoomNatively(width, height, channels, samples, how) {
  const ext = channels === 1 ? 'pgm' : 'ppm';
  const input = path.join(work, `in.${ext}`);
  const output = path.join(work, `out.${ext}`);
  writePnm(input, width, height, channels, samples);
  execFileSync(native, [...zoomOptions(how), input, output]);
  return readPnm(output);
}

// The same through PNG files, which carry alpha.
function zoomPngNatively(width, height, channels, samples, how) {
  const input = path.join(work, 'in.png');
  const output = path.join(work, 'out.png');
  writeFileSync(input, encodePng(width, height, channels, samples));
  execFileSync(native, [...zoomOptions(how), input, output]);
  return decodePng(readFileSync(output));
}

// The picture as RGBA, as the page hands it over: gray or RGB samples with the alpha plane
// beside them (opaque where none is given).
function toRgba(channels, samples, alpha) {
  const pixels = samples.length / channels;
  const rgba = new Uint8Array(pixels * 4);
  for (let p = 0; p < pixels; p++) {
    for (let k = 0; k < 3; k++)
      rgba[4 * p + k] = samples[channels * p + (channels === 1 ? 0 : k)];
    rgba[4 * p + 3] = alpha ? alpha[p] : 255;
  }
  return rgba;
}

const sizes = [[1, 1], [2, 2], [7, 5], [33, 17], [64, 3]];
const factors = [2, 0.5, 1.37, 3, 0.999, 10];
const help = execFileSync(native, ['--help']).toString();
const ppmKnown = help.includes('PPM');
// A build without libpng refuses PNG files: tried on a one-pixel one.
const pngKnown = (() => {
  try {
    zoomPngNatively(1, 1, 4, new Uint8Array([1, 2, 3, 4]), 1);
    return true;
  } catch {
    return false;
  }
})();

test('gray pictures, as gray and as RGBA, give the native samples', () => {
  let compared = 0;
  for (const [width, height] of sizes) {
    for (const factor of factors) {
      if (Math.trunc(width * factor) < 1 || Math.trunc(height * factor) < 1)
        continue;
      const samples = noise(width * height, width * 131 + height);
      const expected = zoomNatively(width, height, 1, samples, factor);
      const what = `${width} x ${height} by ${factor}`;
      const gray = zoomInModule(module, width, height, 1, samples, factor);
      assert.deepEqual([gray.width, gray.height], [expected.width, expected.height], what);
      assert.deepEqual(gray.samples, expected.samples, `${what}, gray`);
      const rgba = zoomInModule(module, width, height, 4, toRgba(1, samples), factor);
      // An opaque picture stays opaque.
      assert.deepEqual(rgba.samples, toRgba(1, expected.samples), `${what}, RGBA`);
      compared++;
    }
  }
  assert.ok(compared >= 20);
});

test('colour pictures, as RGB and as RGBA, give the native samples', (t) => {
  if (!ppmKnown) {
    t.skip('this bilinear-zoom reads no PPM');
    return;
  }
  for (const [width, height] of sizes) {
    for (const factor of [2, 1.37, 0.5]) {
      if (Math.trunc(width * factor) < 1 || Math.trunc(height * factor) < 1)
        continue;
      const samples = noise(width * height * 3, width * 7 + height);
      const expected = zoomNatively(width, height, 3, samples, factor);
      const what = `${width} x ${height} by ${factor}`;
      assert.deepEqual(zoomInModule(module, width, height, 3, samples, factor).samples,
        expected.samples, `${what}, RGB`);
      assert.deepEqual(zoomInModule(module, width, height, 4, toRgba(3, samples), factor).samples,
        toRgba(3, expected.samples), `${what}, RGBA`);
    }
  }
});

// No PNM file carries alpha, so the alpha rule is restated here from its words: where all four
// neighbours are opaque each colour is mixed alone and the pixel is opaque; otherwise the colours are mixed weighted by
// alpha and divided by the mixed alpha (0 where that is 0); every value is truncated; a pixel
// whose upper-left neighbour is on the last row or column, or beyond, is white and opaque.
function mix(p00, p01, p11, p10, fr, fc) {
  return (1 - fr) * p00 * (1 - fc) + p01 * fc * (1 - fr) + p11 * fc * fr + (1 - fc) * p10 * fr;
}

function restatedRgbaZoom(width, height, rgba, factor) {
  const outWidth = Math.trunc(width * factor);
  const outHeight = Math.trunc(height * factor);
  const out = new Uint8Array(outWidth * outHeight * 4);
  const at = (r, c, k) => rgba[4 * (width * r + c) + k];
  for (let i = 0; i < outHeight; i++) {
    for (let j = 0; j < outWidth; j++) {
      const o = 4 * (outWidth * i + j);
      const r = i / factor;
      const c = j / factor;
      const r0 = Math.floor(r);
      const c0 = Math.floor(c);
      if (r0 >= height - 1 || c0 >= width - 1) {
        out.fill(255, o, o + 4);
        continue;
      }
      const fr = r - r0;
      const fc = c - c0;
      const corner = (k) => [at(r0, c0, k), at(r0, c0 + 1, k), at(r0 + 1, c0 + 1, k), at(r0 + 1, c0, k)];
      const alphas = corner(3);
      if (alphas.every((a) => a === 255)) {
        for (let k = 0; k < 3; k++)
          out[o + k] = Math.trunc(mix(...corner(k), fr, fc));
        out[o + 3] = 255;
        continue;
      }
      const alpha = mix(...alphas, fr, fc);
      for (let k = 0; k < 3; k++) {
        const weighted = mix(...corner(k).map((v, n) => v * alphas[n]), fr, fc);
        out[o + k] = alpha === 0 ? 0 : Math.trunc(weighted / alpha);
      }
      out[o + 3] = Math.trunc(alpha);
    }
  }
  return { width: outWidth, height: outHeight, samples: out };
}

test('RGBA with transparent pixels follows the alpha rule', () => {
  const width = 9;
  const height = 6;
  const rgba = noise(width * height * 4, 5);
  // Opaque, transparent and half-transparent pixels side by side.
  for (let p = 0; p < width * height; p++)
    rgba[4 * p + 3] = [255, 0, 128, 255, 255, 1][p % 6];
  for (const factor of [2, 1.37, 0.75, 4]) {
    const expected = restatedRgbaZoom(width, height, rgba, factor);
    assert.deepEqual(zoomInModule(module, width, height, 4, rgba, factor), expected, `by ${factor}`);
  }
});

// The conventions, each with a factor or a size, as bilinear-zoom's options take them.
const conventions = [
  {},
  { coordinates: 'half-pixel', edges: 'clamp', rounding: 'nearest' },
  { coordinates: 'align-corners' },
  { edges: 'clamp' },
  { coordinates: 'half-pixel', edges: 7 },
  { coordinates: 'align-corners', edges: 255, rounding: 'nearest' },
  { rounding: 'nearest' },
];
const scales = [{ factor: 2 }, { factor: 0.7 }, { factor: 3.3 }, { width: 13, height: 4 },
  { width: 1, height: 1 }, { width: 3, height: 9 }];
const hasSamples = (width, height, scale) => scale.factor === undefined ||
  (Math.trunc(width * scale.factor) >= 1 && Math.trunc(height * scale.factor) >= 1);

test('gray pictures give the native samples under every convention and with --size', () => {
  let compared = 0;
  for (const [width, height] of [[1, 1], [2, 2], [7, 5], [33, 17]]) {
    const samples = noise(width * height, width * 17 + height);
    for (const convention of conventions) {
      for (const scale of scales) {
        if (!hasSamples(width, height, scale))
          continue;
        const how = { ...scale, ...convention };
        const what = `${width} x ${height}, ${zoomOptions(how).join(' ')}`;
        const { channels, ...expected } = zoomNatively(width, height, 1, samples, how);
        assert.equal(channels, 1, what);
        assert.deepEqual(zoomInModule(module, width, height, 1, samples, how), expected, what);
        compared++;
      }
    }
  }
  assert.ok(compared >= 100);
});

test('RGBA with transparent pixels gives the native samples under every convention', (t) => {
  if (!pngKnown) {
    t.skip('this bilinear-zoom reads no PNG');
    return;
  }
  for (const [width, height] of [[9, 6], [2, 3]]) {
    const rgba = noise(width * height * 4, width + 3 * height);
    for (let p = 0; p < width * height; p++)
      rgba[4 * p + 3] = [255, 0, 128, 255, 255, 1][p % 6];
    for (const convention of conventions) {
      for (const scale of scales) {
        const how = { ...scale, ...convention };
        const what = `${width} x ${height}, ${zoomOptions(how).join(' ')}`;
        const expected = zoomPngNatively(width, height, 4, rgba, how);
        assert.equal(expected.channels, 4, what);
        assert.deepEqual(zoomInModule(module, width, height, 4, rgba, how), {
          width: expected.width, height: expected.height, samples: expected.samples }, what);
      }
    }
  }
});

test('settings bilinear-zoom refuses are refused with its reason', () => {
  const samples = noise(50, 1);
  assert.throws(() => zoomInModule(module, 10, 5, 1, samples, { factor: 2, edges: 300 }),
    { message: '--edges 300 is more than its largest sample, 255' });
  assert.throws(() => zoomInModule(module, 10, 5, 1, samples, { width: 0, height: 3 }),
    { message: 'the zoomed image would be 0 x 3, with no samples' });
  assert.throws(() => zoomInModule(module, 10, 5, 1, samples, { factor: 2, coordinates: 'centre' }),
    /--coordinates: 'centre'/);
  assert.throws(() => zoomInModule(module, 10, 5, 1, samples, { factor: 2, edges: 'wrap' }),
    /--edges: 'wrap'/);
});

// What the page shows for a pixel is --explain's text itself, in either language.
test('the explanation is bilinear-zoom --explain\'s, word for word', () => {
  const width = 7;
  const height = 5;
  const samples = noise(width * height, 3);
  writePnm(path.join(work, 'explain.pgm'), width, height, 1, samples);
  const cases = [
    [{ factor: 2 }, 3, 5], [{ factor: 2 }, 9, 13],
    [{ factor: 1.37, coordinates: 'half-pixel', edges: 'clamp', rounding: 'nearest' }, 0, 8],
    [{ width: 11, height: 3, coordinates: 'align-corners', edges: 40 }, 2, 10],
    [{ factor: 3, edges: 9 }, 14, 20],
  ];
  for (const [how, row, column] of cases) {
    zoomInModule(module, width, height, 1, samples, how);
    for (const [english, lang] of [[0, 'ko'], [1, 'en']]) {
      const args = [...zoomOptions(how), '--explain', `${row},${column}`, '--lang', lang];
      const what = args.join(' ');
      const expected = execFileSync(native, [...args, path.join(work, 'explain.pgm')]).toString();
      assert.equal(module._Explain(row, column, english), 1, what);
      assert.equal(module.UTF8ToString(module._ExplanationText()), expected, what);
      const svg = path.join(work, 'explain.svg');
      execFileSync(native, [...args, '--svg', svg, path.join(work, 'explain.pgm')]);
      assert.equal(module.UTF8ToString(module._ExplanationPicture()), readFileSync(svg, 'utf8'), what);
    }
  }
  assert.equal(module._Explain(99, 0, 0), 0);
  assert.match(module.UTF8ToString(module._ZoomError()), /^row 99 is outside the output/);
});

test('a zoom to nothing is refused with the native reason', () => {
  const samples = noise(50, 1);
  assert.throws(() => zoomInModule(module, 10, 5, 4, toRgba(1, samples), 0.1),
    { message: 'the zoomed image would be 1 x 0, with no samples' });
  assert.throws(() => zoomInModule(module, 10, 5, 1, samples, 0.1),
    { message: 'the zoomed image would be 1 x 0, with no samples' });
  assert.throws(() => zoomInModule(module, 10, 5, 4, toRgba(1, samples), 0),
    /greater than 0/);
});
