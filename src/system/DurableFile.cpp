#include "system/DurableFile.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kx::system {

#ifdef _WIN32

namespace {

std::string LastError() { return std::system_category().message(static_cast<int>(GetLastError())); }

HANDLE Handle(void* h) { return static_cast<HANDLE>(h); }

}  // namespace

DurableFile::~DurableFile() { Close(); }

bool DurableFile::IsOpen() const { return handle_ != nullptr; }

void DurableFile::Close() {
    if (handle_ != nullptr) CloseHandle(Handle(handle_));
    handle_ = nullptr;
}

std::string DurableFile::Open(const std::filesystem::path& path, EntryFlush) {
    Close();
    // GENERIC_WRITE rather than FILE_APPEND_DATA alone: cutting back a short write needs
    // SetEndOfFile. This process is the file's only writer, so each append moves to the end
    // itself.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    handle_ = h;
    return {};
}

std::string DurableFile::Create(const std::filesystem::path& path) {
    Close();
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return kNameTaken;
        return std::system_category().message(static_cast<int>(error));
    }
    handle_ = h;
    return {};
}

// The file is opened without delete sharing, so while it is open Windows refuses to delete it
// or rename it away: the comparison below holds unless the volume itself changed.
bool DurableFile::IsFileAt(const std::filesystem::path& path) const {
    if (handle_ == nullptr) return false;
    BY_HANDLE_FILE_INFORMATION mine{};
    if (!GetFileInformationByHandle(Handle(handle_), &mine)) return false;
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION there{};
    const BOOL ok = GetFileInformationByHandle(h, &there);
    CloseHandle(h);
    return ok && mine.dwVolumeSerialNumber == there.dwVolumeSerialNumber &&
           mine.nFileIndexHigh == there.nFileIndexHigh && mine.nFileIndexLow == there.nFileIndexLow;
}

std::int64_t DurableFile::Size() const {
    LARGE_INTEGER size;
    if (handle_ == nullptr || !GetFileSizeEx(Handle(handle_), &size)) return -1;
    return size.QuadPart;
}

std::string DurableFile::Append(std::string_view bytes, Sync sync) {
    if (handle_ == nullptr) return "the file is not open";
    LARGE_INTEGER zero{};
    LARGE_INTEGER before{};
    if (!SetFilePointerEx(Handle(handle_), zero, &before, FILE_END)) return LastError();
    DWORD written = 0;
    const BOOL ok = WriteFile(Handle(handle_), bytes.data(), static_cast<DWORD>(bytes.size()),
                              &written, nullptr);
    if (!ok || written != bytes.size()) {
        const std::string why = ok ? std::string("the disk is full") : LastError();
        if (written > 0 && SetFilePointerEx(Handle(handle_), before, nullptr, FILE_BEGIN)) {
            SetEndOfFile(Handle(handle_));
        }
        return why;
    }
    return sync == Sync::Data ? SyncData() : std::string();
}

std::string DurableFile::SyncData() {
    if (handle_ == nullptr) return "the file is not open";
    if (!FlushFileBuffers(Handle(handle_))) return LastError();
    return {};
}

#else

namespace {

std::string ErrnoText(int error) { return std::generic_category().message(error); }

// A new file exists after a power cut only once its directory entry is on the disk too.
void FlushDirectoryOf(const std::filesystem::path& path) {
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

DurableFile::~DurableFile() { Close(); }

bool DurableFile::IsOpen() const { return fd_ >= 0; }

void DurableFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string DurableFile::Open(const std::filesystem::path& path, EntryFlush entry) {
    Close();
    entryToFlush_.clear();
    // O_NONBLOCK: a FIFO without a reader fails at once instead of hanging; it has no effect
    // on the regular file that is the only thing accepted.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_CREAT | O_EXCL,
                    0644);
        if (fd >= 0) {
            if (entry == EntryFlush::Now) {
                FlushDirectoryOf(path);
            } else {
                entryToFlush_ = path;
            }
        } else if (errno == EEXIST) {
            fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
        }
    }
    if (fd < 0) return ErrnoText(errno);
    return Adopt(fd);
}

std::string DurableFile::Create(const std::filesystem::path& path) {
    Close();
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return errno == EEXIST ? std::string(kNameTaken) : ErrnoText(errno);
    FlushDirectoryOf(path);
    return Adopt(fd);
}

std::string DurableFile::Adopt(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return ErrnoText(error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return "not a regular file";
    }
    fd_ = fd;
    device_ = static_cast<std::uint64_t>(st.st_dev);
    inode_ = static_cast<std::uint64_t>(st.st_ino);
    return {};
}

bool DurableFile::IsFileAt(const std::filesystem::path& path) const {
    struct stat st {};
    if (fd_ < 0 || ::stat(path.c_str(), &st) != 0) return false;
    return static_cast<std::uint64_t>(st.st_dev) == device_ &&
           static_cast<std::uint64_t>(st.st_ino) == inode_;
}

std::int64_t DurableFile::Size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

std::string DurableFile::Append(std::string_view bytes, Sync sync) {
    if (fd_ < 0) return "the file is not open";
    // One write and one data sync per piece, nothing else: at a chip every few milliseconds
    // on eight channels every further system call shows in the CPU time.
    ssize_t n;
    do {
        n = ::write(fd_, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return ErrnoText(errno);
    if (static_cast<std::size_t>(n) != bytes.size()) {
        // Only a full disk or a file size limit stops a write to a regular file early. The
        // part that did land is cut off again: a reader must never see half a piece. An
        // O_APPEND write leaves the offset just past the bytes it wrote, so the piece began n
        // bytes before it, wherever the end of the file was when it started.
        const off_t after = ::lseek(fd_, 0, SEEK_CUR);
        if (n > 0 && after >= n && ::ftruncate(fd_, after - static_cast<off_t>(n)) == 0)
            ::fdatasync(fd_);
        return "the disk is full (wrote " + std::to_string(n) + " of " +
               std::to_string(bytes.size()) + " bytes)";
    }
    return sync == Sync::Data ? SyncData() : std::string();
}

std::string DurableFile::SyncData() {
    if (fd_ < 0) return "the file is not open";
    if (::fdatasync(fd_) != 0) return ErrnoText(errno);
    if (!entryToFlush_.empty()) {
        FlushDirectoryOf(entryToFlush_);
        entryToFlush_.clear();
    }
    return {};
}

#endif

}  // namespace kx::system
