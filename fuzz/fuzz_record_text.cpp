// The Intel HEX and S-record parsers on arbitrary text, in memory: every accepted file's
// data lies inside the window it was read for and commits cleanly.
#include "FuzzCheck.h"
#include "image/ObjectFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const kx::obj::Window window{static_cast<std::uint32_t>(data[0] & 0x0F) << 12, 0x10000};
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    static std::vector<std::uint8_t> destination(0x10000);
    for (const bool intel : {true, false}) {
        const kx::obj::LoadResult r = intel ? kx::obj::ParseIntelHex(text, "fuzz.hex", window)
                                            : kx::obj::ParseSRecord(text, "fuzz.s19", window);
        if (!r.ok()) {
            KX_FUZZ_CHECK(!r.Message().empty());
            continue;
        }
        KX_FUZZ_CHECK(!r.data.empty());
        KX_FUZZ_CHECK(r.data.first <= r.data.last);
        KX_FUZZ_CHECK(r.data.first >= window.base && r.data.last < window.base + window.size);
        for (const auto& s : r.data.segments)
            KX_FUZZ_CHECK(std::size_t{s.offset} + s.length <= r.data.bytes.size());
        KX_FUZZ_CHECK(kx::obj::Commit(r.data, window.base, destination));
    }
    return 0;
}
