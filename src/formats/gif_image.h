// GIF through giflib, read only: the first frame, its palette and transparency expanded.
#ifndef GIF_IMAGE_H
#define GIF_IMAGE_H

#include "formats/image.h"
#include "formats/input_stream.h"
#include "formats/row_reader.h"
#include "formats/run_tasks.h"

#include <memory>

// Opens a GIF to be read row by row from the input, which must outlive the reader: its first
// frame on the logical screen (grown to hold the frame where it reaches past), as 8-bit RGB, or
// RGBA where the frame has a transparent colour or leaves part of the screen uncovered (transparent
// black there). The frame's own palette, else the global one, gives the colours (the transparent
// one keeps its colour, with alpha 0); an index beyond the palette is black. An interlaced frame is
// decoded whole with its first rows. Finish reads the rest of the file: the other frames of an
// animated GIF are dropped, which it tells `warn` in one line naming how many (from its thread).
// Throws ImageError for a file that is not a GIF, has no frame or no palette, is too large, damaged
// or cut short.
std::unique_ptr<RowReader> OpenGif(InputStream& input, Warn warn = nullptr);

#endif
