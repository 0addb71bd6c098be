// Loading the page's WebAssembly module in node, and a static server for the browser tests.
import { createRequire } from 'node:module';
import { readFileSync, createReadStream, existsSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';

// The module built in `dir`, with the demo's standard output caught as bytes.
export async function loadModule(dir) {
  const require = createRequire(import.meta.url);
  const create = require(path.resolve(dir, 'bilinear-web.js'));
  const stdout = [];
  const module = await create({
    wasmBinary: readFileSync(path.resolve(dir, 'bilinear-web.wasm')),
    stdout: (byte) => stdout.push(byte),
  });
  return { module, stdout: Uint8Array.from(stdout) };
}

// Zooms width x height samples of `channels` a pixel in the module; the result, or an Error.
// `how` is a factor, or bilinear-zoom's settings: { factor } or { width, height }, with
// coordinates, edges and rounding spelt as its options (the demo's where left out).
export function zoomInModule(module, width, height, channels, samples, how) {
  const settings = typeof how === 'number' ? { factor: how } : how;
  const fail = () => { throw new Error(module.UTF8ToString(module._ZoomError())); };
  const to = module._SourceBuffer(width, height, channels);
  if (to === 0)
    fail();
  module.HEAPU8.set(samples, to);
  const { coordinates = 'asymmetric', edges = 'demo', rounding = 'truncate' } = settings;
  if (module.ccall('SetSampling', 'number', ['string', 'string', 'string'],
    [coordinates, String(edges), rounding]) !== 1)
    fail();
  const done = settings.factor !== undefined ? module._Zoom(settings.factor)
    : module._ZoomToSize(settings.width, settings.height);
  if (done !== 1)
    fail();
  const w = module._ResultWidth();
  const h = module._ResultHeight();
  const from = module._ResultSamples();
  return { width: w, height: h, samples: module.HEAPU8.slice(from, from + w * h * channels) };
}

// bilinear-zoom's options for the same settings.
export function zoomOptions(how) {
  const settings = typeof how === 'number' ? { factor: how } : how;
  const words = settings.factor !== undefined ? ['--zoom', String(settings.factor)]
    : ['--size', `${settings.width}x${settings.height}`];
  for (const option of ['coordinates', 'edges', 'rounding'])
    if (settings[option] !== undefined)
      words.push(`--${option}`, String(settings[option]));
  return words;
}

// PNG's CRC-32 (Debian's node predates zlib.crc32).
export function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k++)
      crc = crc & 1 ? (crc >>> 1) ^ 0xedb88320 : crc >>> 1;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

// An 8-bit PNG of 1 to 4 channels (gray, gray and alpha, RGB, RGBA), every row unfiltered.
export function encodePng(width, height, channels, samples) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = [0, 4, 2, 6][channels - 1];
  const stride = width * channels;
  const rows = Buffer.alloc((stride + 1) * height);
  for (let r = 0; r < height; r++)
    Buffer.from(samples.buffer, samples.byteOffset + r * stride, stride).copy(rows, r * (stride + 1) + 1);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

// The samples of an 8-bit, non-interlaced PNG of 1 to 4 channels, undoing each row's filter.
export function decodePng(bytes) {
  let at = 8;
  let header = null;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR')
      header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8],
        colour: body[9], interlace: body[12] };
    else if (type === 'IDAT')
      data.push(body);
    at += 12 + length;
  }
  const channels = { 0: 1, 4: 2, 2: 3, 6: 4 }[header.colour];
  if (header.depth !== 8 || !channels || header.interlace !== 0)
    throw new Error('not an 8-bit, non-interlaced gray or RGB PNG');
  const { width, height } = header;
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const samples = new Uint8Array(stride * height);
  for (let r = 0; r < height; r++) {
    const filter = raw[r * (stride + 1)];
    const line = raw.subarray(r * (stride + 1) + 1, (r + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? samples[r * stride + x - channels] : 0;
      const b = r > 0 ? samples[(r - 1) * stride + x] : 0;
      const c = x >= channels && r > 0 ? samples[(r - 1) * stride + x - channels] : 0;
      const p = a + b - c;
      const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
      const paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      const predicted = [0, a, b, (a + b) >> 1, paeth][filter];
      samples[r * stride + x] = (line[x] + predicted) & 0xff;
    }
  }
  return { width, height, channels, samples };
}

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.png': 'image/png' };

// Serves the files of `root` on 127.0.0.1 at a free port until close() is called.
export async function serve(dir) {
  const root = path.resolve(dir);
  const server = createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    const file = path.join(root, name === '/' ? 'index.html' : name);
    if (!file.startsWith(root + path.sep) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((resolve) => server.close(resolve)) };
}

// Debian's chromium, or null when it is not installed.
export function chromiumPath() {
  const candidate = process.env.CHROMIUM || '/usr/bin/chromium';
  return existsSync(candidate) ? candidate : null;
}
