#include "system/output_file.h"

#include "system/platform.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <random>
#include <sys/stat.h>
#include <vector>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/xattr.h>
#endif
#if defined(__has_include)
#if __has_include(<stdio_ext.h>)
#include <stdio_ext.h>
#define BILINEAR_HAS_FPURGE 1
#endif
#endif
#if !defined(BILINEAR_HAS_FPURGE)
#define BILINEAR_HAS_FPURGE 0
#endif

namespace
{

namespace fs = std::filesystem;

std::string Reason(int error = errno)
{
    return std::strerror(error);
}

// Temporary files that the signal handler removes, and files written in place that it
// empties: a fixed table, since the handler may neither allocate nor lock. A slot's state goes
// free -> taken -> armed -> free. An armed slot holds a name, or (g_slotFd >= 0) the
// descriptor of a file written in place. Room for the files that a batch writes at once.
enum SlotState
{
    kFree,
    kTaken,
    kArmed,
};
constexpr int kSlots = 20;
std::array<std::atomic<int>, kSlots> g_slotState{};
std::array<std::array<char, 4096>, kSlots> g_slotName{};
std::array<std::atomic<int>, kSlots> g_slotFd{};

#if defined(_WIN32)
const int kCleanedSignals[] = {SIGINT, SIGTERM, SIGBREAK};
#else
// Every signal whose default action ends the program. SIGPIPE too: a closed pipe on standard
// error ends a failed run while it tells why. SIGBUS: an input read where it lies, mapped,
// that another program cuts short meanwhile. (SIGUSR1 is taken over later, where a stalled
// read must be interrupted: see InterruptRead.)
const int kCleanedSignals[] = {SIGHUP,  SIGINT,  SIGPIPE, SIGQUIT,   SIGTERM, SIGXFSZ, SIGBUS,
                               SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
#endif

#if !defined(_WIN32)
// Empties a file written in place that anything reached, as a failure would (async-signal-safe
// calls only). The descriptor is first pointed at /dev/null, so that a thread still writing
// adds nothing after the cut.
void EmptyInPlaceFromHandler(int fd)
{
    const off_t reached = lseek(fd, 0, SEEK_CUR);
    if (reached == 0)
        return; // nothing came to it yet: left as it was
    const int kept = dup(fd);
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (sink >= 0)
        (void)dup2(sink, fd);
    // Nothing is left to tell if it fails: the signal ends the program next.
    const int cut = ftruncate(kept >= 0 ? kept : fd, 0);
    (void)cut;
}
#endif

#if !defined(_WIN32)
// The one failure that comes as a signal: a mapped input cut short by another program. Told in
// one line, as any other failure is (write(2) and strlen only).
void TellInputCutShortFromHandler()
{
#if defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
    const char* const program = getprogname();
#else
    const char* const program = program_invocation_short_name;
#endif
    static const char what[] =
        ": an input file was cut short by another program while it was read\n";
    // Nothing is left to do if it fails: the signal ends the program next.
    const ssize_t named = write(STDERR_FILENO, program, std::strlen(program));
    const ssize_t told = write(STDERR_FILENO, what, sizeof what - 1);
    (void)named;
    (void)told;
}
#endif

extern "C" void RemoveTemporariesAndDie(int signalNumber)
{
#if !defined(_WIN32)
    // Several threads may fault at once on a mapped input cut short: the first one in tells it,
    // cleans up and ends the run, and the others wait for that. (The signals caught are blocked
    // while it runs, so none comes in on top of it in the same thread.)
    static std::atomic<bool> ending{false};
    if (ending.exchange(true))
        for (;;)
            (void)pause();
    if (signalNumber == SIGBUS)
        TellInputCutShortFromHandler();
#endif
    for (std::size_t n = 0; n < g_slotState.size(); n++)
    {
        if (g_slotState[n].load() != kArmed)
            continue;
#if defined(_WIN32)
        // Windows runs the handler on a thread of its own, where a wide name may be made.
        (void)RemoveFile(g_slotName[n].data());
#else
        if (const int fd = g_slotFd[n].load(); fd >= 0)
            EmptyInPlaceFromHandler(fd);
        else
            (void)unlink(g_slotName[n].data());
#endif
    }
#if !defined(_WIN32)
    struct sigaction byDefault
    {
    };
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    (void)sigaction(signalNumber, &byDefault, nullptr);
#endif
    // The default action is back (or, on Windows, by its own rule): end as the signal would,
    // once the handler returns and the signal is no longer blocked.
    (void)raise(signalNumber);
}

void CatchSignalsOnce()
{
#if defined(_WIN32)
    static const bool caught = []
    {
        // A signal ignored by whoever started us stays ignored.
        for (int signalNumber : kCleanedSignals)
            if (std::signal(signalNumber, RemoveTemporariesAndDie) == SIG_IGN)
                (void)std::signal(signalNumber, SIG_IGN);
        return true;
    }();
#else
    static const bool caught = []
    {
        for (int signalNumber : kCleanedSignals)
        {
            struct sigaction action
            {
            };
            // A signal ignored by whoever started us stays ignored, and one with a handler
            // of its own keeps it.
            if (sigaction(signalNumber, nullptr, &action) != 0 || action.sa_handler != SIG_DFL)
                continue;
            action.sa_handler = RemoveTemporariesAndDie;
            sigemptyset(&action.sa_mask);
            for (int blocked : kCleanedSignals)
                sigaddset(&action.sa_mask, blocked);
            action.sa_flags = 0;
            (void)sigaction(signalNumber, &action, nullptr);
        }
        return true;
    }();
#endif
    (void)caught;
}

// A slot holding `name` (or, where fd >= 0, a file written in place) for the signal handler,
// or -1 when the name or the table is too small: the file is then only seen to on the usual
// ways out.
int ArmSlot(const std::string& name, int fd = -1)
{
    if (name.size() >= g_slotName[0].size())
        return -1;
    for (int n = 0; n < kSlots; n++)
    {
        const auto slot = static_cast<std::size_t>(n);
        int expected = kFree;
        if (g_slotState[slot].compare_exchange_strong(expected, kTaken))
        {
            std::memcpy(g_slotName[slot].data(), name.c_str(), name.size() + 1);
            g_slotFd[slot].store(fd);
            g_slotState[slot].store(kArmed);
            return n;
        }
    }
    return -1;
}

void FreeSlot(int& slot)
{
    if (slot >= 0)
        g_slotState[static_cast<std::size_t>(slot)].store(kFree);
    slot = -1;
}

#if !defined(_WIN32)
// Whether the kernel refuses to follow links planted in shared folders (fs.protected_symlinks);
// where that cannot be read it is taken to.
bool LinksAreProtected()
{
    std::FILE* setting = std::fopen("/proc/sys/fs/protected_symlinks", "re");
    if (setting == nullptr)
        return true;
    const int value = std::fgetc(setting);
    (void)std::fclose(setting);
    return value != '0';
}

// The kernel's rule for following a link, which following it here would bypass: a link in a
// sticky, world-writable folder is followed only for its owner or the folder's. Throws
// ImageError where it may not be followed.
void CheckLinkMayBeFollowed(const std::string& link)
{
    struct stat linkStatus
    {
    };
    struct stat folderStatus
    {
    };
    std::string folder = fs::path(link).parent_path().string();
    if (folder.empty())
        folder = ".";
    if (lstat(link.c_str(), &linkStatus) != 0 || stat(folder.c_str(), &folderStatus) != 0)
        return; // gone in between: the next look finds what is there
    const bool shared =
        (folderStatus.st_mode & S_ISVTX) != 0 && (folderStatus.st_mode & S_IWOTH) != 0;
    if (!shared || linkStatus.st_uid == geteuid() || linkStatus.st_uid == folderStatus.st_uid)
        return;
    if (LinksAreProtected())
        throw ImageError("cannot write: " + Reason(EACCES) +
                         " (a link in a shared folder that another user owns)");
}
#endif

// The file the path finally names, following symbolic links as open() would, so that a link
// keeps pointing where it did and its target gets the image; and refusing, as open() would,
// a link that someone else planted in a shared folder.
std::string FollowLinks(std::string path)
{
    for (int links = 0;; links++)
    {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(PathOf(path), error)))
            return path;
#if !defined(_WIN32)
        CheckLinkMayBeFollowed(path);
#endif
        const fs::path target = fs::read_symlink(PathOf(path), error);
        if (error)
            throw ImageError("cannot read the link: " + error.message());
        if (links == 40)
            throw ImageError("cannot write: " + Reason(ELOOP));
        path = target.is_absolute() ? target.u8string()
                                    : (PathOf(path).parent_path() / target).u8string();
    }
}

#if !defined(_WIN32)
// The descriptor moved above standard error where it can be. Where one of the standard three
// was left closed by whoever started us, open() hands it out, and a message to standard error
// would land in the image.
int AboveStandardDescriptors(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0)
        return fd; // no descriptor to spare: kept where it is rather than lost
    (void)close(fd);
    return moved;
}
#endif

// The start of the name, at most `bytes` long and not cut inside a UTF-8 character.
std::string Shortened(const std::string& name, std::size_t bytes)
{
    if (name.size() <= bytes)
        return name;
    while (bytes > 0 && (static_cast<unsigned char>(name[bytes]) & 0xC0) == 0x80)
        bytes--;
    return name.substr(0, bytes);
}

// Why no temporary file could be made beside the output. Beside a file that is there
// (`existing`), only the temporary file can have failed.
ImageError TemporaryFailed(int error, bool existing = false)
{
    if (error == EEXIST)
        return ImageError("cannot create a temporary file beside it");
    return ImageError(
        (existing ? "cannot create a temporary file beside it: " : "cannot create: ") +
        Reason(error));
}

#if defined(_WIN32)
// Whether Windows takes the name for a device rather than a file: a reserved name, alone or
// with any extension, in any case, in whatever folder.
bool IsDeviceName(const std::string& path)
{
    std::string name = PathOf(path).filename().u8string();
    name.resize(std::min(name.find('.'), name.size()));
    // "nul .pgm" is the device too.
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (std::any_of(std::begin(devices), std::end(devices),
                    [&](const char* device) { return name == device; }))
        return true;
    const std::string family = name.substr(0, 3);
    if (family != "COM" && family != "LPT")
        return false;
    const std::string number = name.substr(3);
    // COM1..COM9, and COM¹, COM², COM³ (so too LPT).
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}
#else
// The descriptor of this process that the path names, or -1: /dev/stdout, /dev/stderr,
// /dev/stdin, /dev/fd/N and /proc/self/fd/N, or a link to one of them. Opening such a name
// would reach the file behind the descriptor, not the descriptor: its offset and appending
// would be lost, and a file replaced by rename would leave the descriptor on the old one.
int DescriptorNamed(const std::string& path)
{
    const std::string own = "/proc/" + std::to_string(getpid());
    const auto isDigits = [](const std::string& text)
    {
        return !text.empty() && text.size() < 10 &&
               std::all_of(text.begin(), text.end(),
                           [](unsigned char ch) { return std::isdigit(ch) != 0; });
    };
    // The folder of a process's descriptors: its own, one of its threads', or a BSD's /dev/fd.
    const auto isDescriptorFolder = [&](const std::string& folder)
    {
        if (folder == own + "/fd" || folder == "/dev/fd")
            return true;
        const std::string task = own + "/task/";
        return folder.size() > task.size() + 3 && folder.compare(0, task.size(), task) == 0 &&
               folder.compare(folder.size() - 3, 3, "/fd") == 0 &&
               isDigits(folder.substr(task.size(), folder.size() - task.size() - 3));
    };
    fs::path name = path;
    for (int links = 0; links < 40; links++)
    {
        std::error_code error;
        const fs::path folder =
            fs::canonical(name.parent_path().empty() ? fs::path(".") : name.parent_path(), error);
        const std::string leaf = name.filename().string();
        if (!error && isDigits(leaf) && isDescriptorFolder(folder.string()))
            return std::stoi(leaf);
        if (!fs::is_symlink(fs::symlink_status(name, error)))
            return -1;
        const fs::path target = fs::read_symlink(name, error);
        if (error)
            return -1;
        name = target.is_absolute() ? target : name.parent_path() / target;
    }
    return -1;
}

#if defined(__linux__)
// An extended attribute's value, or its list of names; throws ImageError.
template <typename Get> std::vector<char> Attribute(const Get& get, const std::string& what)
{
    for (;;)
    {
        const ssize_t size = get(nullptr, 0);
        std::vector<char> bytes(static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
        const ssize_t got = size < 0 ? size : get(bytes.data(), bytes.size());
        if (got >= 0)
        {
            bytes.resize(static_cast<std::size_t>(got));
            return bytes;
        }
        if (errno != ERANGE) // ERANGE: it grew in between
            throw ImageError("cannot read " + what + ": " + Reason());
    }
}
#endif

// Gives the file `to` the extended attributes of `from`, its ACLs among them
// (system.posix_acl_access). Throws ImageError naming one it cannot keep.
void CopyAttributes([[maybe_unused]] int from, [[maybe_unused]] int to)
{
#if defined(__linux__)
    std::vector<char> names;
    try
    {
        names =
            Attribute([&](char* list, std::size_t size) { return flistxattr(from, list, size); },
                      "its extended attributes");
    }
    catch (const ImageError&)
    {
        if (errno == ENOTSUP)
            return; // a file system without them
        throw;
    }
    for (std::size_t start = 0; start < names.size();)
    {
        const std::string name = names.data() + start;
        start += name.size() + 1;
        // Writing a file takes its capabilities away; a new image would not get them either.
        if (name == "security.capability")
            continue;
        const std::vector<char> value =
            Attribute([&](char* bytes, std::size_t size)
                      { return fgetxattr(from, name.c_str(), bytes, size); },
                      "its extended attribute " + name);
        if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0)
            throw ImageError("cannot keep its extended attribute " + name + ": " + Reason());
    }
#endif
}

// The permissions a file keeps once written, as the kernel leaves them after a write by a
// process that is not root: set-user-ID goes, and set-group-ID where the group may execute
// (without that it marks locking, not a program). Root keeps both.
mode_t ModeAfterWriting(mode_t mode)
{
    mode &= 07777;
    if (geteuid() == 0)
        return mode;
    mode &= static_cast<mode_t>(~S_ISUID);
    if ((mode & S_IXGRP) != 0)
        mode &= static_cast<mode_t>(~S_ISGID);
    return mode;
}

// The permissions a newly created file gets here.
mode_t NewFileMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}
#endif

// Creates the file, failing with EEXIST where it is there already; private until Commit,
// whatever the output's mode will be.
std::FILE* CreateNewFile(const std::string& path)
{
#if defined(_WIN32)
    return OpenFile(path, "wbx");
#else
    // Private until Commit, whatever the output's mode will be.
    const int fd =
        AboveStandardDescriptors(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd < 0)
        return nullptr;
    std::FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr)
    {
        const int error = errno;
        (void)close(fd);
        (void)unlink(path.c_str());
        errno = error;
    }
    return stream;
#endif
}

} // namespace

void CatchEndingSignals()
{
    CatchSignalsOnce();
}

OutputFile::OutputFile(const std::string& path)
{
    if (path == "-")
    {
        if (IsTerminal(stdout))
            throw ImageError("will not write an image to a terminal (redirect it, or name a file)");
        m_standardOutput = true;
        UseBinaryMode(stdout);
        m_stream.reset(stdout);
        return;
    }
#if defined(_WIN32)
    // A device is a device whatever folder it seems to be in; a temporary name beside it would
    // be the device again.
    if (IsDeviceName(path))
    {
        OpenDevice(path);
        return;
    }
    m_target = FollowLinks(path);
    // No mode or owner to keep here.
    std::error_code error;
    const fs::file_type type = fs::status(PathOf(m_target), error).type();
    if (type == fs::file_type::directory)
        throw ImageError("cannot write: " + Reason(EISDIR));
    if (type != fs::file_type::not_found && type != fs::file_type::regular)
    {
        OpenDevice(m_target);
        return;
    }
    if (const int failed = OpenTemporary(); failed != 0)
        throw TemporaryFailed(failed);
#else
    if (const int fd = DescriptorNamed(path); fd >= 0)
    {
        OpenDescriptor(fd);
        return;
    }
    struct stat existing
    {
    };
    // A FIFO or a device takes the bytes as they come; there is nothing to rename. It is opened
    // by the name given.
    if (stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
        !S_ISDIR(existing.st_mode))
    {
        OpenDevice(path);
        return;
    }
    m_target = FollowLinks(path);
    if (stat(m_target.c_str(), &existing) != 0)
    {
        m_mode = NewFileMode();
        if (const int failed = OpenTemporary(); failed != 0)
            throw TemporaryFailed(failed);
        return;
    }
    if (S_ISDIR(existing.st_mode))
        throw ImageError("cannot write: " + Reason(EISDIR));
    OpenReplacing(existing);
#endif
}

void OutputFile::OpenDevice(const std::string& path)
{
#if defined(_WIN32)
    m_stream.reset(OpenFile(path, "wb"));
    if (m_stream == nullptr)
        throw ImageError("cannot open: " + Reason());
    if (IsTerminal(m_stream.get()))
    {
        m_stream.reset();
        throw ImageError("will not write an image to a terminal (redirect it, or name a file)");
    }
#else
    const int fd = AboveStandardDescriptors(open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (fd < 0)
        throw ImageError("cannot open: " + Reason());
    if (isatty(fd) != 0)
    {
        (void)close(fd);
        throw ImageError("will not write an image to a terminal (redirect it, or name a file)");
    }
    m_stream.reset(fdopen(fd, "wb"));
    if (m_stream == nullptr)
    {
        const int error = errno;
        (void)close(fd);
        throw ImageError("cannot open: " + Reason(error));
    }
#endif
}

#if !defined(_WIN32)
void OutputFile::OpenReplacing(const struct stat& existing)
{
    m_mode = ModeAfterWriting(existing.st_mode);
    // As cp does, a file the user may not write is not replaced (root may write any). Opened
    // without truncating: nothing changes until the image is there.
    const int writable = AboveStandardDescriptors(
        open(m_target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (writable < 0)
        throw ImageError("cannot open it for writing: " + Reason());
    if (const int failed = OpenTemporary(); failed != 0)
    {
        // A folder the user may not write, holding a file the user may: written in place.
        if (failed != EACCES && failed != EPERM)
        {
            (void)close(writable);
            throw TemporaryFailed(failed, true);
        }
        OpenInPlace(writable);
        return;
    }
    const int fd = fileno(m_stream.get());
    try
    {
        // The replacement belongs to whoever owned the file; told now rather than after the
        // work. The owner first: a change of owner would take some attributes away.
        struct stat created
        {
        };
        if (fstat(fd, &created) != 0 ||
            ((created.st_uid != existing.st_uid || created.st_gid != existing.st_gid) &&
             fchown(fd, existing.st_uid, existing.st_gid) != 0))
            throw ImageError("cannot keep its owner (" + std::to_string(existing.st_uid) + ":" +
                             std::to_string(existing.st_gid) + "): " + Reason());
        CopyAttributes(writable, fd);
    }
    catch (const ImageError&)
    {
        (void)close(writable);
        Discard();
        throw;
    }
    (void)close(writable);
}

void OutputFile::OpenDescriptor(int fd)
{
    if (fd == STDIN_FILENO)
        throw ImageError("will not write an image to standard input");
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        throw ImageError("cannot write: descriptor " + std::to_string(fd) + ": " + Reason());
    if ((flags & O_ACCMODE) == O_RDONLY)
        throw ImageError("cannot write: descriptor " + std::to_string(fd) + " is open for reading");
    if (isatty(fd) != 0)
        throw ImageError("will not write an image to a terminal (redirect it, or name a file)");
    if (fd == STDOUT_FILENO)
    {
        m_standardOutput = true;
        m_stream.reset(stdout);
        return;
    }
    // A copy shares the descriptor's offset and its appending; the descriptor itself stays
    // open for whoever gave it.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (copy < 0)
        throw ImageError("cannot write: descriptor " + std::to_string(fd) + ": " + Reason());
    m_stream.reset(fdopen(copy, "wb"));
    if (m_stream == nullptr)
    {
        const int error = errno;
        (void)close(copy);
        throw ImageError("cannot write: descriptor " + std::to_string(fd) + ": " + Reason(error));
    }
}

void OutputFile::OpenInPlace(int fd)
{
    m_stream.reset(fdopen(fd, "wb"));
    if (m_stream == nullptr)
    {
        const int error = errno;
        (void)close(fd);
        throw ImageError("cannot open it for writing: " + Reason(error));
    }
    m_inPlace = true;
    CatchSignalsOnce();
    m_slot = ArmSlot(std::string(), fd); // the descriptor is all the handler needs
}

void OutputFile::EmptyInPlace()
{
    std::FILE* stream = m_stream.get();
    if (!m_inPlace || stream == nullptr)
        return;
    // What the disk got, not what the stream holds: a header still in the buffer has not
    // touched the file.
    const int fd = fileno(stream);
    const off_t written = lseek(fd, 0, SEEK_CUR);
    bool reached = written != 0;
#if BILINEAR_HAS_FPURGE
    if (!reached)
        __fpurge(stream); // dropped unwritten, so that closing the stream adds nothing
#else
    // No way to drop the buffer: closing would write it, so it is written and cut off.
    reached = reached || ftello(stream) != 0;
#endif
    bool emptied = true;
    if (reached)
    {
        // What the stream holds goes out first, so that closing it adds nothing after the cut.
        (void)std::fflush(stream);
        emptied = ftruncate(fd, 0) == 0;
    }
    const std::string reason = Reason();
    FreeSlot(m_slot);
    m_stream.reset();
    m_inPlace = false;
    if (!emptied)
        throw ImageError("written in place, and cannot be emptied: " + reason);
    if (reached)
        throw ImageError("written in place, and left empty: its old contents are gone");
}
void OutputFile::CommitInPlace()
{
    // The old file may be longer than the image. On failure the stream stays, for Discard to
    // empty the file.
    std::FILE* stream = m_stream.get();
    const int fd = fileno(stream);
    bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    const off_t length = ftello(stream);
    written = written && length >= 0 && ftruncate(fd, length) == 0 && fsync(fd) == 0;
    if (!written)
        throw ImageError("cannot write: " + Reason(errno != 0 ? errno : EIO));
    FreeSlot(m_slot);
    (void)m_stream.release();
    m_inPlace = false;
    // Everything is on the disk already.
    (void)std::fclose(stream);
}
#else
void OutputFile::EmptyInPlace() {}
#endif

int OutputFile::OpenTemporary()
{
    const fs::path target = PathOf(m_target);
    // The output's name, cut short, so that the temporary name always fits where it does.
    const std::string stem = Shortened(target.filename().u8string(), 32) + ".tmp";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> letter(0, 35);
    for (int attempt = 0; attempt < 100 && m_stream == nullptr; attempt++)
    {
        std::string name = stem;
        for (int n = 0; n < 6; n++)
        {
            const int k = letter(random);
            name += static_cast<char>(k < 10 ? '0' + k : 'a' + k - 10);
        }
        m_temporary = (target.parent_path() / PathOf(name)).u8string();
        // Armed before it exists, so that no signal can come between.
        CatchSignalsOnce();
        m_slot = ArmSlot(m_temporary);
        m_stream.reset(CreateNewFile(m_temporary));
        if (m_stream == nullptr)
        {
            const int error = errno;
            FreeSlot(m_slot);
            m_temporary.clear();
            if (error != EEXIST)
                return error;
        }
    }
    return m_stream == nullptr ? EEXIST : 0;
}

OutputFile::~OutputFile()
{
    try
    {
        EmptyInPlace();
    }
    catch (const ImageError&)
    {
        // Nobody to tell here.
    }
    m_stream.reset();
    if (!m_temporary.empty())
        (void)RemoveFile(m_temporary);
    FreeSlot(m_slot);
}

void OutputFile::Discard()
{
    EmptyInPlace();
    if (m_temporary.empty())
        return;
    const bool removed = RemoveFile(m_temporary) || errno == ENOENT;
    const std::string reason = Reason();
    const std::string name = m_temporary;
    m_temporary.clear();
    FreeSlot(m_slot);
    if (!removed)
        throw ImageError("cannot remove its temporary file " + name + ": " + reason);
}

void OutputFile::StartWriting()
{
#if defined(__linux__)
    if ((m_temporary.empty() && !m_inPlace) || std::fflush(m_stream.get()) != 0)
        return;
    // The whole file: pages already on their way are left alone.
    (void)sync_file_range(fileno(m_stream.get()), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void OutputFile::Commit()
{
    std::FILE* stream = m_stream.get();
    if (m_standardOutput)
    {
        if (std::fflush(stream) != 0 || std::ferror(stream) != 0)
            throw ImageError("cannot write: " + Reason());
        return;
    }
#if !defined(_WIN32)
    if (m_inPlace)
    {
        CommitInPlace();
        return;
    }
#endif
    (void)m_stream.release(); // closed below, where its error is seen
    const int fd = fileno(stream);
    // A file must reach the disk before it takes the output's name; a device or FIFO may have
    // nothing to sync.
#if defined(_WIN32)
    const bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0 &&
                         (m_temporary.empty() || _commit(fd) == 0);
#else
    const bool written =
        std::fflush(stream) == 0 && std::ferror(stream) == 0 &&
        (m_temporary.empty() || fchmod(fd, m_mode) == 0) &&
        (fsync(fd) == 0 || (m_temporary.empty() && (errno == EINVAL || errno == EROFS)));
#endif
    int error = 0;
    if (!written)
        error = errno != 0 ? errno : EIO;
    if (std::fclose(stream) != 0 && error == 0)
        error = errno;
    if (error != 0)
        throw ImageError("cannot write: " + Reason(error));
    if (m_temporary.empty())
        return;

    std::string failure;
    if (!RenameReplacing(m_temporary, m_target, failure))
    {
        try
        {
            Discard();
        }
        catch (const ImageError& leftOver)
        {
            throw ImageError("cannot replace it: " + failure + "; " + leftOver.what());
        }
        throw ImageError("cannot replace it: " + failure);
    }
    m_temporary.clear();
    FreeSlot(m_slot);

#if !defined(_WIN32)
    // The new name lasts only once the folder holding it is on disk too (on Windows the rename
    // has written it through).
    std::string folder = fs::path(m_target).parent_path().string();
    if (folder.empty())
        folder = ".";
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0)
    {
        const bool synced = fsync(folderFd) == 0 || errno == EINVAL;
        const std::string reason = Reason();
        (void)close(folderFd);
        if (!synced)
            throw ImageError("cannot sync its folder: " + reason);
    }
#endif
}
