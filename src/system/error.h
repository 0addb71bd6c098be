// The one kind of failure that is told to the user: a file that cannot be read or written, an
// image that cannot be zoomed.
#ifndef ERROR_H
#define ERROR_H

#include <stdexcept>

// A problem with one file or image; the message says what is wrong, without naming the file.
class ImageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

#endif
