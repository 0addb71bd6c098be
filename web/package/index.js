// bilinear-zoom's engine as an ES module: the zoom under every convention and --like library,
// --explain and --compare, from the project's C++ compiled to WebAssembly. For Node and
// browsers; each BilinearZoom holds one module and is used from one thread.

// The module's factory, and in Node the .wasm's bytes. Debian's emscripten writes Node's part of
// an ES module with CommonJS's require and __dirname, so in Node those are given before it
// loads; and its loader would fetch the .wasm by a file: address, which Node's fetch refuses.
async function moduleFactory() {
  let wasmBinary;
  if (typeof process === 'object' && process.versions?.node) {
    const { createRequire } = await import('node:module');
    const { fileURLToPath } = await import('node:url');
    const { readFileSync } = await import('node:fs');
    globalThis.require ??= createRequire(import.meta.url);
    globalThis.__dirname ??= fileURLToPath(new URL('.', import.meta.url));
    wasmBinary = readFileSync(fileURLToPath(new URL('./bilinear-zoom-module.wasm', import.meta.url)));
  }
  return { create: (await import('./bilinear-zoom-module.mjs')).default, wasmBinary };
}

const CHANNELS = [1, 2, 3, 4];

// One picture's samples and their settings copied into the module; throws the tool's reason.
function prepare(module, picture, settings) {
  const fail = () => { throw new Error(module.UTF8ToString(module._ZoomError())); };
  const { width, height, channels, data } = picture;
  if (!CHANNELS.includes(channels) || data.length !== width * height * channels)
    throw new Error(`a picture of ${width} x ${height} pixels of ${channels} channels holds ` +
      `${width * height * channels} samples, not ${data.length}`);
  const to = module._SourceBuffer(width, height, channels);
  if (to === 0)
    fail();
  module.HEAPU8.set(data, to);
  const { zoom, size, coordinates = 'asymmetric', edges = 'demo', rounding = 'truncate', antialias = false, like = null } = settings;
  if (like !== null && (settings.coordinates !== undefined || settings.edges !== undefined ||
    settings.rounding !== undefined || settings.antialias !== undefined))
    throw new Error('--like sets the whole computation; leave out --coordinates, --edges, --rounding and --antialias');
  if (module.ccall('SetSampling', 'number', ['string', 'string', 'string', 'number'], [coordinates, String(edges), rounding, antialias ? 1 : 0]) !== 1 ||
    module.ccall('SetLike', 'number', ['string'], [like ?? '']) !== 1)
    fail();
  if ((zoom === undefined) === (size === undefined))
    throw new Error('give either zoom (a factor) or size ([width, height])');
  const settled = zoom !== undefined ? module._Settle(zoom) : module._SettleSize(size[0], size[1]);
  if (settled !== 1)
    fail();
  return fail;
}

export class BilinearZoom {
  constructor(module) {
    this.module = module;
  }

  // The names --like takes, in --compare's order.
  get likeNames() {
    return this.module.UTF8ToString(this.module._LikeNames()).trim().split('\n');
  }

  // The zoomed picture, sample for sample what bilinear-zoom writes for these settings.
  zoom(picture, settings) {
    const { module } = this;
    const fail = prepare(module, picture, settings);
    if ((settings.like ? module._ZoomLike() : module._ResultBuffer()) !== 1)
      fail();
    const width = module._ResultWidth();
    const height = module._ResultHeight();
    if (!settings.like)
      module._ZoomRows(0, height);
    const from = module._ResultSamples();
    const data = module.HEAPU8.slice(from, from + width * height * picture.channels);
    module._ReleaseResult();
    return { width, height, channels: picture.channels, data };
  }

  // What bilinear-zoom --explain ROW,COL prints for these settings (--explain --like's account
  // with like), in Korean or English.
  explain(picture, settings, row, column, { lang = 'ko' } = {}) {
    const { module } = this;
    const fail = prepare(module, picture, settings);
    if (module._Explain(row, column, lang === 'en' ? 1 : 0) !== 1)
      fail();
    return module.UTF8ToString(module._ExplanationText());
  }

  // What bilinear-zoom --compare ROW,COL prints, and its lines: the taught rule's first
  // (like ''), then each library's values (null where it has none) and what differs.
  compare(picture, settings, row, column, { lang = 'ko' } = {}) {
    const { module } = this;
    const fail = prepare(module, picture, settings);
    if (module._Compare(row, column, lang === 'en' ? 1 : 0) !== 1)
      fail();
    const rows = module.UTF8ToString(module._ComparedLines()).replace(/\n$/, '').split('\n').map((line) => {
      const [like, values, words] = line.split('\t');
      return { like, values: values === '' ? null : values.split(' ').map(Number), words };
    });
    return { text: module.UTF8ToString(module._ExplanationText()), rows };
  }
}

// Loads the module: its .wasm beside this file, or `options.wasmBinary`.
export async function createBilinearZoom(options = {}) {
  const { create, wasmBinary } = await moduleFactory();
  return new BilinearZoom(await create({ print: () => {}, printErr: () => {}, wasmBinary, ...options }));
}
