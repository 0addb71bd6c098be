#include "system/output_file.h"

#include "system/platform.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace
{

namespace fs = std::filesystem;

std::string Reason(int error = errno)
{
    return std::strerror(error);
}

// Temporary files that the signal handler removes: a fixed table, since the handler may
// neither allocate nor lock. A slot's state goes free -> taken -> armed -> free.
enum SlotState
{
    kFree,
    kTaken,
    kArmed,
};
constexpr int kSlots = 8;
std::array<std::atomic<int>, kSlots> g_slotState{};
std::array<std::array<char, 4096>, kSlots> g_slotName{};

#if defined(_WIN32)
const int kCleanedSignals[] = {SIGINT, SIGTERM, SIGBREAK};
#else
const int kCleanedSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXFSZ};
#endif

extern "C" void RemoveTemporariesAndDie(int signalNumber)
{
    for (int n = 0; n < kSlots; n++)
        if (g_slotState[static_cast<std::size_t>(n)].load() == kArmed)
#if defined(_WIN32)
            // Windows runs the handler on a thread of its own, where a wide name may be made.
            (void)RemoveFile(g_slotName[static_cast<std::size_t>(n)].data());
#else
            (void)unlink(g_slotName[static_cast<std::size_t>(n)].data());
#endif
    // The default action is back (SA_RESETHAND, or Windows' own rule): end as the signal would.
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
            // A signal ignored by whoever started us stays ignored.
            if (sigaction(signalNumber, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
                continue;
            action.sa_handler = RemoveTemporariesAndDie;
            sigemptyset(&action.sa_mask);
            action.sa_flags = static_cast<int>(SA_RESETHAND);
            (void)sigaction(signalNumber, &action, nullptr);
        }
        return true;
    }();
#endif
    (void)caught;
}

// A slot holding `name` for the signal handler, or -1 when the name or the table is too small:
// the file is then only removed on the usual ways out.
int ArmSlot(const std::string& name)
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

// The file the path finally names, following symbolic links as open() would, so that a link
// keeps pointing where it did and its target gets the image.
std::string FollowLinks(std::string path)
{
    for (int links = 0;; links++)
    {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(PathOf(path), error)))
            return path;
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

#if !defined(_WIN32)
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
    m_target = FollowLinks(path);
    // No mode or owner to keep here; a device (NUL) is written directly.
    std::error_code error;
    const fs::file_type type = fs::status(PathOf(m_target), error).type();
    if (type == fs::file_type::directory)
        throw ImageError("cannot write: " + Reason(EISDIR));
    if (type == fs::file_type::not_found || type == fs::file_type::regular)
    {
        OpenTemporary();
        return;
    }
    m_stream.reset(OpenFile(m_target, "wb"));
    if (m_stream == nullptr)
        throw ImageError("cannot open: " + Reason());
#else
    struct stat existing
    {
    };
    // A FIFO or a device takes the bytes as they come; there is nothing to rename. It is opened
    // by the name given, which the system follows where a link's text leads nowhere, as
    // /dev/stdout's does to a pipe.
    if (stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
        !S_ISDIR(existing.st_mode))
    {
        const int fd =
            AboveStandardDescriptors(open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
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
        return;
    }
    m_target = FollowLinks(path);
    if (stat(m_target.c_str(), &existing) != 0)
    {
        m_mode = NewFileMode();
        OpenTemporary();
        return;
    }
    if (S_ISDIR(existing.st_mode))
        throw ImageError("cannot write: " + Reason(EISDIR));
    m_mode = existing.st_mode & 07777;
    OpenTemporary();
    // The replacement belongs to whoever owned the file; told now rather than after the work.
    const int fd = fileno(m_stream.get());
    struct stat created
    {
    };
    if (fstat(fd, &created) != 0 ||
        ((created.st_uid != existing.st_uid || created.st_gid != existing.st_gid) &&
         fchown(fd, existing.st_uid, existing.st_gid) != 0))
    {
        const std::string reason = Reason();
        Discard();
        throw ImageError("cannot keep its owner (" + std::to_string(existing.st_uid) + ":" +
                         std::to_string(existing.st_gid) + "): " + reason);
    }
#endif
}

void OutputFile::OpenTemporary()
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
            // Beside a file that is there, only the temporary file can have failed.
            std::error_code there;
            if (error != EEXIST)
                throw ImageError((fs::exists(target, there) ? "cannot create a temporary file "
                                                              "beside it: "
                                                            : "cannot create: ") +
                                 Reason(error));
        }
    }
    if (m_stream == nullptr)
        throw ImageError("cannot create a temporary file beside it");
}

OutputFile::~OutputFile()
{
    m_stream.reset();
    if (!m_temporary.empty())
        (void)RemoveFile(m_temporary);
    FreeSlot(m_slot);
}

void OutputFile::Discard()
{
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
    if (m_temporary.empty() || std::fflush(m_stream.get()) != 0)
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
