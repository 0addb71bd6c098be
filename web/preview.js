// The picture shrunk to at most `side` pixels a side, pixel by nearest pixel, as RGBA samples
// to draw: { width, height, step, rgba }, each of its pixels picture pixel (step y, step x).
// Shared by the page and its zoom worker; safe on any thread.
'use strict';
function previewOf(picture, side) {
  const { width, height, channels, data } = picture;
  const step = Math.max(1, Math.ceil(Math.max(width, height) / side));
  const w = Math.ceil(width / step);
  const h = Math.ceil(height / step);
  const rgba = new Uint8ClampedArray(w * h * 4);
  const gray = channels < 3;
  for (let y = 0, o = 0; y < h; y++) {
    for (let x = 0; x < w; x++, o += 4) {
      const at = channels * (width * y * step + x * step);
      rgba[o] = data[at];
      rgba[o + 1] = gray ? data[at] : data[at + 1];
      rgba[o + 2] = gray ? data[at] : data[at + 2];
      rgba[o + 3] = channels === 2 ? data[at + 1] : channels === 4 ? data[at + 3] : 255;
    }
  }
  return { width: w, height: h, step, rgba };
}
