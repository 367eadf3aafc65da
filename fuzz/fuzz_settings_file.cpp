// The settings file ConfigKxg.ini: whatever it holds, start-up ends with a channel count the
// window can lay out and port names bound only to channels 1 … 8.
#include "FuzzHost.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kxfuzz::ScratchFile ini("ConfigKxg.ini");
    static kxfuzz::Rig rig;
    ini.Write(data, size);
    kx::Core& core = *rig.core;
    core.Channels().Count() = 8;
    for (int c = 1; c <= kx::kChannels; ++c) core.Channel(c).PortName.clear();
    const bool read = core.Search().ReadSettingsFile(ini.path());
    KX_FUZZ_CHECK(read);
    KX_FUZZ_CHECK(core.Channels().Count() <= kx::kChannels);
    KX_FUZZ_CHECK(core.Search().PortsConfigured() == !core.Search().Ports().items.empty());
    core.BitBtnFindDevClick();
    KX_FUZZ_CHECK(core.Channels().Count() >= 1);
    core.ClearInformation1Click();
    return 0;
}
