// Reading a project file costs memory in proportion to the file, not to what its header
// claims: a short file whose flash section claims 4 MiB is refused before the section's
// buffer is taken. The test watches the largest single allocation through a replaced global
// operator new (plain malloc underneath); under AddressSanitizer the replacement is left out,
// so that the sanitizer keeps its own allocator checks, and the test is skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "job/JobSettings.h"
#include "project/ProjectFile.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KX_TEST_ASAN 1
#endif

namespace {

std::atomic<bool> gWatching{false};
std::atomic<std::size_t> gLargest{0};

// The largest single allocation made while it lives.
class LargestAllocation {
  public:
    LargestAllocation() {
        gLargest = 0;
        gWatching = true;
    }
    ~LargestAllocation() { gWatching = false; }
    std::size_t Bytes() const { return gLargest; }
};

}  // namespace

#ifndef KX_TEST_ASAN
// GCC takes the free below for one of memory from new; here both are malloc's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t n) {
    if (gWatching) {
        std::size_t seen = gLargest.load();
        while (n > seen && !gLargest.compare_exchange_weak(seen, n)) {
        }
    }
    if (void* p = std::malloc(n != 0 ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes after the flash section: the EEP tag, its length, the sum and the trailer.
constexpr std::size_t kAfterFlash = 3 + 2 + 4 + kx::prj::kTrailerSize;
// Bytes after the EEP section.
constexpr std::size_t kAfterEep = 4 + kx::prj::kTrailerSize;
// Where the flash section's first byte sits.
constexpr std::size_t kFlashSectionAt = kx::prj::kHeaderSize + 3 + 1 + kx::prj::kCfgSize + 3;

}  // namespace

TEST(ProjectFile, ShortFileIsRefusedWithoutTakingTheClaimedSection) {
#ifdef KX_TEST_ASAN
    GTEST_SKIP() << "allocations are the sanitizer's to watch in this build";
#endif
    struct Case {
        const char* what;
        std::size_t flash, eep;
        std::size_t (*cut)(std::size_t fileSize);  // the length the file is cut to
    };
    const Case cases[] = {
        {"4 MiB flash section, the file ends 100 bytes into it", 4u << 20, 0,
         [](std::size_t) { return kFlashSectionAt + 100; }},
        {"4 MiB flash section, one byte short", 4u << 20, 0,
         [](std::size_t size) { return size - kAfterFlash - 1; }},
        {"32 KiB EEP section, one byte short", 1024, 32768,
         [](std::size_t size) { return size - kAfterEep - 1; }},
    };
    kx::Filler filler(7);
    for (const Case& c : cases) {
        kx::ProjectContents contents;
        contents.chipName = "FU6812L";
        contents.flash.assign(c.flash, 0x5A);
        contents.eep.assign(c.eep, 0xA5);
        Bytes file = kx::EncodeProject(contents, filler);
        ASSERT_TRUE(kx::DecodeProject(file).contents) << c.what;
        file.resize(c.cut(file.size()));

        kx::DecodedProject decoded;
        std::size_t largest = 0;
        {
            const LargestAllocation watch;
            decoded = kx::DecodeProject(file);
            largest = watch.Bytes();
        }
        EXPECT_FALSE(decoded.contents) << c.what;
        EXPECT_EQ(decoded.message, kx::kProjectCorrupted) << c.what;
        EXPECT_LT(largest, 16u * 1024) << c.what;
    }
}
