// The page around the WebAssembly module: the demo's walkthrough and the zoom.
'use strict';

const H = 5; // the walkthrough's image: 5 rows of 10 samples
const W = 10;

// ---- Memory ------------------------------------------------------------------------------

// The demo's run in steps, in the order of its code. Each step prints the next `lines` lines
// of the transcript and does something to the two forms: allocates them, writes cells (the
// values read back from the lines it prints), or frees them.
const STEPS = [
  { lines: 0, text: 'Before the run: nothing is allocated yet.' },
  { lines: 2, alloc: 'flat', text: 'The constructor calls fnInit(), which sets the geometry (5 rows, 10 columns) and allocates the flat block: new unsigned char[50]. Its samples are not set yet.' },
  { lines: 3, alloc: 'rows', text: 'It allocates the row-pointer form: an array of 5 pointers, one per row (fewer than one per column), then a row of 10 samples for each.' },
  ...rowSteps(1, 'rows', 'A counter goes into the row-pointer form, row by row: m_ppInImage[r][c] = count. Row'),
  ...rowSteps(2, 'flat', 'The same counter goes into the flat block, addressed as W*r + c: m_pInImage[10*r + c]. Row'),
  ...rowSteps(2, 'copy', 'Each flat sample is copied into the row-pointer form: m_ppInImage[r][c] = m_pInImage[10*r + c]. Row'),
  { lines: 2, free: true, text: 'Both forms are freed: the rows first, then the array of pointers that leads to them.' },
  { lines: 6, alloc: 'both', fill: true, text: 'OnBilinear(): the dialog sets the factor 0.1 and accepts. The output is 5·0.1 = 0.5 → 0 rows by 10·0.1 = 1 column. Both forms are allocated again and the flat block gets the counter, printing nothing.' },
  ...rowSteps(1, 'copy', 'The flat block is copied into the row pointers again, from which the zoom reads. Row'),
  { lines: 4, text: 'The zoom runs and its output is printed: 0 rows, so no line of samples.' },
  { lines: 1, free: true, text: 'Every block is freed.' },
  { lines: 1, text: 'The dialog object goes out of scope: its destructor prints.' },
  { lines: 9, text: 'main() prints a double with twelve decimals and floor() of a few numbers.' },
  { lines: 1, text: 'The CImageProcessing object goes out of scope: its destructor prints the last line.' },
];

// Five steps, one per row r: each prints one line (the first also its header lines).
function rowSteps(headerLines, form, text) {
  const steps = [];
  for (let r = 0; r < H; r++)
    steps.push({ lines: (r === 0 ? headerLines : 0) + 1, row: r, form, text: `${text} ${r}.` });
  return steps;
}

// The cells a line of samples names: "r c v\t" for each, as the demo's PrintCell writes them.
function parseCells(line) {
  return line.split('\t').filter((cell) => cell.trim() !== '').map((cell) => {
    const [r, c, v] = cell.trim().split(/\s+/).map(Number);
    return { r, c, v };
  });
}

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className)
    e.className = className;
  if (text !== undefined)
    e.textContent = text;
  return e;
}

class Walkthrough {
  constructor(transcript) {
    this.lines = transcript.replace(/\n$/, '').split('\n');
    const printed = STEPS.reduce((sum, step) => sum + step.lines, 0);
    if (printed !== this.lines.length)
      throw new Error(`the steps print ${printed} lines, the demo printed ${this.lines.length}`);
    this.lineElements = this.lines.map((line, n) => {
      const e = element('span', 'line', line + '\n');
      e.dataset.line = String(n + 1);
      return e;
    });
    document.getElementById('transcript').replaceChildren(...this.lineElements);
    this.buildForms();
    this.step = 0;
    document.getElementById('next').addEventListener('click', () => this.show(this.step + 1));
    document.getElementById('back').addEventListener('click', () => this.show(this.step - 1));
    this.show(0);
  }

  buildForms() {
    const flat = document.getElementById('flat');
    this.flatCells = [];
    for (let n = 0; n < H * W; n++) {
      const cell = element('div', 'cell');
      cell.dataset.index = String(n);
      cell.append(element('span', 'index', String(n)), element('span', 'value'));
      this.flatCells.push(cell);
      flat.append(cell);
    }
    const rows = document.getElementById('rows');
    this.rowCells = [];
    for (let r = 0; r < H; r++) {
      const row = element('div', 'row');
      row.append(element('div', 'pointer', `[${r}]`), element('div', 'arrow', '→'));
      const samples = element('div', 'samples');
      for (let c = 0; c < W; c++) {
        const cell = element('div', 'cell');
        cell.dataset.index = String(W * r + c);
        cell.append(element('span', 'index', `${r},${c}`), element('span', 'value'));
        this.rowCells.push(cell);
        samples.append(cell);
      }
      row.append(samples);
      rows.append(row);
    }
  }

  // The state after steps 1..k, replayed from the start so that Back is exact.
  show(k) {
    this.step = Math.max(0, Math.min(STEPS.length - 1, k));
    const flat = { allocated: false, values: new Array(H * W).fill(null) };
    const rows = { allocated: false, values: new Array(H * W).fill(null) };
    let firstLine = 0;
    let now = { flat: [], rows: [], read: [] };
    for (let s = 0; s <= this.step; s++) {
      const step = STEPS[s];
      const printed = this.lines.slice(firstLine, firstLine + step.lines);
      now = { flat: [], rows: [], read: [], from: firstLine, to: firstLine + step.lines };
      firstLine += step.lines;
      if (step.alloc === 'flat' || step.alloc === 'both')
        Object.assign(flat, { allocated: true, values: new Array(H * W).fill(null) });
      if (step.alloc === 'rows' || step.alloc === 'both')
        Object.assign(rows, { allocated: true, values: new Array(H * W).fill(null) });
      if (step.fill) {
        for (let n = 0; n < H * W; n++)
          flat.values[n] = n % 256;
        now.flat = [...flat.values.keys()];
      }
      if (step.free) {
        flat.allocated = false;
        rows.allocated = false;
      }
      if (step.row !== undefined) {
        const cells = parseCells(printed[printed.length - 1]);
        for (const { r, c, v } of cells) {
          const n = W * r + c;
          if (step.form === 'flat') {
            flat.values[n] = v;
            now.flat.push(n);
          } else {
            rows.values[n] = v;
            now.rows.push(n);
            if (step.form === 'copy')
              now.read.push(n);
          }
        }
      }
    }
    this.paint(this.flatCells, flat, now.flat, now.read);
    this.paint(this.rowCells, rows, now.rows, []);
    document.getElementById('rows').classList.toggle('freed', !rows.allocated);
    this.lineElements.forEach((e, n) => e.classList.toggle('now', n >= now.from && n < now.to));
    const current = this.lineElements[now.to - 1];
    if (current)
      current.scrollIntoView({ block: 'nearest' });
    document.getElementById('step-text').textContent = STEPS[this.step].text;
    document.getElementById('step-count').textContent =
      `Step ${this.step} of ${STEPS.length - 1}`;
    document.getElementById('back').disabled = this.step === 0;
    document.getElementById('next').disabled = this.step === STEPS.length - 1;
  }

  paint(cells, form, written, read) {
    cells.forEach((cell, n) => {
      const value = form.values[n];
      cell.classList.toggle('unallocated', !form.allocated);
      cell.classList.toggle('now', written.includes(n));
      cell.classList.toggle('read', read.includes(n));
      cell.querySelector('.value').textContent =
        !form.allocated ? '' : value === null ? '?' : String(value);
    });
  }
}

// ---- Zoom --------------------------------------------------------------------------------

// The zoom in the WebAssembly module: RGBA in, RGBA out, or an Error with the C++'s reason.
// `settings` holds bilinear-zoom's options: factor or width and height, coordinates, edges and
// rounding, spelt as the options take them.
function zoomRgba(module, picture, settings) {
  const fail = () => { throw new Error(module.UTF8ToString(module._ZoomError())); };
  const to = module._SourceBuffer(picture.width, picture.height, 4);
  if (to === 0)
    fail();
  module.HEAPU8.set(picture.data, to);
  if (module.ccall('SetSampling', 'number', ['string', 'string', 'string'],
    [settings.coordinates, settings.edges, settings.rounding]) !== 1)
    fail();
  const done = settings.factor !== undefined ? module._Zoom(settings.factor)
    : module._ZoomToSize(settings.width, settings.height);
  if (done !== 1)
    fail();
  const width = module._ResultWidth();
  const height = module._ResultHeight();
  const from = module._ResultSamples();
  return new ImageData(new Uint8ClampedArray(module.HEAPU8.subarray(from, from + width * height * 4)), width, height);
}

// Output pixel (row, column) of the last zoom explained by the module, in Korean or English:
// bilinear-zoom --explain's text and SVG picture, and where its four neighbours lie.
function explainPixel(module, row, column, english) {
  if (module._Explain(row, column, english ? 1 : 0) !== 1)
    throw new Error(module.UTF8ToString(module._ZoomError()));
  const names = ['p00', 'p01', 'p11', 'p10'];
  const neighbours = names.map((name, n) => {
    const field = (what) => module._ExplainedNeighbour(n, what);
    return { name, row: field(0), column: field(1), outside: field(2) === 1,
      readRow: field(3), readColumn: field(4), read: field(5) === 1 };
  });
  return { text: module.UTF8ToString(module._ExplanationText()),
    svg: module.UTF8ToString(module._ExplanationPicture()), neighbours };
}

// The 5 x 10 counter of the walkthrough as a gray RGBA picture.
function counterPicture() {
  const picture = new ImageData(W, H);
  for (let n = 0; n < H * W; n++)
    picture.data.set([n, n, n, 255], 4 * n);
  return picture;
}

// A PNG or JPEG decoded by the browser, as it stands in the file: no colour conversion.
async function decodePicture(blob) {
  const bitmap = await createImageBitmap(blob, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  return context.getImageData(0, 0, canvas.width, canvas.height);
}

// How many screen pixels a side each picture pixel gets: a whole number, the same for source
// and result so that the zoom shows, and more than one where the pictures are small, so that
// their pixels show as squares. Large pictures are shrunk to fit by the style sheet.
function pixelScale(...pictures) {
  const room = Math.min(document.getElementById('pictures').clientWidth, 560);
  return Math.max(1, Math.floor(room / Math.max(...pictures.map((p) => p.width))));
}

function drawPicture(canvas, picture, scale) {
  canvas.width = picture.width;
  canvas.height = picture.height;
  canvas.getContext('2d').putImageData(picture, 0, 0);
  canvas.style.width = `${picture.width * scale}px`;
  canvas.classList.toggle('pixelated', scale > 1);
}

// A box over pixel (r, c) of a picture drawn in a frame, in percent so that it follows the
// frame's size.
function placeBox(box, picture, r, c) {
  box.style.left = `${(100 * c) / picture.width}%`;
  box.style.top = `${(100 * r) / picture.height}%`;
  box.style.width = `${100 / picture.width}%`;
  box.style.height = `${100 / picture.height}%`;
}

const value = (id) => document.getElementById(id).value;

class Zoom {
  constructor(module) {
    this.module = module;
    this.name = 'counter-5x10';
    this.source = counterPicture();
    this.result = null;
    this.cursor = null;
    this.english = false;
    for (const id of ['factor', 'width', 'height', 'by-factor', 'by-size', 'coordinates', 'edges', 'constant', 'rounding'])
      document.getElementById(id).addEventListener('change', () => this.update());
    document.getElementById('chart').addEventListener('click', () => this.openUrl('chart.png', 'chart'));
    document.getElementById('counter').addEventListener('click', () => this.open(counterPicture(), 'counter-5x10'));
    document.getElementById('file').addEventListener('change', (event) => {
      const [file] = event.target.files;
      if (file)
        this.openFile(file);
    });
    const pictures = document.getElementById('zoom');
    pictures.addEventListener('dragover', (event) => event.preventDefault());
    pictures.addEventListener('drop', (event) => {
      event.preventDefault();
      const [file] = event.dataTransfer.files;
      if (file)
        this.openFile(file);
    });
    const result = document.getElementById('result');
    result.addEventListener('click', (event) => this.pick(event));
    result.addEventListener('keydown', (event) => this.move(event));
    document.getElementById('save').addEventListener('click', () => this.save());
    document.getElementById('language').addEventListener('click', () => {
      this.english = !this.english;
      this.showPixel();
    });
    this.update();
  }

  status(text, isError = false) {
    const status = document.getElementById('zoom-status');
    status.textContent = text;
    status.classList.toggle('error', isError);
  }

  async openFile(file) {
    try {
      this.open(await decodePicture(file), file.name.replace(/\.[^.]*$/, ''));
    } catch (error) {
      this.status(`${file.name}: not a picture this browser can read`, true);
    }
  }

  async openUrl(url, name) {
    const response = await fetch(url);
    this.open(await decodePicture(await response.blob()), name);
  }

  open(picture, name) {
    this.source = picture;
    this.name = name;
    this.update();
  }

  // The settings as bilinear-zoom's options: the object zoomRgba takes, and the same as
  // command-line words, the defaults left out.
  settings() {
    const bySize = document.getElementById('by-size').checked;
    const settings = { coordinates: value('coordinates'), rounding: value('rounding'),
      edges: value('edges') === 'constant' ? value('constant').trim() : value('edges') };
    const words = [];
    const number = (text, what) => {
      const n = Number(text);
      if (text.trim() === '' || !Number.isFinite(n))
        throw new Error(`${what} '${text}' is not a number`);
      return n;
    };
    if (bySize) {
      settings.width = number(value('width'), 'the width');
      settings.height = number(value('height'), 'the height');
      if (!Number.isInteger(settings.width) || !Number.isInteger(settings.height) ||
        settings.width < 1 || settings.height < 1)
        throw new Error(`the size ${settings.width} x ${settings.height} is not two whole numbers of at least 1`);
      words.push('--size', `${settings.width}x${settings.height}`);
    } else {
      settings.factor = number(value('factor'), 'the factor');
      words.push('--zoom', String(settings.factor));
    }
    if (settings.coordinates !== 'asymmetric')
      words.push('--coordinates', settings.coordinates);
    if (settings.edges !== 'demo')
      words.push('--edges', settings.edges);
    if (settings.rounding !== 'truncate')
      words.push('--rounding', settings.rounding);
    settings.words = words;
    return settings;
  }

  update() {
    document.getElementById('source-caption').textContent =
      `Source: ${this.name}, ${this.source.width} x ${this.source.height}`;
    this.cursor = null;
    this.showPixel();
    document.getElementById('constant').disabled = value('edges') !== 'constant';
    let settings = null;
    try {
      drawPicture(document.getElementById('source'), this.source, pixelScale(this.source));
      settings = this.settings();
      this.result = zoomRgba(this.module, this.source, settings);
    } catch (error) {
      this.result = null;
      document.getElementById('result').width = 0;
      document.getElementById('result-caption').textContent = 'Result: none';
      document.getElementById('save').disabled = true;
      this.status(`${settings ? settings.words.join(' ') : 'The settings'}: ${error.message}`, true);
      return;
    }
    this.words = settings.words;
    const scale = pixelScale(this.source, this.result);
    drawPicture(document.getElementById('source'), this.source, scale);
    drawPicture(document.getElementById('result'), this.result, scale);
    // A factor's size is where a switch to --size starts from.
    if (settings.factor !== undefined) {
      document.getElementById('width').value = String(this.result.width);
      document.getElementById('height').value = String(this.result.height);
    }
    document.getElementById('result-caption').textContent =
      `Result: ${this.words.join(' ')}, ${this.result.width} x ${this.result.height}`;
    document.getElementById('save').disabled = false;
    this.status(`${this.source.width} x ${this.source.height} zoomed (${this.words.join(' ')}): ` +
      `${this.result.width} x ${this.result.height}`);
  }

  pick(event) {
    if (!this.result)
      return;
    const canvas = event.currentTarget;
    const c = Math.floor((event.offsetX / canvas.clientWidth) * this.result.width);
    const r = Math.floor((event.offsetY / canvas.clientHeight) * this.result.height);
    this.select(Math.min(r, this.result.height - 1), Math.min(c, this.result.width - 1));
    canvas.focus();
  }

  move(event) {
    const steps = { ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1] };
    if (!this.result || !(event.key in steps))
      return;
    event.preventDefault();
    const [dr, dc] = steps[event.key];
    const [r, c] = this.cursor || [0, 0];
    const clamp = (v, n) => Math.max(0, Math.min(n - 1, v));
    this.select(this.cursor ? clamp(r + dr, this.result.height) : 0,
      this.cursor ? clamp(c + dc, this.result.width) : 0);
  }

  select(r, c) {
    this.cursor = [r, c];
    this.showPixel();
  }

  // The selected output pixel: its samples, its explanation, and its four neighbours on the
  // source, those past the edge drawn where they would lie and dashed, with the pixel a
  // clamped one is read from marked too; those the zoom reads nothing of are drawn faint.
  showPixel() {
    const cursor = document.getElementById('cursor');
    const marks = document.getElementById('marks');
    const panel = document.getElementById('pixel');
    const explanation = document.getElementById('explanation');
    marks.replaceChildren();
    if (!this.cursor) {
      cursor.hidden = true;
      explanation.hidden = true;
      panel.replaceChildren();
      return;
    }
    const [i, j] = this.cursor;
    cursor.hidden = false;
    placeBox(cursor, this.result, i, j);
    const at = 4 * (this.result.width * i + j);
    const [red, green, blue, alpha] = this.result.data.slice(at, at + 4);
    const heading = element('p', 'value');
    heading.dataset.row = String(i);
    heading.dataset.column = String(j);
    heading.dataset.samples = [red, green, blue, alpha].join(' ');
    heading.textContent = `Output row ${i}, column ${j}: R ${red}, G ${green}, B ${blue}, A ${alpha}`;
    const command = element('p', 'command');
    command.append(element('code', '', `bilinear-zoom ${this.words.join(' ')} --explain ${i},${j}` +
      `${this.english ? ' --lang en' : ''} ${this.name}`));
    panel.replaceChildren(heading, command);

    const { text, svg, neighbours } = explainPixel(this.module, i, j, this.english);
    const pre = document.getElementById('explanation-text');
    pre.textContent = text;
    pre.lang = this.english ? 'en' : 'ko';
    const picture = new DOMParser().parseFromString(svg, 'image/svg+xml').documentElement;
    picture.removeAttribute('width');
    picture.removeAttribute('height');
    picture.setAttribute('role', 'img');
    picture.setAttribute('aria-label', picture.querySelector('title')?.textContent || '');
    document.getElementById('explanation-picture').replaceChildren(document.importNode(picture, true));
    const language = document.getElementById('language');
    language.textContent = this.english ? '한국어' : 'English';
    language.lang = this.english ? 'ko' : 'en';
    language.setAttribute('aria-pressed', String(this.english));
    explanation.hidden = false;

    for (const n of neighbours) {
      const box = element('div', 'mark');
      box.classList.toggle('outside', n.outside);
      box.classList.toggle('unused', !n.read);
      box.dataset.name = n.name;
      box.dataset.row = String(n.row);
      box.dataset.column = String(n.column);
      box.title = `${n.name}: row ${n.row}, column ${n.column}${n.outside ? ', outside the source' : ''}`;
      placeBox(box, this.source, n.row, n.column);
      marks.append(box);
      if (n.outside && n.read) {
        const read = element('div', 'mark read');
        read.dataset.name = n.name;
        read.dataset.row = String(n.readRow);
        read.dataset.column = String(n.readColumn);
        read.title = `${n.name} is read from row ${n.readRow}, column ${n.readColumn}`;
        placeBox(read, this.source, n.readRow, n.readColumn);
        marks.append(read);
      }
    }
  }

  save() {
    if (!this.result)
      return;
    const what = this.words[0] === '--size' ? this.words[1] : `zoom${this.words[1]}`;
    document.getElementById('result').toBlob((blob) => {
      const link = element('a');
      link.href = URL.createObjectURL(blob);
      link.download = `${this.name}-${what}.png`;
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 0);
    }, 'image/png');
  }
}

// ---- Start -------------------------------------------------------------------------------

async function start() {
  const status = document.getElementById('load-status');
  // The demo's main runs as the module loads; its bytes are caught as they are written, in
  // the encoding the build gave the narration.
  const bytes = [];
  const module = await createBilinearModule({ stdout: (byte) => bytes.push(byte) });
  const encoding = module.UTF8ToString(module._DemoEncoding()).toLowerCase();
  const transcript = new TextDecoder(encoding).decode(new Uint8Array(bytes));
  window.bilinear = { module, transcript, walkthrough: new Walkthrough(transcript), zoom: new Zoom(module) };
  status.textContent = '';
  status.hidden = true;
  document.documentElement.dataset.ready = String(performance.now());
}

start().catch((error) => {
  const status = document.getElementById('load-status');
  status.textContent = `The page could not start: ${error.message}`;
  status.classList.add('error');
});
