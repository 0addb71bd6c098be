// The zoom as a stream: source rows decoded as they come, each band of output rows zoomed and
// encoded as soon as the source rows it reads are there, and only the rows still needed held.
#ifndef ZOOM_STREAM_H
#define ZOOM_STREAM_H

#include "formats/band_writer.h"
#include "formats/row_reader.h"
#include "zoom/zoom_settings.h"

class ThreadPool;

// The zoomed image's header: the settings' size, the source's channels, maxval and metadata,
// no samples.
Image ZoomedHeader(const Image& source, const ZoomSettings& settings);

// Zooms what the reader gives into the writer, which was started for ZoomedHeader(...): every
// sample what ZoomImage gives for the whole source. The writer's bands are zoomed and encoded
// as the pool's tasks, each as soon as the source rows it reads are decoded. With decodeAside
// the rows are decoded on a thread of one more while they run, unless the taught rule makes one
// band only; without it, or when no thread can be started, the caller decodes the rows of each
// band before zooming it, band after band.
// Where the reader gives its rows in place (RowReader::BytesInPlace) and their mapping fits in
// the address space beside the work, they are taken so, all at once: no row is decoded or
// copied, and the bands are zoomed on the pool's threads as they come.
// No band begins more than two bands a thread after the oldest one not done; the source rows
// held are those that such bands read. The pool is fitted (ThreadPool::Fit) to what the stream
// needs for each thread, in the memory there is; the decoding thread is left out where even
// one thread's work would not fit beside it. Calls the reader's Finish and the writer's.
// Throws what the reader, the writer or the zoom throws.
void ZoomStream(RowReader& reader, const ZoomSettings& settings, BandWriter& writer,
                ThreadPool& pool, bool decodeAside = true);

#endif
