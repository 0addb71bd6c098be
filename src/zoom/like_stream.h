// Another library's resize as a stream: source rows decoded as the bands need them, each band
// of output rows made by the library's plan on the pool's threads, and only the rows still
// needed held.
#ifndef LIKE_STREAM_H
#define LIKE_STREAM_H

#include "formats/band_writer.h"
#include "formats/row_reader.h"
#include "libraries/libraries.h"

#include <cstddef>

class ThreadPool;

// The header of the plan's output: its size, the source's channels, maxval and metadata, no
// samples.
Image LikeHeader(const Image& source, const LikePlan& plan);

// The source rows a like stream holds take about this many bytes at most, where one output row
// reads no more.
constexpr std::size_t kLikeHeldBytes = std::size_t{16} << 20;

// Resizes what the reader gives by the plan (made for the reader's header) into the writer,
// which was started for LikeHeader(...): every sample ZoomWithPlan gives for the whole source,
// whatever the threads and the writer's bands. Each band is made in pieces whose source rows
// take a quarter of heldBytes a thread asked for at most, and no more than a core's cache keeps
// (128 KiB; a band of a big shrink reads much of the source), a round of pieces, two a thread,
// at a time, while one task decodes the source rows of the next round; the rows held are those
// two rounds read, heldBytes at most, and a band is written by the task that makes its last
// piece. The pool is fitted to the memory there is. Calls the reader's Finish and the
// writer's. Throws what the reader, the writer or the plan throws; from the thread that owns
// the pool.
void LikeStream(RowReader& reader, const LikePlan& plan, BandWriter& writer, ThreadPool& pool,
                std::size_t heldBytes = kLikeHeldBytes);

#endif
