// Object files through the program's own load path: the first byte picks the format and
// whether the file is opened or loaded on top. A rejected file must leave the image exactly
// as it was (load more) or empty and not loaded (open).
#include <cstring>

#include "FuzzHost.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kxfuzz::Rig* rig = [] {
        auto* r = new kxfuzz::Rig;
        r->core->Job().SelectChipByName("FU6813L");
        return r;
    }();
    static kxfuzz::ScratchFile hex("f.hex"), srec("f.s19"), bin("f.bin");
    static std::vector<std::uint8_t> before;
    if (size < 1) return 0;
    kx::Core& core = *rig->core;
    const int format = data[0] % 3;
    const bool more = (data[0] & 0x80) != 0;
    kxfuzz::ScratchFile& file = format == 0 ? hex : format == 1 ? srec : bin;
    const std::string& path = file.Write(data + 1, size - 1);

    before.assign(core.Image().Target().begin(), core.Image().Target().end());
    const bool loadedBefore = core.Image().Loaded();
    const bool ok = more ? core.Image().LoadMoreData(path) : core.Image().OpenObjectFile(path);
    if (ok) {
        KX_FUZZ_CHECK(core.Image().Loaded());
        KX_FUZZ_CHECK(core.Image().FileFirst() <= core.Image().FileLast());
    } else if (more) {
        KX_FUZZ_CHECK(core.Image().Loaded() == loadedBefore);
        KX_FUZZ_CHECK(std::memcmp(before.data(), core.Image().Target().data(), before.size()) == 0);
    } else {
        KX_FUZZ_CHECK(!core.Image().Loaded());
    }
    KX_FUZZ_CHECK(core.Image().Target().size() == kx::kTargetImageSize);
    // Keep the log from growing over a long run.
    core.ClearInformation1Click();
    return 0;
}
