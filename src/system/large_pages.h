// Large pages for large buffers, where the system has them.
#ifndef LARGE_PAGES_H
#define LARGE_PAGES_H

#include <cstddef>
#include <vector>

// Asks the system to back the pages of a large buffer that is yet to be written with large
// pages, where it offers them (Linux): faulting tens of megabytes in 4 KiB at a time costs more
// than zooming them. Does nothing for small buffers and elsewhere.
void PreferLargePages(void* data, std::size_t size);

// Reserves room for count samples, in large pages where PreferLargePages gives them.
void ReserveSamples(std::vector<unsigned char>& samples, std::size_t count);

#endif
