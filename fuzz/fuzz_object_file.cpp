// Object files through the program's own load path: the first byte picks the format and
// whether the file is opened or loaded on top. A rejected file must leave the image exactly
// as it was (load more) or empty and not loaded (open).
#include <cstring>

#include "FuzzHost.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kxfuzz::Rig* rig = [] {
        auto* r = new kxfuzz::Rig;
        r->core->SelectChipByName("FU6813L");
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

    before.assign(core.TargetImage.begin(), core.TargetImage.end());
    const bool loadedBefore = core.ImageLoaded;
    const bool ok = more ? core.LoadMoreData(path) : core.OpenObjectFile(path);
    if (ok) {
        KX_FUZZ_CHECK(core.ImageLoaded);
        KX_FUZZ_CHECK(core.FileFirst <= core.FileLast);
    } else if (more) {
        KX_FUZZ_CHECK(core.ImageLoaded == loadedBefore);
        KX_FUZZ_CHECK(std::memcmp(before.data(), core.TargetImage.data(), before.size()) == 0);
    } else {
        KX_FUZZ_CHECK(!core.ImageLoaded);
    }
    KX_FUZZ_CHECK(core.TargetImage.size() == kx::kTargetImageSize);
    // Keep the log from growing over a long run.
    core.ClearInformation1Click();
    return 0;
}
