// bilinear-zoom's engine in WebAssembly: the zoom, --like, --explain and --compare.

/** width x height pixels of `channels` 8-bit samples (1 gray, 2 gray + alpha, 3 RGB, 4 RGBA). */
export interface Picture {
  width: number;
  height: number;
  channels: 1 | 2 | 3 | 4;
  data: Uint8Array;
}

/** bilinear-zoom's options: zoom or size, and either the conventions or like. */
export interface Settings {
  zoom?: number;
  size?: [number, number];
  coordinates?: 'asymmetric' | 'half-pixel' | 'align-corners';
  /** 'demo', 'clamp', or a number (0 to 255) in every channel past the edges */
  edges?: 'demo' | 'clamp' | number;
  rounding?: 'truncate' | 'nearest';
  /** where a side shrinks, the triangle widened to 1/F source samples (--antialias) */
  antialias?: boolean;
  /** another library's resize, by --like's names; null for the taught rule */
  like?: string | null;
}

export interface Language {
  lang?: 'ko' | 'en';
}

export interface ComparedRow {
  /** the library's --like name; '' for the taught rule */
  like: string;
  /** its sample, one value a channel; null where it has none for the pixel */
  values: number[] | null;
  /** what makes it differ, or why it has no value */
  words: string;
}

export declare class BilinearZoom {
  /** The names --like takes, in --compare's order. */
  readonly likeNames: string[];
  /** The zoomed picture, as bilinear-zoom writes it. Throws the tool's reason. */
  zoom(picture: Picture, settings: Settings): Picture;
  /** What bilinear-zoom --explain ROW,COL prints. */
  explain(picture: Picture, settings: Settings, row: number, column: number, language?: Language): string;
  /** What bilinear-zoom --compare ROW,COL prints, and its rows. */
  compare(picture: Picture, settings: Settings, row: number, column: number,
    language?: Language): { text: string; rows: ComparedRow[] };
}

/** Loads the module (its .wasm beside the package's files, or options.wasmBinary). */
export declare function createBilinearZoom(options?: { wasmBinary?: ArrayBuffer | Uint8Array }): Promise<BilinearZoom>;
