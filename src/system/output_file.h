// Where bilinear-zoom's images go: never a half-written file under the output's name.
#ifndef OUTPUT_FILE_H
#define OUTPUT_FILE_H

#include "system/error.h"

#include <cstdio>
#include <memory>
#include <string>

// The file an image is written to: a temporary file beside the real output (or the output
// itself when it is a FIFO, a device or standard output), made the real file by Commit().
// An output that is a symbolic link is written where the link leads. A file it replaces keeps
// its mode and owner. The temporary file is removed on SIGHUP, SIGINT, SIGQUIT, SIGTERM and
// SIGXFSZ too.
class OutputFile
{
public:
    explicit OutputFile(const std::string& path); // "-" is standard output; throws ImageError
    ~OutputFile();                                // not committed: the temporary file is removed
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

    // Flushes, fsyncs, keeps mode and owner, renames, fsyncs the folder. Throws ImageError.
    void Commit();

    // Removes the temporary file now; throws ImageError when it cannot be removed.
    void Discard();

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

    void OpenTemporary();

    std::string m_target;    // the file written in the end, symbolic links followed
    std::string m_temporary; // empty when the target is written directly
    int m_slot = -1;         // where the signal handlers find m_temporary
    std::unique_ptr<std::FILE, CloseStream> m_stream;
    bool m_standardOutput = false;
    unsigned int m_mode = 0; // the finished file's permissions (not on Windows)
};

#endif
