// Loading the page's WebAssembly module in node, and a static server for the browser tests.
import { createRequire } from 'node:module';
import { readFileSync, createReadStream, existsSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';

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
export function zoomInModule(module, width, height, channels, samples, factor) {
  const to = module._SourceBuffer(width, height, channels);
  if (to === 0)
    throw new Error(module.UTF8ToString(module._ZoomError()));
  module.HEAPU8.set(samples, to);
  if (module._Zoom(factor) !== 1)
    throw new Error(module.UTF8ToString(module._ZoomError()));
  const w = module._ResultWidth();
  const h = module._ResultHeight();
  const from = module._ResultSamples();
  return { width: w, height: h, samples: module.HEAPU8.slice(from, from + w * h * channels) };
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
