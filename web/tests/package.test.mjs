// The npm package as a user gets it: the packed file installed into a scratch project, and a
// script there importing it by name and zooming, explaining and comparing under node, each
// result held to the native bilinear-zoom's. Run as `node package.test.mjs TARBALL` with
// BILINEAR_ZOOM naming the native program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { encodePng, decodePng } from './module.mjs';

const native = process.env.BILINEAR_ZOOM;
if (!native) {
  console.log('SKIP: BILINEAR_ZOOM does not name a native bilinear-zoom to compare with');
  process.exit(77);
}
const tarball = path.resolve(process.argv[2]);
const work = mkdtempSync(path.join(tmpdir(), 'bilinear-package-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));
writeFileSync(path.join(work, 'package.json'), JSON.stringify({ name: 'scratch', private: true, type: 'module' }));
execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', tarball], { cwd: work, stdio: 'pipe' });

// The scratch project's script: each case's zoom, explanation and comparison, as JSON.
writeFileSync(path.join(work, 'run.mjs'), `
import { readFileSync } from 'node:fs';
import { createBilinearZoom } from 'bilinear-zoom-wasm';
const zoom = await createBilinearZoom();
const { picture, cases } = JSON.parse(readFileSync(process.argv[2], 'utf8'));
picture.data = Uint8Array.from(picture.data);
const out = cases.map(({ settings, row, column }) => {
  try {
    const result = zoom.zoom(picture, settings);
    return { result: { ...result, data: [...result.data] },
      explanation: zoom.explain(picture, settings, row, column, { lang: 'en' }),
      compare: settings.like ? null : zoom.compare(picture, settings, row, column, { lang: 'ko' }).text };
  } catch (error) {
    return { error: error.message };
  }
});
console.log(JSON.stringify({ names: zoom.likeNames, out }));
`);

function noise(count, seed) {
  const samples = new Uint8Array(count);
  let state = seed;
  for (let n = 0; n < count; n++) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    samples[n] = state >>> 24;
  }
  return samples;
}

test('the installed package zooms, explains and compares as bilinear-zoom does', () => {
  const width = 8;
  const height = 5;
  const data = noise(width * height * 4, 3);
  for (let p = 0; p < width * height; p++)
    data[4 * p + 3] = [255, 0, 128, 255, 9][p % 5];
  const file = path.join(work, 'in.png');
  writeFileSync(file, encodePng(width, height, 4, data));
  const cases = [
    [{ zoom: 2 }, ['--zoom', '2']],
    [{ zoom: 1.37, coordinates: 'half-pixel', edges: 'clamp', rounding: 'nearest' },
      ['--zoom', '1.37', '--coordinates', 'half-pixel', '--edges', 'clamp', '--rounding', 'nearest']],
    [{ size: [11, 3], coordinates: 'align-corners', edges: 40 }, ['--size', '11x3', '--coordinates', 'align-corners', '--edges', '40']],
    [{ zoom: 1.5, like: 'pillow' }, ['--zoom', '1.5', '--like', 'pillow']],
    [{ size: [5, 9], like: 'opencv' }, ['--size', '5x9', '--like', 'opencv']],
    [{ zoom: 0.1 }, ['--zoom', '0.1']],
  ];
  const input = path.join(work, 'cases.json');
  writeFileSync(input, JSON.stringify({ picture: { width, height, channels: 4, data: [...data] },
    cases: cases.map(([settings]) => ({ settings, row: 2, column: 1 })) }));
  const { names, out } = JSON.parse(execFileSync(process.execPath, [path.join(work, 'run.mjs'), input], { cwd: work }).toString());
  assert.ok(names.includes('pillow') && names.includes('magick'), names.join(' '));
  cases.forEach(([, options], n) => {
    const what = options.join(' ');
    const expected = path.join(work, `out-${n}.png`);
    let refusal = null;
    try {
      execFileSync(native, [...options, file, expected], { stdio: 'pipe' });
    } catch (error) {
      refusal = error.stderr.toString().trim().replace(/^bilinear-zoom: [^:]*: /, '').replace(/ \(see --help\)$/, '');
    }
    if (refusal !== null) {
      assert.ok(out[n].error?.endsWith(refusal), `${what}: ${out[n].error} / ${refusal}`);
      return;
    }
    const { samples, ...shape } = decodePng(readFileSync(expected));
    assert.deepEqual(out[n].result, { ...shape, data: [...samples] }, what);
    assert.equal(out[n].explanation, execFileSync(native, [...options, '--explain', '2,1', '--lang', 'en', file]).toString(), what);
    if (out[n].compare !== null)
      assert.equal(out[n].compare.split('\n').filter((l) => !l.startsWith('torch')).join('\n'),
        execFileSync(native, [...options, '--compare', '2,1', file]).toString().split('\n')
          .filter((l) => !l.startsWith('torch')).join('\n'), what);
  });
});
