// The page around the WebAssembly module: the demo's walkthrough and the zoom.
'use strict';

const H = 5; // the walkthrough's image: 5 rows of 10 samples
const W = 10;

// ---- Words -------------------------------------------------------------------------------

// The page's words in Korean, its first language, and English; marked-up ones hold only the
// page's own markup. The demo's transcript and the tool's own words stay as they are.
const WORDS = {
  ko: {
    title: 'bilinear-demo: 메모리와 양선형 확대, 브라우저에서',
    heading: '브라우저의 bilinear-demo',
    intro: '콘솔 데모와 <code>bilinear-zoom</code>을 이 프로젝트의 C++ 그대로 WebAssembly로 컴파일해 이 페이지에서 실행합니다. 아래의 모든 샘플과 출력의 모든 줄이 그 코드에서 나옵니다.',
    parts: '부분', memory: '메모리', zoom: '확대', loading: 'WebAssembly 모듈을 불러오는 중…',
    'memory-title': '메모리: 5 x 10 영상, 평면 배열과 행 포인터',
    'memory-intro': '데모는 영상을 두 번 담습니다. 하나는 H·W = 50개 샘플의 평면 블록으로, <var>r</var>행 <var>c</var>열은 인덱스 <code>W*r + c</code>에 있습니다. 다른 하나는 행 포인터 5개의 배열로, 포인터마다 10개 샘플의 행을 가리킵니다. 실행을 한 단계씩 따라가 보세요. 각 단계가 쓰는 칸(노랑)과 읽는 칸(파랑), 출력하는 줄이 표시됩니다. 화살표 키로도 움직입니다.',
    back: '이전', next: '다음', 'legend-written': '이 단계가 쓰는 칸', 'legend-read': '이 단계가 읽는 칸',
    'legend-unallocated': '할당되지 않은 칸',
    'transcript-caption': '<code>bilinear-demo</code>의 출력', transcript: '데모의 출력',
    'flat-caption': '평면 블록: <code>m_pInImage[W*r + c]</code>',
    'rows-caption': '행 포인터 형태: <code>m_ppInImage[r][c]</code>',
    'zoom-title': '확대: 그림에 <code>bilinear-zoom</code>',
    'zoom-intro': 'PNG나 JPEG를 열거나(여기에 끌어다 놓아도 됩니다) 내장 그림을 고르세요. 배율이나 크기로 확대하고, <code>bilinear-zoom</code>의 규약을 고릅니다. 출력 샘플이 원본의 어디에 놓이는지(<code>--coordinates</code>), 가장자리 너머에 무엇이 있는지(<code>--edges</code>), 혼합값이 어떻게 샘플이 되는지(<code>--rounding</code>). 결과는 같은 C++가 그림 자신의 채널에서 샘플 하나하나 똑같이 계산합니다. 결과 픽셀을 클릭하거나, 결과에 초점을 두고 화살표 키로 움직이면 그 값이 어떻게 계산되는지 <code>bilinear-zoom --explain</code>처럼 보여 주고, 원본의 네 이웃을 표시합니다.',
    open: '그림 열기…', chart: '시험 도표', counter: '5 x 10 카운터', stripes: '가는 줄무늬 (x0.1에서 --antialias 켜고 끄기)', save: 'PNG로 저장',
    settings: '확대 설정', factor: '배율 (<code>--zoom</code>)', 'factor-label': '배율',
    size: '크기 (<code>--size</code>)', width: '너비(열 수)', height: '높이(행 수)',
    coordinates: '좌표', asymmetric: 'asymmetric: i / F',
    'half-pixel': 'half-pixel: (i + 0.5) / F - 0.5', 'align-corners': 'align-corners: 모서리를 모서리에',
    edges: '가장자리', demo: 'demo: 흰색', clamp: 'clamp: 가장 가까운 가장자리 픽셀',
    constant: '모든 채널에 한 숫자', 'constant-label': '가장자리 너머의 숫자',
    rounding: '정수화', truncate: 'truncate: 버림', nearest: 'nearest: 반올림',
    antialias: '축소할 때 넓힌 삼각형 (--antialias)',
    result: '확대된 그림: 화살표 키로 픽셀 커서를 움직입니다(Shift와 함께 10픽셀, Home/End와 PageUp/PageDown으로 가장자리까지)',
    'explanation-title': '값이 계산되는 방법',
    language: 'English',
    step: (k, n) => `${n}단계 중 ${k}단계`,
    source: (name, w, h, channels) => `원본: ${name}, ${w} x ${h}, ${channels}`,
    channels: [['회색'], ['회색', '알파'], ['R', 'G', 'B'], ['R', 'G', 'B', '알파']],
    resultCaption: (words, w, h) => `결과: ${words}, ${w} x ${h}`,
    noResult: '결과: 없음',
    zoomed: (w, h, words, rw, rh) => `${w} x ${h}를 확대(${words}): ${rw} x ${rh}`,
    refused: (words, why) => `${words ? words + ': ' : ''}${why}`,
    pixel: (i, j, samples) => `출력 ${i}행 ${j}열: ${samples}`,
    outside: '원본 밖', readFrom: (name, r, c) => `${name}은(는) ${r}행 ${c}열에서 읽습니다`,
    place: (name, r, c, outside) => `${name}: ${r}행 ${c}열${outside ? ', 원본 밖' : ''}`,
    unread: {
      sixteen: '샘플이 16비트입니다. 이 페이지는 8비트 그림을 확대합니다(bilinear-zoom 자체는 16비트를 유지합니다)',
      cmyk: 'CMYK JPEG입니다. bilinear-zoom도 거부합니다', unknown: 'PNG도 JPEG도 아닙니다',
      damaged: '이 페이지가 읽을 수 없는 손상된 그림입니다' },
    start: (why) => `페이지를 시작할 수 없습니다: ${why}`,
    like: '라이브러리 (<code>--like</code>)', taught: '배운 규칙', 'libraries-title': '라이브러리마다의 값',
    'libraries-intro': '선택한 픽셀을 각 라이브러리가 쓰는 값과 배운 규칙과 다른 이유: <code>bilinear-zoom --compare</code>의 표, 같은 C++에서. 라이브러리를 골라 결과 전체를 그 라이브러리로 볼 수 있습니다.',
    library: '라이브러리', values: '값', differs: '다른 점', show: '결과', 'compare-text': 'bilinear-zoom --compare의 출력',
    showLike: (name) => `${name}로 보기`, shown: '보는 중',
    'drag-intro': '단위 정사각형 안의 표본점을 끌거나, 초점을 두고 화살표 키로(1/20씩) 움직여 보세요. 네 가중치와 값이 같은 C++로 바로 바뀝니다.',
    'drag-label': '표본점: 화살표 키로 움직입니다',
    dragWeights: (fr, fc, w, v) => `fr ${fr}, fc ${fc}: w00 ${w[0]}, w01 ${w[1]}, w11 ${w[2]}, w10 ${w[3]} → 값 ${v}`,
    'actual-caption': '1:1 보기: 결과의 한 픽셀이 화면의 한 픽셀(끌거나 화살표 키로 이동)',
    'actual-label': '결과의 1:1 보기: 끌거나 화살표 키로 이동합니다',
    progress: '확대 진행', cancel: '취소', 'magnify-source': '원본 확대: 네 이웃',
    'magnify-result': '결과 확대: 선택한 픽셀', zooming: (words) => `확대하는 중(${words})…`,
    cancelled: (words) => `확대를 취소했습니다(${words})`,
    nothing: ({ width, height }, f, why) => `${height} x ${f} = ${height * f} → ${Math.trunc(height * f)}행, ` +
      `${width} x ${f} = ${width * f} → ${Math.trunc(width * f)}열: 정수로 버리면 쓸 샘플이 없습니다. 데모의 배율 0.1이 보여 주는 바로 그 경우입니다 (bilinear-zoom: ${why})`,
  },
  en: {
    title: 'bilinear-demo: memory and the bilinear zoom, in the browser',
    heading: 'bilinear-demo in the browser',
    intro: 'The console demo and <code>bilinear-zoom</code>, compiled from the project\'s own C++ to WebAssembly and run in this page: every sample and every line of the transcript below comes from that code.',
    parts: 'Parts', memory: 'Memory', zoom: 'Zoom', loading: 'Loading the WebAssembly module…',
    'memory-title': 'Memory: a 5 x 10 image, flat and as row pointers',
    'memory-intro': 'The demo holds its image twice: as one flat block of H·W = 50 samples, where row <var>r</var>, column <var>c</var> is at index <code>W*r + c</code>, and as an array of 5 row pointers, each aimed at a row of 10 samples of its own. Step through its run: each step marks the cells it writes (yellow) and reads (blue) and the lines it prints. The arrow keys step too.',
    back: 'Back', next: 'Next', 'legend-written': 'written by this step', 'legend-read': 'read by this step',
    'legend-unallocated': 'not allocated',
    'transcript-caption': 'What <code>bilinear-demo</code> prints', transcript: 'The demo\'s transcript',
    'flat-caption': 'The flat block: <code>m_pInImage[W*r + c]</code>',
    'rows-caption': 'The row-pointer form: <code>m_ppInImage[r][c]</code>',
    'zoom-title': 'Zoom: <code>bilinear-zoom</code> on a picture',
    'zoom-intro': 'Open a PNG or JPEG (or drop one here), or take a built-in picture. Zoom it by a factor or to a size, with the conventions of <code>bilinear-zoom</code>: where an output sample sits in the source (<code>--coordinates</code>), what lies past its edge (<code>--edges</code>) and how the mix becomes a sample (<code>--rounding</code>). The result is computed by the same C++, sample for sample, on the picture\'s own channels. Click a result pixel, or focus the result and move with the arrow keys, to see how its value is computed, as <code>bilinear-zoom --explain</code> tells it, and its four neighbours on the source.',
    open: 'Open a picture…', chart: 'Test chart', counter: '5 x 10 counter', stripes: 'Fine stripes (x0.1 with and without --antialias)', save: 'Save as PNG',
    settings: 'The zoom\'s settings', factor: 'Factor (<code>--zoom</code>)', 'factor-label': 'Factor',
    size: 'Size (<code>--size</code>)', width: 'Width, in columns', height: 'Height, in rows',
    coordinates: 'Coordinates', asymmetric: 'asymmetric: i / F',
    'half-pixel': 'half-pixel: (i + 0.5) / F - 0.5', 'align-corners': 'align-corners: corners on corners',
    edges: 'Edges', demo: 'demo: white', clamp: 'clamp: the nearest edge pixel',
    constant: 'a number in every channel', 'constant-label': 'The number past the edges',
    rounding: 'Rounding', truncate: 'truncate', nearest: 'nearest',
    antialias: 'The triangle widened when shrinking (--antialias)',
    result: 'The zoomed picture: arrow keys move the pixel cursor (ten with Shift; Home, End, Page Up and Page Down to the edges)',
    'explanation-title': 'How the value is computed',
    language: '한국어',
    step: (k, n) => `Step ${k} of ${n}`,
    source: (name, w, h, channels) => `Source: ${name}, ${w} x ${h}, ${channels}`,
    channels: [['gray'], ['gray', 'alpha'], ['R', 'G', 'B'], ['R', 'G', 'B', 'alpha']],
    resultCaption: (words, w, h) => `Result: ${words}, ${w} x ${h}`,
    noResult: 'Result: none',
    zoomed: (w, h, words, rw, rh) => `${w} x ${h} zoomed (${words}): ${rw} x ${rh}`,
    refused: (words, why) => `${words ? words + ': ' : ''}${why}`,
    pixel: (i, j, samples) => `Output row ${i}, column ${j}: ${samples}`,
    outside: 'outside the source', readFrom: (name, r, c) => `${name} is read from row ${r}, column ${c}`,
    place: (name, r, c, outside) => `${name}: row ${r}, column ${c}${outside ? ', outside the source' : ''}`,
    unread: {
      sixteen: 'its samples are 16-bit; this page zooms 8-bit pictures (bilinear-zoom itself keeps 16 bits)',
      cmyk: 'a CMYK JPEG, which bilinear-zoom refuses too', unknown: 'neither a PNG nor a JPEG',
      damaged: 'a damaged picture this page cannot read' },
    start: (why) => `The page could not start: ${why}`,
    like: 'Library (<code>--like</code>)', taught: 'the taught rule', 'libraries-title': 'Every library\'s value',
    'libraries-intro': 'The value each library writes for the selected pixel, and why it differs from the taught rule: the table of <code>bilinear-zoom --compare</code>, from the same C++. Choose a library to see the whole result as it makes it.',
    library: 'Library', values: 'Values', differs: 'What differs', show: 'Result', 'compare-text': 'What bilinear-zoom --compare prints',
    showLike: (name) => `Show by ${name}`, shown: 'shown',
    'drag-intro': 'Drag the sample point in the unit square, or focus it and move it with the arrow keys (by twentieths): the four weights and the value follow, from the same C++.',
    'drag-label': 'The sample point: the arrow keys move it',
    dragWeights: (fr, fc, w, v) => `fr ${fr}, fc ${fc}: w00 ${w[0]}, w01 ${w[1]}, w11 ${w[2]}, w10 ${w[3]} → value ${v}`,
    'actual-caption': '1:1: one result pixel a screen pixel (drag it, or move it with the arrow keys)',
    'actual-label': 'The result at 1:1: drag it or move it with the arrow keys',
    progress: 'The zoom\'s progress', cancel: 'Cancel', 'magnify-source': 'The source magnified: the four neighbours',
    'magnify-result': 'The result magnified: the selected pixel', zooming: (words) => `Zooming (${words})…`,
    cancelled: (words) => `The zoom was cancelled (${words})`,
    nothing: ({ width, height }, f, why) => `${height} x ${f} = ${height * f} → ${Math.trunc(height * f)} rows, ` +
      `${width} x ${f} = ${width * f} → ${Math.trunc(width * f)} columns: truncated, no sample is left to write, the very case of the demo's factor 0.1 (bilinear-zoom: ${why})`,
  },
};

let language = 'ko';
const say = (key) => WORDS[language][key];

// Puts the page's words in `to` ('ko' or 'en') everywhere, sets lang, and tells `listeners`.
const languageListeners = [];
function setLanguage(to) {
  language = to;
  document.documentElement.lang = to;
  for (const e of document.querySelectorAll('[data-t]'))
    e.innerHTML = say(e.dataset.t);
  for (const e of document.querySelectorAll('[data-t-label]'))
    e.setAttribute('aria-label', say(e.dataset.tLabel));
  document.title = say('title');
  const toggle = document.getElementById('language');
  toggle.textContent = say('language');
  toggle.lang = to === 'ko' ? 'en' : 'ko';
  toggle.setAttribute('aria-pressed', String(to === 'en'));
  for (const listener of languageListeners)
    listener();
}

// ---- Memory ------------------------------------------------------------------------------

// The demo's run in steps, in the order of its code. Each step prints the next `lines` lines
// of the transcript and does something to the two forms: allocates them, writes cells (the
// values read back from the lines it prints), or frees them.
const STEPS = [
  { lines: 0, ko: '실행 전: 아직 아무것도 할당되지 않았습니다.', en: 'Before the run: nothing is allocated yet.' },
  { lines: 2, alloc: 'flat', ko: '생성자가 fnInit()을 부릅니다. 크기(5행, 10열)를 정하고 평면 블록 new unsigned char[50]을 할당합니다. 샘플 값은 아직 정해지지 않았습니다.',
    en: 'The constructor calls fnInit(), which sets the geometry (5 rows, 10 columns) and allocates the flat block: new unsigned char[50]. Its samples are not set yet.' },
  { lines: 3, alloc: 'rows', ko: '행 포인터 형태를 할당합니다. 행마다 하나씩 포인터 5개의 배열(열마다가 아니라 행마다)을 만들고, 행마다 샘플 10개짜리 행을 만듭니다.',
    en: 'It allocates the row-pointer form: an array of 5 pointers, one per row (fewer than one per column), then a row of 10 samples for each.' },
  ...rowSteps(1, 'rows', (r) => `카운터가 행 포인터 형태에 행 단위로 들어갑니다: m_ppInImage[r][c] = count. ${r}행.`,
    (r) => `A counter goes into the row-pointer form, row by row: m_ppInImage[r][c] = count. Row ${r}.`),
  ...rowSteps(2, 'flat', (r) => `같은 카운터가 평면 블록에 W*r + c 주소로 들어갑니다: m_pInImage[10*r + c]. ${r}행, 주소 ${10 * r}부터 ${10 * r + 9}까지.`,
    (r) => `The same counter goes into the flat block, addressed as W*r + c: m_pInImage[10*r + c]. Row ${r}, addresses ${10 * r} to ${10 * r + 9}.`),
  ...rowSteps(2, 'copy', (r) => `평면 샘플을 행 포인터 형태로 복사합니다: m_ppInImage[r][c] = m_pInImage[10*r + c]. ${r}행, 주소 ${10 * r}부터 ${10 * r + 9}까지 읽습니다.`,
    (r) => `Each flat sample is copied into the row-pointer form: m_ppInImage[r][c] = m_pInImage[10*r + c]. Row ${r}, read from addresses ${10 * r} to ${10 * r + 9}.`),
  { lines: 2, free: true, ko: '두 형태를 해제합니다. 행들을 먼저, 그다음 행을 가리키던 포인터 배열을.', en: 'Both forms are freed: the rows first, then the array of pointers that leads to them.' },
  { lines: 6, alloc: 'both', fill: true, ko: 'OnBilinear(): 대화 상자가 배율 0.1을 정하고 확인합니다. 출력은 5·0.1 = 0.5행, 정수로 버리면 0행이고, 10·0.1 = 1열입니다. 데모가 가르치는 바로 그 경우입니다. 두 형태를 다시 할당하고, 평면 블록에 아무것도 출력하지 않고 카운터를 넣습니다.',
    en: 'OnBilinear(): the dialog sets the factor 0.1 and accepts. The output is 5·0.1 = 0.5 rows, which truncates to 0, by 10·0.1 = 1 column: the very case the demo teaches. Both forms are allocated again and the flat block gets the counter, printing nothing.' },
  ...rowSteps(1, 'copy', (r) => `확대가 읽을 행 포인터로 평면 블록을 다시 복사합니다. ${r}행.`,
    (r) => `The flat block is copied into the row pointers again, from which the zoom reads. Row ${r}.`),
  { lines: 4, ko: '확대가 실행되고 출력 버퍼가 출력됩니다. 0.5가 0행으로 버려졌으므로 출력 버퍼에는 샘플이 없고, 샘플 줄도 없습니다.', en: 'The zoom runs and its output buffer is printed: 0.5 truncated to 0 rows, so the buffer holds no sample and no line of samples follows.' },
  { lines: 1, free: true, ko: '모든 블록을 해제합니다.', en: 'Every block is freed.' },
  { lines: 1, ko: '대화 상자 객체가 범위를 벗어납니다. 소멸자가 출력합니다.', en: 'The dialog object goes out of scope: its destructor prints.' },
  { lines: 9, ko: 'main()이 double 하나를 소수점 열두 자리로, 몇 개 수의 floor()를 출력합니다.', en: 'main() prints a double with twelve decimals and floor() of a few numbers.' },
  { lines: 1, ko: 'CImageProcessing 객체가 범위를 벗어납니다. 소멸자가 마지막 줄을 출력합니다.', en: 'The CImageProcessing object goes out of scope: its destructor prints the last line.' },
];

// Five steps, one per row r: each prints one line (the first also its header lines).
function rowSteps(headerLines, form, ko, en) {
  const steps = [];
  for (let r = 0; r < H; r++)
    steps.push({ lines: (r === 0 ? headerLines : 0) + 1, row: r, form, ko: ko(r), en: en(r) });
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
    // The arrow keys step anywhere in the part but in the transcript, which they scroll.
    document.getElementById('memory').addEventListener('keydown', (event) => {
      const by = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key];
      if (by === undefined || event.target.id === 'transcript')
        return;
      event.preventDefault();
      this.show(this.step + by);
    });
    languageListeners.push(() => this.show(this.step));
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
    document.getElementById('step-text').textContent = STEPS[this.step][language];
    document.getElementById('step-count').textContent = say('step')(this.step, STEPS.length - 1);
    const back = document.getElementById('back');
    const next = document.getElementById('next');
    // A button that turns disabled with the focus on it hands the focus to the other one,
    // so that the keyboard's place is not lost at either end.
    const focused = document.activeElement;
    back.disabled = this.step === 0;
    next.disabled = this.step === STEPS.length - 1;
    if (focused === next && next.disabled)
      back.focus();
    else if (focused === back && back.disabled)
      next.focus();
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

// ---- Pictures ----------------------------------------------------------------------------

// A picture as bilinear-zoom holds it, { width, height, channels, data }: width x height
// pixels of `channels` 8-bit samples (1 gray, 2 gray and alpha, 3 RGB, 4 RGBA), row after row.

// A reason to show as it stands, without "the page failed" around it.
class PictureError extends Error {}

async function throughStream(bytes, stream) {
  return new Uint8Array(await new Response(new Blob([bytes]).stream().pipeThrough(stream)).arrayBuffer());
}

const inflate = (bytes) => throughStream(bytes, new DecompressionStream('deflate'));
const deflate = (bytes) => throughStream(bytes, new CompressionStream('deflate'));

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const isPng = (bytes) => PNG_SIGNATURE.every((b, n) => bytes[n] === b);
const isJpeg = (bytes) => bytes[0] === 0xff && bytes[1] === 0xd8;

// The passes of Adam7: first column and row, and the steps between them.
const ADAM7 = [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]];

function unfilter(filter, line, previous, bpp) {
  for (let x = 0; x < line.length; x++) {
    const a = x >= bpp ? line[x - bpp] : 0;
    const b = previous[x];
    const c = x >= bpp ? previous[x - bpp] : 0;
    let predicted = 0;
    if (filter === 1)
      predicted = a;
    else if (filter === 2)
      predicted = b;
    else if (filter === 3)
      predicted = (a + b) >> 1;
    else if (filter === 4) {
      const p = a + b - c;
      const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
      predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    } else if (filter !== 0)
      throw new PictureError('damaged');
    line[x] = (line[x] + predicted) & 0xff;
  }
}

// A PNG's samples as bilinear-zoom reads them: its own channels, palettes and tRNS expanded,
// 1, 2 and 4 bits scaled to 8, interlacing undone. Not through a canvas, which premultiplies
// alpha and so loses semi-transparent samples. Throws PictureError for what it cannot read.
async function decodePng(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let header = null;
  let palette = null;
  let transparency = null;
  let exif = null;
  const data = [];
  for (let at = 8; at + 12 <= bytes.length;) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR')
      header = { width: view.getUint32(at + 8), height: view.getUint32(at + 12), depth: body[8],
        colour: body[9], interlace: body[12] };
    else if (type === 'PLTE')
      palette = body;
    else if (type === 'tRNS')
      transparency = body;
    else if (type === 'eXIf' && data.length === 0)
      exif = body;
    else if (type === 'IDAT')
      data.push(body);
    else if (type === 'IEND')
      break;
    at += 12 + length;
  }
  const perPixel = header && { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[header.colour];
  if (!perPixel || data.length === 0 || (header.colour === 3 && !palette))
    throw new PictureError('damaged');
  const { width, height, depth, colour } = header;
  if (depth === 16)
    throw new PictureError('sixteen');
  const keyed = transparency !== null && colour !== 4 && colour !== 6;
  const channels = (colour === 3 ? 3 : perPixel) + (keyed ? 1 : 0);
  const out = new Uint8Array(width * height * channels);
  const raw = await inflate(new Uint8Array(await new Blob(data).arrayBuffer()));
  const bits = perPixel * depth;
  const bpp = Math.max(1, bits >> 3);
  const top = (1 << depth) - 1;
  // A key colour in tRNS is 16 bits a sample, compared before scaling.
  const key = keyed && colour !== 3 ? Array.from({ length: perPixel }, (_, k) => (transparency[2 * k] << 8) | transparency[2 * k + 1]) : null;
  let offset = 0;
  for (const [x0, y0, dx, dy] of header.interlace ? ADAM7 : [[0, 0, 1, 1]]) {
    const passWidth = Math.ceil((width - x0) / dx);
    const passHeight = Math.ceil((height - y0) / dy);
    if (passWidth <= 0 || passHeight <= 0)
      continue;
    const stride = Math.ceil((passWidth * bits) / 8);
    let previous = new Uint8Array(stride);
    for (let row = 0; row < passHeight; row++) {
      if (offset + 1 + stride > raw.length)
        throw new PictureError('damaged');
      const line = raw.slice(offset + 1, offset + 1 + stride);
      unfilter(raw[offset], line, previous, bpp);
      offset += stride + 1;
      previous = line;
      const y = y0 + row * dy;
      for (let column = 0; column < passWidth; column++) {
        const o = channels * (width * y + x0 + column * dx);
        if (depth === 8) {
          const from = column * perPixel;
          if (colour === 3) {
            const index = line[from];
            out.set(palette.subarray(3 * index, 3 * index + 3), o);
            if (keyed)
              out[o + 3] = index < transparency.length ? transparency[index] : 255;
          } else {
            out.set(line.subarray(from, from + perPixel), o);
            if (keyed)
              out[o + perPixel] = key.every((v, k) => v === line[from + k]) ? 0 : 255;
          }
          continue;
        }
        const bit = column * depth;
        const v = (line[bit >> 3] >> (8 - depth - (bit & 7))) & top;
        if (colour === 3) {
          out.set(palette.subarray(3 * v, 3 * v + 3), o);
          if (keyed)
            out[o + 3] = v < transparency.length ? transparency[v] : 255;
        } else {
          out[o] = (v * 255) / top;
          if (keyed)
            out[o + 1] = v === key[0] ? 0 : 255;
        }
      }
    }
  }
  return upright({ width, height, channels, data: out }, exifOrientation(exif));
}

// The orientation (1 to 8) an Exif block's first directory gives, read defensively as
// bilinear-zoom reads it: anything out of place, or none, counts as upright (1).
function exifOrientation(tiff) {
  if (!tiff || tiff.length < 8)
    return 1;
  const little = tiff[0] === 0x49 && tiff[1] === 0x49;
  if (!little && !(tiff[0] === 0x4d && tiff[1] === 0x4d))
    return 1;
  const view = new DataView(tiff.buffer, tiff.byteOffset, tiff.byteLength);
  const at = view.getUint32(4, little);
  if (at + 2 > tiff.length)
    return 1;
  const count = view.getUint16(at, little);
  for (let n = 0; n < count && at + 2 + 12 * n + 12 <= tiff.length; n++) {
    const entry = at + 2 + 12 * n;
    if (view.getUint16(entry, little) === 0x0112 && view.getUint16(entry + 2, little) === 3) {
      const orientation = view.getUint16(entry + 8, little);
      return orientation >= 1 && orientation <= 8 ? orientation : 1;
    }
  }
  return 1;
}

// The picture turned or mirrored upright as its Exif orientation says, as bilinear-zoom does
// by default: upright pixel (y, x) is stored pixel from(y, x).
function upright(picture, orientation) {
  if (orientation === 1)
    return picture;
  const { width: W, height: H, channels, data } = picture;
  const swapped = orientation >= 5;
  const width = swapped ? H : W;
  const height = swapped ? W : H;
  const from = {
    2: (y, x) => [y, W - 1 - x], 3: (y, x) => [H - 1 - y, W - 1 - x], 4: (y, x) => [H - 1 - y, x],
    5: (y, x) => [x, y], 6: (y, x) => [H - 1 - x, y], 7: (y, x) => [H - 1 - x, W - 1 - y],
    8: (y, x) => [x, W - 1 - y],
  }[orientation];
  const out = new Uint8Array(data.length);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const [sy, sx] = from(y, x);
      out.set(data.subarray(channels * (W * sy + sx), channels * (W * sy + sx) + channels), channels * (width * y + x));
    }
  }
  return { width, height, channels, data: out };
}

// A JPEG without its Exif blocks, so that the browser leaves the turning to the page; the
// number of its components (1 gray, 3 colour), and the orientation its Exif gives.
function jpegWithoutExif(bytes) {
  const kept = [bytes.subarray(0, 2)];
  let components = 0;
  let orientation = 1;
  let at = 2;
  while (at + 4 <= bytes.length && bytes[at] === 0xff) {
    const marker = bytes[at + 1];
    if (marker === 0xd9 || marker === 0xda)
      break;
    const length = (bytes[at + 2] << 8) | bytes[at + 3];
    const segment = bytes.subarray(at, at + 2 + length);
    const exif = marker === 0xe1 && String.fromCharCode(...segment.subarray(4, 8)) === 'Exif';
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc)
      components = segment[9];
    if (!exif)
      kept.push(segment);
    else if (orientation === 1)
      orientation = exifOrientation(segment.subarray(10));
    at += 2 + length;
  }
  kept.push(bytes.subarray(at));
  return { blob: new Blob(kept, { type: 'image/jpeg' }), components, orientation };
}

// A picture file's samples, as bilinear-zoom reads them; PictureError when this page cannot.
async function decodePicture(bytes) {
  if (isPng(bytes))
    return decodePng(bytes);
  if (!isJpeg(bytes))
    throw new PictureError('unknown');
  const { blob, components, orientation } = jpegWithoutExif(bytes);
  if (components !== 1 && components !== 3)
    throw new PictureError(components === 4 ? 'cmyk' : 'damaged');
  const bitmap = await createImageBitmap(blob, { colorSpaceConversion: 'none', premultiplyAlpha: 'none', imageOrientation: 'from-image' });
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  const rgba = context.getImageData(0, 0, canvas.width, canvas.height).data;
  const pixels = canvas.width * canvas.height;
  const data = new Uint8Array(pixels * components);
  for (let p = 0; p < pixels; p++)
    for (let k = 0; k < components; k++)
      data[components * p + k] = rgba[4 * p + k];
  return upright({ width: canvas.width, height: canvas.height, channels: components, data }, orientation);
}

// PNG's CRC-32 of a chunk's type and data.
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++)
    c = c & 1 ? (c >>> 1) ^ 0xedb88320 : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes)
    crc = CRC_TABLE[(crc ^ byte) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

// The picture as an 8-bit PNG of its own channels, the samples exactly as they are.
async function encodePng(picture) {
  const { width, height, channels, data } = picture;
  const chunk = (type, body) => {
    const bytes = new Uint8Array(12 + body.length);
    const view = new DataView(bytes.buffer);
    view.setUint32(0, body.length);
    for (let k = 0; k < 4; k++)
      bytes[4 + k] = type.charCodeAt(k);
    bytes.set(body, 8);
    view.setUint32(8 + body.length, crc32(bytes.subarray(4, 8 + body.length)));
    return bytes;
  };
  const header = new Uint8Array(13);
  new DataView(header.buffer).setUint32(0, width);
  new DataView(header.buffer).setUint32(4, height);
  header.set([8, [0, 4, 2, 6][channels - 1], 0, 0, 0], 8);
  const stride = width * channels;
  const rows = new Uint8Array((stride + 1) * height);
  for (let r = 0; r < height; r++)
    rows.set(data.subarray(r * stride, (r + 1) * stride), r * (stride + 1) + 1);
  return new Blob([new Uint8Array(PNG_SIGNATURE), chunk('IHDR', header),
    chunk('IDAT', await deflate(rows)), chunk('IEND', new Uint8Array(0))], { type: 'image/png' });
}

// ---- Zoom --------------------------------------------------------------------------------

// Pictures are drawn at most this many pixels a side; the page keeps all of their samples.
const PREVIEW_SIDE = 2048;

// A result of more samples than this is zoomed by a worker that ends with it, so that its
// memory goes back to the system: WebAssembly's memory grows and never shrinks.
const LARGE_RESULT = 1 << 24;

// The settings settled in the page's own module, for the explanations, without zooming: the
// result's size, or an Error with the C++'s reason. The source is copied into the module only
// when it is another one than the last.
function settleInModule(module, picture, settings, copied) {
  const fail = () => { throw new Error(module.UTF8ToString(module._ZoomError())); };
  if (!copied) {
    const to = module._SourceBuffer(picture.width, picture.height, picture.channels);
    if (to === 0)
      fail();
    module.HEAPU8.set(picture.data, to);
  }
  if (module.ccall('SetSampling', 'number', ['string', 'string', 'string', 'number'],
    [settings.coordinates, settings.edges, settings.rounding, settings.antialias ? 1 : 0]) !== 1)
    fail();
  if (module.ccall('SetLike', 'number', ['string'], [settings.like]) !== 1)
    fail();
  const done = settings.factor !== undefined ? module._Settle(settings.factor)
    : module._SettleSize(settings.width, settings.height);
  if (done !== 1)
    fail();
  return { width: module._ResultWidth(), height: module._ResultHeight() };
}

// The zoom in a worker running the module: its promise of { result, preview, heap }, or an
// Error with the C++'s reason; `progress(fraction)` on the way.
class ZoomWorker {
  constructor() {
    this.worker = new Worker('zoom_worker.js');
    this.pending = null;
    this.worker.onmessage = ({ data }) => {
      if (data.progress !== undefined) {
        this.pending?.progress(data.progress);
        return;
      }
      const { resolve, reject } = this.pending;
      this.pending = null;
      if (data.error !== undefined)
        reject(new Error(data.error));
      else
        resolve(data);
    };
    this.worker.onerror = (event) => {
      event.preventDefault();
      this.pending?.reject(new Error(event.message || 'the zoom\'s worker failed'));
      this.pending = null;
    };
  }

  zoom(picture, settings, progress) {
    return new Promise((resolve, reject) => {
      this.pending = { resolve, reject, progress };
      const { words, ...options } = settings;
      this.worker.postMessage({ picture, settings: options, preview: PREVIEW_SIDE });
    });
  }

  // Ends the worker and its memory; a zoom under way is rejected with `why`.
  end(why) {
    this.worker.terminate();
    this.pending?.reject(why);
    this.pending = null;
  }
}

class Cancelled extends Error {}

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
  const svg = module.UTF8ToString(module._ExplanationPicture());
  // Another library's account, and the widened triangle, have taps of their own, not the
  // taught rule's four neighbours (the widened triangle's are drawn in its picture).
  const four = svg && module._ExplainedWidened() !== 1;
  return { text: module.UTF8ToString(module._ExplanationText()), svg, neighbours: four ? neighbours : [] };
}

// Output pixel (row, column) compared across the libraries, as bilinear-zoom --compare does:
// its table, and a row per library { like, values (null where it has none), words }, the
// taught rule's first with like ''.
function comparePixel(module, row, column, english) {
  if (module._Compare(row, column, english ? 1 : 0) !== 1)
    throw new Error(module.UTF8ToString(module._ZoomError()));
  const text = module.UTF8ToString(module._ExplanationText());
  // The first row, its name empty, is the taught rule's.
  const rows = module.UTF8ToString(module._ComparedLines()).replace(/\n$/, '').split('\n').map((line) => {
    const [like, values, words] = line.split('\t');
    return { like, values: values === '' ? null : values.split(' ').map(Number), words };
  });
  return { text, rows };
}

// The 5 x 10 counter of the walkthrough, gray as examples/counter-5x10.pgm holds it.
function counterPicture() {
  return { width: W, height: H, channels: 1, data: Uint8Array.from({ length: H * W }, (_, n) => n) };
}

// Fine stripes, two black columns and three white, 200 x 100: at x0.1 the taught rule reads
// only every tenth column, all black, where --antialias mixes them all.
function stripesPicture() {
  const width = 200;
  const height = 100;
  return { width, height, channels: 1,
    data: Uint8Array.from({ length: width * height }, (_, n) => ((n % width) % 5 < 2 ? 0 : 255)) };
}

// How many screen pixels a side each picture pixel gets: a whole number, the same for source
// and result so that the zoom shows, and more than one where the pictures are small, so that
// their pixels show as squares. Large pictures are shrunk to fit by the style sheet.
function pixelScale(...pictures) {
  const room = Math.min(document.getElementById('pictures').clientWidth, 560);
  return Math.max(1, Math.floor(room / Math.max(...pictures.map((p) => p.width))));
}

// Draws the picture, or its preview where one is given, `scale` screen pixels a picture pixel.
function drawPicture(canvas, picture, scale, preview = previewOf(picture, PREVIEW_SIDE)) {
  canvas.hidden = false;
  canvas.width = preview.width;
  canvas.height = preview.height;
  canvas.getContext('2d').putImageData(new ImageData(preview.rgba, preview.width, preview.height), 0, 0);
  canvas.style.width = `${picture.width * scale}px`;
  canvas.classList.toggle('pixelated', scale > 1);
}

// Magnifiers show this many pixels a side, each CELL screen pixels.
const MAGNIFIED = 9;
const CELL = 20;

// Draws MAGNIFIED x MAGNIFIED pixels of the picture from (top, left), its samples exactly,
// on a checkerboard where transparent and blank past its edges; outlines `marked` pixels.
function drawMagnifier(canvas, picture, top, left, marked) {
  canvas.width = canvas.height = MAGNIFIED * CELL;
  const context = canvas.getContext('2d');
  const { width, height, channels, data } = picture;
  for (let y = 0; y < MAGNIFIED; y++) {
    for (let x = 0; x < MAGNIFIED; x++) {
      const r = top + y;
      const c = left + x;
      context.fillStyle = (x + y) % 2 ? '#ccc' : '#fff';
      context.fillRect(x * CELL, y * CELL, CELL, CELL);
      if (r < 0 || c < 0 || r >= height || c >= width)
        continue;
      const at = channels * (width * r + c);
      const gray = channels < 3;
      const alpha = channels === 2 ? data[at + 1] : channels === 4 ? data[at + 3] : 255;
      context.fillStyle = `rgba(${data[at]}, ${gray ? data[at] : data[at + 1]}, ${gray ? data[at] : data[at + 2]}, ${alpha / 255})`;
      context.fillRect(x * CELL, y * CELL, CELL, CELL);
    }
  }
  context.lineWidth = 3;
  for (const { row, column, outside } of marked) {
    context.setLineDash(outside ? [4, 3] : []);
    context.strokeStyle = '#d00';
    context.strokeRect((column - left) * CELL + 1.5, (row - top) * CELL + 1.5, CELL - 3, CELL - 3);
  }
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

// A number typed for `option`, read as bilinear-zoom reads its options: the words of its
// refusals when it is none.
function typedNumber(text, option) {
  const trimmed = text.trim();
  const n = Number(trimmed);
  if (trimmed === '' || Number.isNaN(n))
    throw new Error(`${option}: '${text}' is not a number`);
  if (!Number.isFinite(n))
    throw new Error(`${option}: '${text}' is not a finite number`);
  return n;
}

class Zoom {
  constructor(module) {
    this.module = module;
    this.runs = 0;
    this.worker = null;
    this.workerHeap = 0;
    this.open(counterPicture(), 'counter-5x10.pgm', false);
    this.result = null;
    this.cursor = null;
    const like = document.getElementById('like');
    for (const name of module.UTF8ToString(module._LikeNames()).trim().split('\n'))
      like.append(Object.assign(element('option', '', name), { value: name }));
    for (const id of ['factor', 'width', 'height', 'by-factor', 'by-size', 'coordinates', 'edges', 'constant', 'rounding', 'antialias', 'like'])
      document.getElementById(id).addEventListener('change', () => this.update());
    document.getElementById('chart').addEventListener('click', () => this.openUrl('chart.png', 'chart.png'));
    document.getElementById('counter').addEventListener('click', () => this.open(counterPicture(), 'counter-5x10.pgm'));
    document.getElementById('stripes').addEventListener('click', () => this.open(stripesPicture(), 'stripes-200x100.pgm'));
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
    document.getElementById('cancel').addEventListener('click', () => this.cancel());
    // The 1:1 view pans by a drag, and by the arrow keys (ten pixels, a hundred with Shift).
    const view = document.getElementById('actual-view');
    let grabbed = null;
    view.addEventListener('pointerdown', (event) => {
      view.setPointerCapture(event.pointerId);
      grabbed = { x: event.clientX, y: event.clientY, at: this.actualAt };
    });
    view.addEventListener('pointermove', (event) => {
      if (!grabbed || !view.hasPointerCapture(event.pointerId))
        return;
      const scale = view.width / view.clientWidth;
      this.actualAt = [grabbed.at[0] - Math.round((event.clientY - grabbed.y) * scale),
        grabbed.at[1] - Math.round((event.clientX - grabbed.x) * scale)];
      this.showActual();
    });
    view.addEventListener('pointerup', () => { grabbed = null; });
    view.addEventListener('keydown', (event) => {
      const by = { ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1] }[event.key];
      if (!by || !this.result)
        return;
      event.preventDefault();
      const step = event.shiftKey ? 100 : 10;
      this.actualAt = [this.actualAt[0] + by[0] * step, this.actualAt[1] + by[1] * step];
      this.showActual();
    });
    const square = document.getElementById('drag-square');
    const dragTo = (event) => {
      const box = square.getBoundingClientRect();
      this.moveDrag((event.clientY - box.top) / box.height, (event.clientX - box.left) / box.width);
    };
    square.addEventListener('pointerdown', (event) => {
      square.setPointerCapture(event.pointerId);
      dragTo(event);
    });
    square.addEventListener('pointermove', (event) => {
      if (square.hasPointerCapture(event.pointerId))
        dragTo(event);
    });
    // The keys step by twentieths, counted whole so that 5 steps are exactly 0.25.
    square.addEventListener('keydown', (event) => {
      const by = { ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1] }[event.key];
      if (!by)
        return;
      event.preventDefault();
      const { fr, fc } = this.dragAt;
      this.moveDrag((Math.round(fr * 20) + by[0]) / 20, (Math.round(fc * 20) + by[1]) / 20);
    });
    languageListeners.push(() => {
      this.captions();
      this.status(this.statusText, this.statusIsError);
      this.showPixel();
    });
    this.update();
  }

  // Shows `text`, a function giving the words in the page's language.
  status(text, isError = false) {
    this.statusText = text;
    this.statusIsError = isError;
    const status = document.getElementById('zoom-status');
    status.textContent = text();
    status.classList.toggle('error', isError);
  }

  // The source's and the result's captions, in the page's language.
  captions() {
    const { width, height, channels } = this.source;
    document.getElementById('source-caption').textContent =
      say('source')(this.name, width, height, say('channels')[channels - 1].join(' '));
    document.getElementById('result-caption').textContent = this.result
      ? say('resultCaption')(this.words.join(' '), this.result.width, this.result.height)
      : say('noResult');
  }

  async openFile(file) {
    await this.openBytes(new Uint8Array(await file.arrayBuffer()), file.name);
  }

  async openUrl(url, name) {
    const response = await fetch(url);
    await this.openBytes(new Uint8Array(await response.arrayBuffer()), name);
  }

  async openBytes(bytes, name) {
    let picture;
    try {
      picture = await decodePicture(bytes);
    } catch (error) {
      const why = error instanceof PictureError ? error.message : 'damaged';
      this.status(() => `${name}: ${say('unread')[why] || say('unread').damaged}`, true);
      return { ok: false, why: this.statusText() };
    }
    return this.open(picture, name);
  }

  // Another picture: its pixels are others, so none stays selected.
  open(picture, name, update = true) {
    this.source = picture;
    this.name = name;
    this.cursor = null;
    return update ? this.update() : null;
  }

  // The settings as bilinear-zoom's options: the object zoomPicture takes, and the same as
  // command-line words, the defaults left out.
  settings() {
    const bySize = document.getElementById('by-size').checked;
    const settings = { coordinates: value('coordinates'), rounding: value('rounding'),
      edges: value('edges') === 'constant' ? value('constant').trim() : value('edges') };
    const words = [];
    if (bySize) {
      const size = `${value('width').trim()}x${value('height').trim()}`;
      if (!/^\d+x\d+$/.test(size))
        throw new Error(`--size: '${size}' is not WxH, columns x rows, such as 640x480`);
      settings.width = Number(value('width'));
      settings.height = Number(value('height'));
      if (settings.width < 1 || settings.height < 1)
        throw new Error(`--size: '${size}' has no samples; both sides must be at least 1`);
      words.push('--size', `${settings.width}x${settings.height}`);
    } else {
      settings.factor = typedNumber(value('factor'), '--zoom');
      if (settings.factor <= 0)
        throw new Error(`--zoom: '${value('factor')}' is not greater than 0`);
      words.push('--zoom', String(settings.factor));
    }
    const conventions = [];
    if (settings.coordinates !== 'asymmetric')
      conventions.push('--coordinates', settings.coordinates);
    if (settings.edges !== 'demo')
      conventions.push('--edges', settings.edges);
    if (settings.rounding !== 'truncate')
      conventions.push('--rounding', settings.rounding);
    settings.antialias = document.getElementById('antialias').checked;
    if (settings.antialias)
      conventions.push('--antialias');
    // A library sets the whole computation, as --like does: the conventions are the taught
    // rule's, for the comparison alone.
    settings.like = value('like');
    settings.words = [...words, ...(settings.like ? ['--like', settings.like] : conventions)];
    settings.compareWords = [...words, ...conventions];
    return settings;
  }

  // The result gone: no picture, and a frame of no size rather than the last one's.
  clearResult() {
    this.result = null;
    const canvas = document.getElementById('result');
    canvas.width = 0;
    canvas.height = 0;
    canvas.style.width = '';
    canvas.hidden = true;
    document.getElementById('save').disabled = true;
  }

  // Zooms the source by the settings shown, in the worker; a zoom under way is cancelled
  // first. The promise settles when the page shows the outcome, that of the last update
  // where a later one came first: { ok: true }, or { ok: false, why } with the status shown.
  // It is never rejected.
  update() {
    this.latest = this.zoomNow();
    return this.latest;
  }

  async zoomNow() {
    const run = ++this.runs;
    this.cancel();
    const { width, height } = this.source;
    const byLibrary = value('like') !== '';
    for (const id of ['coordinates', 'edges', 'rounding', 'antialias'])
      document.getElementById(id).disabled = byLibrary;
    document.getElementById('constant').disabled = byLibrary || value('edges') !== 'constant';
    let settings = null;
    try {
      if (this.drawnSource !== this.source) {
        drawPicture(document.getElementById('source'), this.source, pixelScale(this.source));
        this.drawnSource = this.source;
      }
      settings = this.settings();
      const size = settleInModule(this.module, this.source, settings, this.copiedSource === this.source);
      this.copiedSource = this.source;
      this.busy(true, settings.words.join(' '));
      const large = size.width * size.height * this.source.channels > LARGE_RESULT;
      this.worker = this.worker?.alive ? this.worker : Object.assign(new ZoomWorker(), { alive: true });
      const worker = this.worker;
      const answer = await worker.zoom(this.source, settings, (fraction) => {
        document.getElementById('zoom-progress').value = fraction;
      });
      if (large) {
        worker.end(null);
        worker.alive = false;
        this.workerHeap = 0;
      } else
        this.workerHeap = answer.heap;
      if (run !== this.runs)
        return this.latest;
      this.busy(false);
      this.result = answer.result;
      this.resultPreview = answer.preview;
    } catch (error) {
      if (run !== this.runs)
        return this.latest;
      this.busy(false);
      this.clearResult();
      this.captions();
      this.showPixel();
      const words = settings ? settings.words.join(' ') : '';
      const empty = /^the zoomed image would be \d+ x \d+, with no samples$/.test(error.message);
      if (error instanceof Cancelled)
        this.status(() => say('cancelled')(words));
      else if (empty && settings.factor !== undefined) {
        // The demo's own case: a side truncated to nothing is the lesson, not a fault.
        const { factor } = settings;
        this.status(() => say('nothing')(this.source, factor, error.message));
      } else
        this.status(() => say('refused')(words, error.message), true);
      return { ok: false, why: this.statusText() };
    }
    this.settingsShown = settings;
    this.words = settings.words;
    const scale = pixelScale(this.source, this.result);
    const source = document.getElementById('source');
    source.style.width = `${this.source.width * scale}px`;
    source.classList.toggle('pixelated', scale > 1);
    drawPicture(document.getElementById('result'), this.result, scale, this.resultPreview);
    // A factor's size is where a switch to --size starts from.
    if (settings.factor !== undefined) {
      document.getElementById('width').value = String(this.result.width);
      document.getElementById('height').value = String(this.result.height);
    }
    this.captions();
    // The selected pixel stays selected across settings, so that one pixel's explanation can
    // be seen under each convention; where the result is smaller, its nearest pixel.
    if (this.cursor)
      this.cursor = [Math.min(this.cursor[0], this.result.height - 1),
        Math.min(this.cursor[1], this.result.width - 1)];
    this.showPixel();
    document.getElementById('save').disabled = false;
    const words = this.words.join(' ');
    const { width: w, height: h } = this.result;
    this.status(() => say('zoomed')(width, height, words, w, h));
    return { ok: true };
  }

  // Sets the controls as window.bilinear.set's settings say and zooms by them; an Error for
  // a setting that is not known, or not in this page yet.
  set(settings) {
    const pick = (id, choice) => {
      const control = document.getElementById(id);
      if (![...control.options].some((option) => option.value === choice))
        throw new Error(`${id}: '${choice}' is not known`);
      control.value = choice;
    };
    for (const [key, choice] of Object.entries(settings)) {
      if (key === 'zoom') {
        document.getElementById('by-factor').checked = true;
        document.getElementById('factor').value = String(choice);
      } else if (key === 'size') {
        document.getElementById('by-size').checked = true;
        document.getElementById('width').value = String(choice[0]);
        document.getElementById('height').value = String(choice[1]);
      } else if (key === 'coordinates' || key === 'rounding')
        pick(key, choice);
      else if (key === 'edges') {
        const number = typeof choice === 'number' || /^\d+$/.test(choice);
        pick('edges', number ? 'constant' : choice);
        if (number)
          document.getElementById('constant').value = String(choice);
      } else if (key === 'like')
        pick('like', choice === null ? '' : choice);
      else if (key === 'antialias')
        document.getElementById('antialias').checked = Boolean(choice);
      else
        throw new Error(`${key}: not a setting`);
    }
    return this.update();
  }

  // While a zoom runs: its progress, the cancel button, and html's data-busy for scripts.
  busy(on, words) {
    const progress = document.getElementById('zoom-progress');
    const cancel = document.getElementById('cancel');
    progress.value = 0;
    progress.hidden = !on;
    cancel.hidden = !on;
    if (on) {
      document.documentElement.dataset.busy = '';
      this.status(() => say('zooming')(words));
    } else
      delete document.documentElement.dataset.busy;
  }

  // Cancels the zoom under way: its worker ends, and the page is left without a result.
  cancel() {
    if (!this.worker?.pending)
      return;
    this.worker.alive = false;
    this.worker.end(new Cancelled());
    this.workerHeap = 0;
  }

  // A click on a result pixel selects it; one on the canvas's frame, outside its pixels, does
  // nothing.
  pick(event) {
    if (!this.result)
      return;
    const canvas = event.currentTarget;
    const x = event.offsetX / canvas.clientWidth;
    const y = event.offsetY / canvas.clientHeight;
    if (!(x >= 0 && x < 1 && y >= 0 && y < 1))
      return;
    this.select(Math.min(Math.floor(y * this.result.height), this.result.height - 1),
      Math.min(Math.floor(x * this.result.width), this.result.width - 1));
    canvas.focus();
  }

  // The keyboard's steps: an arrow one pixel, with Shift ten; Home and End to the first and
  // last column, Page Up and Page Down to the first and last row. The first key selects (0, 0).
  move(event) {
    if (!this.result)
      return;
    const by = event.shiftKey ? 10 : 1;
    const { width, height } = this.result;
    const [r, c] = this.cursor || [0, 0];
    const to = { ArrowUp: [r - by, c], ArrowDown: [r + by, c], ArrowLeft: [r, c - by],
      ArrowRight: [r, c + by], Home: [r, 0], End: [r, width - 1], PageUp: [0, c],
      PageDown: [height - 1, c] }[event.key];
    if (!to)
      return;
    event.preventDefault();
    const clamp = (v, n) => Math.max(0, Math.min(n - 1, v));
    this.select(this.cursor ? clamp(to[0], height) : 0, this.cursor ? clamp(to[1], width) : 0);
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
    if (!this.cursor || !this.result) {
      document.getElementById('magnifiers').hidden = true;
      document.getElementById('libraries').hidden = true;
      document.getElementById('actual').hidden = true;
      this.compared = null;
      cursor.hidden = true;
      explanation.hidden = true;
      panel.replaceChildren();
      return;
    }
    const [i, j] = this.cursor;
    cursor.hidden = false;
    placeBox(cursor, this.result, i, j);
    const { channels } = this.result;
    const at = channels * (this.result.width * i + j);
    const samples = Array.from(this.result.data.subarray(at, at + channels));
    const heading = element('p', 'value');
    heading.dataset.row = String(i);
    heading.dataset.column = String(j);
    heading.dataset.samples = samples.join(' ');
    heading.textContent = say('pixel')(i, j,
      samples.map((v, k) => `${say('channels')[channels - 1][k]} ${v}`).join(', '));
    const command = element('p', 'command');
    command.append(element('code', '', `bilinear-zoom ${this.words.join(' ')} --explain ${i},${j}` +
      `${language === 'en' ? ' --lang en' : ''} ${this.name}`));
    panel.replaceChildren(heading, command);

    const { text, svg, neighbours } = explainPixel(this.module, i, j, language === 'en');
    const pre = document.getElementById('explanation-text');
    pre.textContent = text;
    pre.lang = language;
    const figure = document.getElementById('explanation-picture');
    figure.replaceChildren();
    figure.hidden = !svg;
    if (svg) {
      const picture = new DOMParser().parseFromString(svg, 'image/svg+xml').documentElement;
      picture.removeAttribute('width');
      picture.removeAttribute('height');
      picture.setAttribute('role', 'img');
      picture.setAttribute('aria-label', picture.querySelector('title')?.textContent || '');
      figure.replaceChildren(document.importNode(picture, true));
    }
    explanation.hidden = false;
    this.dragAt = { fr: this.module._ExplainedFraction(0), fc: this.module._ExplainedFraction(1) };
    this.showDrag(svg !== '');
    this.magnify(neighbours);
    const view = document.getElementById('actual-view');
    this.actualAt = [i - (view.height >> 1), j - (view.width >> 1)];
    this.showActual();
    this.showLibraries(i, j);

    for (const n of neighbours) {
      const box = element('div', 'mark');
      box.classList.toggle('outside', n.outside);
      box.classList.toggle('unused', !n.read);
      box.dataset.name = n.name;
      box.dataset.row = String(n.row);
      box.dataset.column = String(n.column);
      box.title = say('place')(n.name, n.row, n.column, n.outside);
      placeBox(box, this.source, n.row, n.column);
      marks.append(box);
      if (n.outside && n.read) {
        const read = element('div', 'mark read');
        read.dataset.name = n.name;
        read.dataset.row = String(n.readRow);
        read.dataset.column = String(n.readColumn);
        read.title = say('readFrom')(n.name, n.readRow, n.readColumn);
        placeBox(read, this.source, n.readRow, n.readColumn);
        marks.append(read);
      }
    }
  }

  // The draggable sample point: the explained pixel's four neighbours mixed by the module at
  // the point's fractions, the four weights beside (hidden where the demo's edge rule gives
  // the whole sample, or a library's account is shown).
  showDrag(shown) {
    const drag = document.getElementById('drag');
    const { fr, fc } = this.dragAt;
    const samples = [];
    for (let k = 0; shown && k < this.source.channels; k++)
      samples.push(this.module._MixExplained(fr, fc, k));
    drag.hidden = !shown || samples.includes(-1);
    if (drag.hidden)
      return;
    const point = document.getElementById('drag-point');
    point.style.left = `${100 * fc}%`;
    point.style.top = `${100 * fr}%`;
    const short = (v) => String(Math.round(v * 10000) / 10000);
    const weights = [(1 - fr) * (1 - fc), (1 - fr) * fc, fr * fc, fr * (1 - fc)].map(short);
    const text = say('dragWeights')(short(fr), short(fc), weights, samples.join(' '));
    const out = document.getElementById('drag-weights');
    out.textContent = text;
    out.dataset.samples = samples.join(' ');
  }

  // Moves the sample point to (fr, fc), each kept within 0 to 1.
  moveDrag(fr, fc) {
    const clamp = (v) => Math.max(0, Math.min(1, v));
    this.dragAt = { fr: clamp(fr), fc: clamp(fc) };
    this.showDrag(true);
  }

  // The library panel for output pixel (i, j): each library's value and what differs, the
  // tool's own table, and a button a library to see the whole result as it makes it.
  showLibraries(i, j) {
    const { text, rows } = comparePixel(this.module, i, j, language === 'en');
    this.compared = rows;
    const chosen = value('like');
    const body = document.querySelector('#library-table tbody');
    const line = (like, values, words) => {
      const tr = element('tr');
      tr.dataset.like = like;
      tr.classList.toggle('chosen', like === chosen);
      const show = element('button', '', like === chosen ? say('shown') : say('showLike')(like || say('taught')));
      show.type = 'button';
      show.disabled = like === chosen;
      show.addEventListener('click', () => this.set({ like: like || null }));
      const cell = element('td');
      cell.append(show);
      tr.append(element('th', '', like || say('taught')), element('td', 'values', values), element('td', '', words), cell);
      tr.firstChild.scope = 'row';
      return tr;
    };
    body.replaceChildren(...rows.map((row) => line(row.like, row.values ? row.values.join(' ') : '', row.words)));
    document.getElementById('compare-command').textContent =
      `bilinear-zoom ${this.settingsShown.compareWords.join(' ')} ` +
      `--compare ${i},${j}${language === 'en' ? ' --lang en' : ''} ${this.name}`;
    document.getElementById('compare-text').textContent = text;
    document.getElementById('libraries').hidden = false;
  }

  // The 1:1 view: the result's own pixels from (top, left), as many as the view holds, drawn
  // from all of its samples (not the preview), the selected pixel outlined.
  showActual() {
    const canvas = document.getElementById('actual-view');
    const { width, height, channels, data } = this.result;
    const [w, h] = [canvas.width, canvas.height];
    this.actualAt = [Math.max(0, Math.min(height - h, this.actualAt[0])),
      Math.max(0, Math.min(width - w, this.actualAt[1]))];
    const [top, left] = this.actualAt;
    const image = new ImageData(w, h);
    for (let y = 0; y < Math.min(h, height); y++) {
      for (let x = 0; x < Math.min(w, width); x++) {
        const at = channels * (width * (top + y) + left + x);
        const o = 4 * (w * y + x);
        const gray = channels < 3;
        image.data[o] = data[at];
        image.data[o + 1] = gray ? data[at] : data[at + 1];
        image.data[o + 2] = gray ? data[at] : data[at + 2];
        image.data[o + 3] = channels === 2 ? data[at + 1] : channels === 4 ? data[at + 3] : 255;
      }
    }
    const context = canvas.getContext('2d');
    context.clearRect(0, 0, w, h);
    context.putImageData(image, 0, 0);
    if (this.cursor) {
      context.strokeStyle = '#0b57d0';
      context.strokeRect(this.cursor[1] - left - 1.5, this.cursor[0] - top - 1.5, 4, 4);
    }
    canvas.dataset.top = String(top);
    canvas.dataset.left = String(left);
    document.getElementById('actual').hidden = false;
  }

  // The magnifiers: the result around the selected pixel, and the source around its four
  // neighbours, MAGNIFIED pixels a side, each pixel a square, the pixels of the lesson outlined
  // (dashed where outside the source).
  magnify(neighbours) {
    const [i, j] = this.cursor;
    const half = MAGNIFIED >> 1;
    drawMagnifier(document.getElementById('magnify-result'), this.result, i - half, j - half,
      [{ row: i, column: j }]);
    const top = Math.min(...neighbours.map((n) => n.row));
    const left = Math.min(...neighbours.map((n) => n.column));
    drawMagnifier(document.getElementById('magnify-source'), this.source, top - half + 1,
      left - half + 1, neighbours);
    document.getElementById('magnifiers').hidden = false;
  }

  // The file name of a save: the picture's, the size or factor, and each convention that is
  // not the demo's, so that saves of different settings keep apart.
  saveName() {
    const s = this.settingsShown;
    const parts = [this.name.replace(/\.[^.]*$/, ''),
      s.factor !== undefined ? `zoom${s.factor}` : `${s.width}x${s.height}`];
    if (s.like)
      parts.push(s.like);
    else {
      if (s.coordinates !== 'asymmetric')
        parts.push(s.coordinates);
      if (s.edges !== 'demo')
        parts.push(`edges-${s.edges}`);
      if (s.rounding !== 'truncate')
        parts.push(s.rounding);
    }
    return `${parts.join('-')}.png`;
  }

  // Saves the result's own samples, in its own channels, as a PNG.
  async save() {
    if (!this.result)
      return;
    const blob = await encodePng(this.result);
    const link = element('a');
    link.href = URL.createObjectURL(blob);
    link.download = this.saveName();
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 0);
  }
}

// ---- Scripts -----------------------------------------------------------------------------

// window.bilinear, for the page's tests and teachers' own scripts. Each call's promise settles
// once the page shows its outcome, and is rejected with the words the page shows where it
// refuses:
//   open(bytes, name)  a PNG or JPEG file's bytes (ArrayBuffer or typed array), zoomed as set
//   set(settings)      any of zoom (a number), size ([W, H]), coordinates, edges, rounding,
//                      like (bilinear-zoom's own names and values; like: null the taught rule)
//   select(row, col)   selects an output pixel, as a click on it does
//   result()           { width, height, channels, data }: the samples as bilinear-zoom writes them
//   explanation()      the explanation's text shown, '' when no pixel is selected
//   compare()          the library panel's rows, [{ like, values }], values null where the
//                      library has none for the pixel
// Its other members are the page's own, for its tests.
function scriptInterface(zoom, internals) {
  const shown = async (outcome) => {
    const { ok, why } = await outcome;
    if (!ok)
      throw new Error(why);
  };
  return {
    ...internals, zoom,
    open: async (bytes, name) => shown(zoom.openBytes(new Uint8Array(bytes.buffer ?? bytes,
      bytes.byteOffset ?? 0, bytes.byteLength), name)),
    set: async (settings) => shown(zoom.set(settings)),
    select: async (row, column) => {
      await zoom.latest;
      const { result } = zoom;
      if (!result || !Number.isInteger(row) || !Number.isInteger(column) || row < 0 ||
        column < 0 || row >= result.height || column >= result.width)
        throw new Error(`(${row}, ${column}) is not a pixel of the result`);
      zoom.select(row, column);
    },
    result: async () => {
      await zoom.latest;
      const { result } = zoom;
      return result && { width: result.width, height: result.height, channels: result.channels,
        data: result.data.slice() };
    },
    compare: async () => {
      await zoom.latest;
      return zoom.compared ? zoom.compared.map(({ like, values }) => ({ like, values })) : [];
    },
    explanation: async () => {
      await zoom.latest;
      const explanation = document.getElementById('explanation');
      return explanation.hidden ? '' : document.getElementById('explanation-text').textContent;
    },
  };
}

// ---- Start -------------------------------------------------------------------------------

async function start() {
  setLanguage('ko');
  document.getElementById('language').addEventListener('click',
    () => setLanguage(language === 'ko' ? 'en' : 'ko'));
  const status = document.getElementById('load-status');
  // The demo's main runs as the module loads; its bytes are caught as they are written, in
  // the encoding the build gave the narration.
  const bytes = [];
  const module = await createBilinearModule({ stdout: (byte) => bytes.push(byte) });
  const encoding = module.UTF8ToString(module._DemoEncoding()).toLowerCase();
  const transcript = new TextDecoder(encoding).decode(new Uint8Array(bytes));
  const walkthrough = new Walkthrough(transcript);
  const zoom = new Zoom(module);
  window.bilinear = scriptInterface(zoom, { module, transcript, walkthrough });
  delete status.dataset.t;
  status.textContent = '';
  status.hidden = true;
  document.documentElement.dataset.ready = String(performance.now());
}

start().catch((error) => {
  const status = document.getElementById('load-status');
  delete status.dataset.t;
  status.textContent = say('start')(error.message);
  status.classList.add('error');
});
