// The output rows of a band in pieces that read few enough source rows to stay in a core's
// cache, for the streams that decode their rows into a small ring.

#ifndef ZOOM_PIECES_H
#define ZOOM_PIECES_H

#include <cstddef>
#include <utility>
#include <vector>

// A piece's source rows take no more than this (where one output row reads no more): decoded
// into a ring this small, they are still in the core's cache when the piece is made, and the
// ring's pages are faulted in once for a few pieces, not for the whole source.
constexpr std::size_t kPieceBytes = std::size_t{128} << 10;

// Output rows [begin, end) cut into pieces, in order, whose source rows (plan.SourceRows)
// take at most `pieceBytes` of `sourceRowBytes` each; a piece has one output row at least,
// whatever it reads. Any thread; throws only std::bad_alloc.
template <typename Plan>
std::vector<std::pair<int, int>> CutIntoPieces(const Plan& plan, int begin, int end,
                                               std::size_t sourceRowBytes, std::size_t pieceBytes)
{
    const auto fits = [&](int from, int to)
    {
        const auto [first, last] = plan.SourceRows(from, to);
        return static_cast<std::size_t>(last - first) * sourceRowBytes <= pieceBytes;
    };
    std::vector<std::pair<int, int>> pieces;
    for (int from = begin; from < end;)
    {
        // The most rows from `from` on that fit, by bisection: the rows read only grow with
        // the rows made.
        int least = from + 1;
        for (int most = end; least < most;)
        {
            const int middle = (least + most + 1) / 2;
            if (fits(from, middle))
                least = middle;
            else
                most = middle - 1;
        }
        pieces.emplace_back(from, least);
        from = least;
    }
    return pieces;
}

#endif
