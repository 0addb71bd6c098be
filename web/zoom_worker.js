// The zoom off the page's thread: the same module, without the demo's main, zooming by bands
// of rows so that it can tell how far it is. One message a zoom, { picture, settings, preview }:
// it answers { progress } now and then, then { result, preview, heap } or { error }. The page
// cancels a zoom by ending the worker.
'use strict';
importScripts('bilinear-web.js', 'preview.js');

const ready = createBilinearModule({ noInitialRun: true, print: () => {}, printErr: () => {} });

// Output rows a band: about four million samples, some tens of milliseconds.
const BAND_SAMPLES = 1 << 22;

self.onmessage = async ({ data: { picture, settings, preview } }) => {
  const module = await ready;
  const fail = () => { throw new Error(module.UTF8ToString(module._ZoomError())); };
  try {
    const to = module._SourceBuffer(picture.width, picture.height, picture.channels);
    if (to === 0)
      fail();
    module.HEAPU8.set(picture.data, to);
    if (module.ccall('SetSampling', 'number', ['string', 'string', 'string', 'number'],
      [settings.coordinates, settings.edges, settings.rounding, settings.antialias ? 1 : 0]) !== 1)
      fail();
    if (module.ccall('SetLike', 'number', ['string'], [settings.like || '']) !== 1)
      fail();
    const settled = settings.factor !== undefined ? module._Settle(settings.factor)
      : module._SettleSize(settings.width, settings.height);
    if (settled !== 1)
      fail();
    const width = module._ResultWidth();
    const height = module._ResultHeight();
    const { channels } = picture;
    if (settings.like) {
      // Another library's resize comes whole.
      if (module._ZoomLike() !== 1)
        fail();
    } else {
      if (module._ResultBuffer() !== 1)
        fail();
      const band = Math.max(1, Math.floor(BAND_SAMPLES / (width * channels)));
      let told = performance.now();
      for (let row = 0; row < height; row += band) {
        module._ZoomRows(row, Math.min(height, row + band));
        if (performance.now() - told > 50) {
          told = performance.now();
          postMessage({ progress: Math.min(height, row + band) / height });
        }
      }
    }
    const from = module._ResultSamples();
    const result = { width, height, channels, data: module.HEAPU8.slice(from, from + width * height * channels) };
    module._ReleaseResult();
    const shown = previewOf(result, preview);
    postMessage({ result, preview: shown, heap: module._HeapBytes() }, [result.data.buffer, shown.rgba.buffer]);
  } catch (error) {
    postMessage({ error: error.message === 'Error' ? 'not enough memory' : error.message });
  }
};
