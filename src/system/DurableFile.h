// A file that only ever grows, one whole piece at a time, each piece on the disk before the
// append returns. Made for records that must survive a crash or a power cut: after a kill at
// any moment the file holds every piece whose append had returned, and of the piece in flight
// either all of it or none of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kx::system {

class DurableFile {
  public:
    DurableFile() = default;
    ~DurableFile();
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;

    // Opens path for appending, creating it (empty) when it does not exist. A newly created
    // file's directory entry is flushed as well, so the file itself survives a power cut.
    // Returns an empty text on success, else why it failed (the file stays closed).
    std::string Open(const std::filesystem::path& path);
    void Close();
    bool IsOpen() const;

    // The file's size in bytes at the time of the call; -1 when closed or unknown.
    std::int64_t Size() const;

    // Writes bytes at the end of the file with one write call and flushes the data to the disk
    // (fdatasync; FlushFileBuffers on Windows) before returning. A write that stops short
    // (disk full) is cut back off, so no part of it stays. Returns an empty text on success,
    // else why it failed.
    std::string Append(std::string_view bytes);

  private:
#ifdef _WIN32
    void* handle_ = nullptr;  // HANDLE; INVALID_HANDLE_VALUE is kept as nullptr
#else
    int fd_ = -1;
#endif
};

}  // namespace kx::system
