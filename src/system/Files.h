// Files by UTF-8 names, replaced whole, and private scratch folders.
//
// The program keeps every path as UTF-8 text. POSIX systems take those bytes as they are;
// Windows takes file names in UTF-16, so the narrow C library calls there (fopen, rename)
// would read the bytes in the ANSI code page and mangle any name outside it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kx::sys {

// The path named by UTF-8 text, and back.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

// std::fopen for a UTF-8 name (mode as for std::fopen: "rb", "wb" ...). Null on failure,
// with errno set.
std::FILE* OpenFile(const std::string& utf8Path, const char* mode);

// Moves the file from over to, replacing a file already there in one step: a reader of to
// sees either the old file or the new one, never a mixture or nothing. Both names lie in
// the same folder. Fails (and leaves both alone) when to is a folder.
std::error_code MoveFileReplacing(const std::string& fromUtf8, const std::string& toUtf8);

// Moves the file from over to unless a file named to exists already: then it fails with
// std::errc::file_exists and leaves both alone, even when another program takes the name at
// the same moment. Both names lie in the same folder. (POSIX: a hard link made and the old
// name removed; on a file system without hard links, such as FAT, the name is looked at
// first and then renamed, where two programs of the same moment may still meet. Windows:
// MoveFileExW without replacing.)
std::error_code MoveFileNoReplace(const std::string& fromUtf8, const std::string& toUtf8);

// Writes content as the whole of the file at path without harming any other file:
// - a regular file, or a name not taken yet: a temporary file written in the same folder is
//   renamed over it, so a reader sees the old content or the new one, never a part of it;
// - a symbolic link: the file it leads to is replaced that way in that file's own folder
//   (a link that leads to no file yet: the file is made where it leads); the link stays;
// - an existing file that is not a regular file (a terminal, a FIFO, a device): written
//   directly, never replaced; a FIFO that nobody reads fails at once instead of waiting;
// - a folder: refused.
// Returns an empty error code on success.
std::error_code WriteWholeFile(const std::string& utf8Path, std::string_view content);

// True when both names lead to the same existing file (compared by device and inode, or the
// system's file id), whatever links or spellings lead there; false when either is missing.
bool SameFile(const std::string& utf8A, const std::string& utf8B);

// A new, empty folder under the system's temporary folder, readable by this user only,
// named prefix followed by a unique suffix. Empty (with ec set) on failure.
std::string MakeTemporaryDirectory(const std::string& prefix, std::error_code& ec);

// The id of this process, for names that must not clash with another running copy.
unsigned long ProcessId();

}  // namespace kx::sys
