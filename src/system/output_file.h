// Where bilinear-zoom's images go: never a half-written file under the output's name.
#ifndef OUTPUT_FILE_H
#define OUTPUT_FILE_H

#include "system/error.h"

#include <cstdio>
#include <memory>
#include <string>

struct stat;

// The file an image is written to: a temporary file beside the real output (or the output
// itself when it is a FIFO, a device or standard output), made the real file by Commit().
// An output that is a symbolic link is written where the link leads, unless the kernel would
// not follow it (fs.protected_symlinks: a link in a sticky, world-writable folder that neither
// this user nor the folder's owner owns), which is refused. A file it replaces keeps its mode
// (less set-user-ID, and set-group-ID where the group may execute, as a write by anyone but
// root takes them), owner, extended attributes and ACLs; one that the user may not write is
// refused, as cp refuses it (root may replace it). Where the folder takes no temporary file
// but the file itself may be written, the file is written in place and cut to the image's
// length by Commit. A name of one of this process's descriptors (/dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N, or a link to one) is written through that descriptor at its offset,
// as "-" is; standard input is refused. On Windows a reserved device name (NUL, CON, AUX, PRN,
// COM1..9, LPT1..9, with any extension, in any case) is written directly. The temporary file
// is removed on SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGTERM, SIGXFSZ and SIGBUS too, and a file
// written in place that anything reached is emptied on them.
// One thread at a time uses an OutputFile.
// Has the signals that end a run remove the temporary files and empty the files written in
// place (as above), and tell in one line a mapped input that another program cuts short (SIGBUS):
// done by every OutputFile that needs it, and by whatever maps an input. Any thread, any number
// of times; a signal that is ignored or handled already is left so.
void CatchEndingSignals();

class OutputFile
{
public:
    explicit OutputFile(const std::string& path); // "-" is standard output; throws ImageError
    // Not committed: the temporary file is removed; a file written in place is emptied if
    // anything reached the disk, and otherwise left untouched.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* Stream() const
    {
        return m_stream.get();
    }

    // Starts the disk writing what the stream has been given so far, without waiting for it,
    // so that Commit's fsync has only the rest to wait for (Linux; elsewhere it does nothing).
    // From the thread that writes the stream. Failures are left for Commit to find.
    void StartWriting();

    // Flushes, fsyncs, keeps mode and owner, renames, fsyncs the folder (in place: cuts the
    // file to what was written and fsyncs it). Throws ImageError.
    void Commit();

    // Removes the temporary file now; throws ImageError when it cannot be removed. A file
    // written in place that anything reached is emptied, and that is thrown as an ImageError
    // too (its old contents are gone).
    void Discard();

    // Whether the output file itself is being written, its folder taking no temporary file.
    bool InPlace() const
    {
        return m_inPlace;
    }

private:
    // Closes a stream of the output's own; standard output stays open.
    struct CloseStream
    {
        void operator()(std::FILE* stream) const
        {
            if (stream != stdout)
                (void)std::fclose(stream); // abandoned: what it holds goes away
        }
    };

    int OpenTemporary(); // 0, or the errno of the failed creation
    void OpenDevice(const std::string& path);
    void OpenDescriptor(int fd);
    void OpenReplacing(const struct stat& existing);
    void OpenInPlace(int fd);
    void EmptyInPlace();  // throws ImageError
    void CommitInPlace(); // throws ImageError

    std::string m_target;    // the file written in the end, symbolic links followed
    std::string m_temporary; // empty when the target is written directly
    int m_slot = -1;         // where the signal handlers find m_temporary
    std::unique_ptr<std::FILE, CloseStream> m_stream;
    bool m_standardOutput = false;
    unsigned int m_mode = 0; // the finished file's permissions (not on Windows)
    bool m_inPlace = false;  // m_stream writes m_target itself, from its start
};

#endif
