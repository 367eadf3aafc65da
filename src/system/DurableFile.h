// A file that only ever grows, one whole piece at a time, each piece on the disk before the
// append returns. Made for records that must survive a crash or a power cut: after a kill at
// any moment the file holds every piece whose append had returned, and of the piece in flight
// either all of it or none of it. (The run log takes the whole pieces without the data sync.)
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kx::system {

// DurableFile::Create's answer when the name exists already.
inline constexpr const char* kNameTaken = "a file of that name exists";

class DurableFile {
  public:
    DurableFile() = default;
    ~DurableFile();
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;

    // When a newly created file's directory entry goes to the disk: at once, or with the
    // next SyncData (which then runs off the caller's way).
    enum class EntryFlush : std::uint8_t { Now, WithNextSync };

    // Opens path for appending, creating it (empty) when it does not exist. A newly created
    // file's directory entry is flushed as well, so the file itself survives a power cut.
    // Returns an empty text on success, else why it failed (the file stays closed).
    std::string Open(const std::filesystem::path& path, EntryFlush entry = EntryFlush::Now);
    // Creates path as a new, empty file and opens it for appending. A name that exists
    // already is left alone: the result is kNameTaken. Else as Open.
    std::string Create(const std::filesystem::path& path);
    void Close();
    bool IsOpen() const;

    // The file's size in bytes at the time of the call; -1 when closed or unknown.
    std::int64_t Size() const;

    // Whether path still names the open file: false once the file was deleted, or renamed
    // away and another put in its place (compared by device and inode; on Windows by volume
    // serial number and file index). False when closed or when path cannot be looked at.
    bool IsFileAt(const std::filesystem::path& path) const;

    enum class Sync : std::uint8_t { None, Data };

    // Writes bytes at the end of the file with one write call and flushes the data to the disk
    // (fdatasync; FlushFileBuffers on Windows) before returning; Sync::None leaves the data
    // with the operating system. A write that stops short (disk full) is cut back off, so no
    // part of it stays. Returns an empty text on success, else why it failed.
    std::string Append(std::string_view bytes, Sync sync = Sync::Data);
    // Flushes what earlier appends left with the operating system to the disk, as
    // Sync::Data does. May run on another thread while appends go on, never beside Open,
    // Create or Close. Returns an empty text on success, else why it failed.
    std::string SyncData();

  private:
#ifdef _WIN32
    void* handle_ = nullptr;  // HANDLE; INVALID_HANDLE_VALUE is kept as nullptr
#else
    std::string Adopt(int fd);
    int fd_ = -1;
    std::filesystem::path entryToFlush_;  // a new file's, for the next SyncData
    std::uint64_t device_ = 0;            // of the open file, for IsFileAt
    std::uint64_t inode_ = 0;
#endif
};

}  // namespace kx::system
