// Serial numbers: the enabling rule, the decimal/hex display, the collect, and fixed data
// written into the target image.
#include <gtest/gtest.h>

#include "fakes.h"

namespace {

// The core is given pointers to the ports and the host, so it is declared after them: members are
// destroyed in reverse order, and the core goes first.
struct SnRig {
    kxtest::RecordingHost host;
    std::array<kxtest::FakePort, kx::kChannels> ports;
    std::unique_ptr<kx::Core> core;

    explicit SnRig(bool chipAndImage = true) {
        std::array<kx::SerialPort*, kx::kChannels> p{};
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = &ports[i];
        core = std::make_unique<kx::Core>(host, p);
        // One loaded byte is enough to count as an image. Tests of plain field handling pass false
        // and work without chip or data.
        if (chipAndImage) {
            EXPECT_TRUE(core->Job().SelectChipByName("FU6812L"));
            const std::uint8_t byte = 0;
            EXPECT_TRUE(core->Image().LoadBytes(0, {&byte, 1}));
        }
    }
};

// Widens the bytes to int, so they compare with the int lists in the cases and a failure prints
// numbers, not characters. It does not wrap: from + n must stay within the image.
std::vector<int> At(kx::Core& core, std::uint32_t from, std::size_t n) {
    return std::vector<int>(core.Image().Target().begin() + from,
                            core.Image().Target().begin() + from + n);
}

}  // namespace

TEST(SerialNumbers, FieldsAreEnabledWhileTheBoxIsTicked) {
    SnRig rig(false);
    auto& c = rig.core->Job().Controls();
    EXPECT_FALSE(c.SerialFieldsEnabled);
    c.CheckBoxSN = true;
    // Ticking the box in the controls changes nothing by itself; the click handler carries the
    // state over to the fields.
    rig.core->Job().CheckBoxSNClick();
    EXPECT_TRUE(c.SerialFieldsEnabled);
    c.CheckBoxSN = false;
    rig.core->Job().CheckBoxSNClick();
    EXPECT_FALSE(c.SerialFieldsEnabled);
}

TEST(SerialNumbers, DisplayToggle) {
    struct Case {
        const char* text;
        bool decimal;
        const char* shown;
    };
    // The box alone decides the output form; the input form is read from the text, where both 0x
    // and $ mark hex. 0x100000001 is 2^32 + 1, so its low 32 bits leave 1.
    const Case cases[] = {
        {"0x000000FF", true, "255"},        {"255", false, "0x000000FF"},
        {"0xFFFFFFFF", true, "4294967295"}, {"4294967295", false, "0xFFFFFFFF"},
        {"0x100000001", true, "1"},  // the low 32 bits
        {"$10", false, "0x00000010"},
    };
    for (const Case& c : cases) {
        SnRig rig(false);
        rig.core->Job().Controls().SNEdit1 = c.text;
        rig.core->Job().Controls().ChkBoxSNDP = c.decimal;
        rig.core->Job().ChkBoxSNDPClick();
        EXPECT_EQ(rig.core->Job().Controls().SNEdit1, c.shown) << c.text;
        EXPECT_TRUE(rig.host.errors.empty());
    }

    SnRig rig(false);
    auto& c = rig.core->Job().Controls();
    c.SNEdit1 = "0x000000FF";
    c.ChkBoxSNDP = true;
    rig.core->Job().ChkBoxSNDPClick();
    c.ChkBoxSNDP = false;
    rig.core->Job().ChkBoxSNDPClick();
    EXPECT_EQ(c.SNEdit1, "0x000000FF") << "both ways";

    // Reuses the rig from the round trip, so the single error counted below also shows that both
    // conversions before it raised none.
    c.SNEdit1 = "12ab";
    c.ChkBoxSNDP = true;
    rig.core->Job().ChkBoxSNDPClick();
    EXPECT_EQ(c.SNEdit1, "12ab") << "a text that is no number stays";
    ASSERT_EQ(rig.host.errors.size(), 1u);
    EXPECT_EQ(rig.host.errors[0], "'12ab' is not a valid integer value");
}

TEST(SerialNumbers, CollectCarriesTheFieldsAndStopsAtANonNumber) {
    SnRig rig(false);
    auto& c = rig.core->Job().Controls();
    c.CheckBoxSN = true;
    c.ChkBoxSNDP = true;
    c.SNOrderChk = true;
    // 2^32 + 1, one more than 32 bits can hold plus one, is not refused: SnValue becomes 1, the
    // same cut as in the display.
    c.SNEdit1 = "4294967297";
    c.GainEdit = "0x0102";
    c.AddrEdit = "0x0000FFF0";
    ASSERT_TRUE(rig.core->Job().CollectJobSettings());
    const auto& j = rig.core->Job().Settings();
    // Three ticked boxes give three bits, 0x0D together. Since all are ticked at once, this does
    // not show which box sets which bit.
    EXPECT_EQ(j.ProductionFlags, 0x01 | 0x04 | 0x08);
    EXPECT_EQ(j.SnWidth, 4);
    EXPECT_EQ(j.SnStep, 0x0102);
    EXPECT_EQ(j.SnValue, 1u);
    EXPECT_EQ(j.SnAddress, 0xFFF0u);

    struct Case {
        std::string kx::SettingsControls::*field;
        const char* name;
    };
    const Case cases[] = {{&kx::SettingsControls::GainEdit, "GainEdit"},
                          {&kx::SettingsControls::SNEdit1, "SNEdit1"},
                          {&kx::SettingsControls::AddrEdit, "AddrEdit"}};
    // Spoils one field at a time and leaves the others at their defaults, so each field is shown
    // to stop the collect by itself, with exactly one error. The text is a one and a capital
    // letter O.
    for (const Case& f : cases) {
        SnRig r(true);
        r.core->Job().Controls().*f.field = "1O";
        EXPECT_FALSE(r.core->Job().CollectJobSettings()) << f.name;
        ASSERT_EQ(r.host.errors.size(), 1u) << f.name;
        EXPECT_EQ(r.host.errors[0], "'1O' is not a valid integer value");
    }
}

TEST(FixedData, WritesTextOrHexBytesIntoTheImage) {
    struct Case {
        const char* what;
        const char* address;
        kx::FixedDataFormat format;
        const char* data;
        std::uint32_t at;
        std::vector<int> bytes;
    };
    using F = kx::FixedDataFormat;
    // In the hex cases each blank-separated group makes one byte: 1234 keeps 34, zz becomes 0, and
    // 9G becomes 0x90 because G counts as 0 in the low digit. The wrap case lists only AA, since
    // At cannot read past the last index 0xFFFFF.
    const Case cases[] = {
        {"hex", "0x0000FFF0", F::Hex, "12 34 56", 0xFFF0, {0x12, 0x34, 0x56}},
        {"text upper-cased", "0x0000FFF0", F::Text, "ab", 0xFFF0, {0x41, 0x42}},
        {"blank runs", "0x100", F::Hex, "   1    A5  ", 0x100, {0x01, 0xA5}},
        {"last two digits, others 0", "0x100", F::Hex, "1234 zz 9G", 0x100, {0x34, 0, 0x90}},
        {"wraps at 1 MiB", "0x000FFFFF", F::Hex, "AA BB", 0xFFFFF, {0xAA}},
        {"decimal address", "256", F::Text, "K9", 0x100, {'K', '9'}},
    };
    for (const Case& c : cases) {
        SnRig rig;
        EXPECT_EQ(
            rig.core->Image().WriteFixedData(c.address, kx::FixedDataArea::Main, c.format, c.data),
            kx::FixedDataResult::Written)
            << c.what;
        EXPECT_EQ(At(*rig.core, c.at, c.bytes.size()), c.bytes) << c.what;
        EXPECT_TRUE(rig.core->Image().MainGrid().visible) << c.what;
        // The row count is the same for every address, so it does not follow where the bytes were
        // written.
        EXPECT_EQ(rig.core->Image().MainGrid().rows, 1024u) << c.what;
    }
    // A fresh image, because the byte that wrapped has to be looked up at index 0 separately.
    SnRig rig;
    rig.core->Image().WriteFixedData("0x000FFFFF", kx::FixedDataArea::Main, F::Hex, "AA BB");
    EXPECT_EQ(rig.core->Image().Target()[0], 0xBB) << "the second byte wraps to index 0";
}

TEST(FixedData, EepAreaLeavesTheGridAndChecksumsAlone) {
    SnRig rig;
    auto& core = *rig.core;
    // Taken before the write, to compare with afterwards.
    const std::uint16_t sum = core.Job().Settings().ChipChecksum;
    core.Image().FillMainGrid(0, 0xF);  // one row: a refill for the flash would show 1024
    EXPECT_EQ(core.Image().FixedDataAddressText(kx::FixedDataArea::Eep), "0x00000000");
    EXPECT_EQ(
        core.Image().WriteFixedData("0x20", kx::FixedDataArea::Eep, kx::FixedDataFormat::Hex, "7"),
        kx::FixedDataResult::Written);
    // The Eep area writes into the same Target array at the address as given, and a lone digit 7
    // makes the byte 0x07.
    EXPECT_EQ(core.Image().Target()[0x20], 7);
    EXPECT_EQ(core.Image().MainGrid().rows, 1u);
    EXPECT_EQ(core.Job().Settings().ChipChecksum, sum);
}

TEST(FixedData, RefusalsWriteNothing) {
    SnRig bare(false);
    // Without chip and image the dialog must not open; the message takes its place.
    bare.core->ButtonCfgSNClick();
    EXPECT_EQ(bare.host.configSNDialogs, 0);
    ASSERT_EQ(bare.host.messages.size(), 1u);
    EXPECT_EQ(bare.host.messages[0], "请先选择芯片并加载数据文件！");

    SnRig rig;
    rig.core->ButtonCfgSNClick();
    EXPECT_EQ(rig.host.configSNDialogs, 1);
    EXPECT_EQ(rig.core->Image().FixedDataAddressText(kx::FixedDataArea::Main), "0x00000000");

    // The first 64 KiB, which include address 0x10, the target of the first refused write. It is
    // compared once, after both refusals.
    const std::vector<std::uint8_t> before(rig.core->Image().Target().begin(),
                                           rig.core->Image().Target().begin() + 0x10000);
    // Each refused call has just one thing wrong: here the address is good and the data empty,
    // below the data is good and the address is not. Empty data is reported as a message, a bad
    // address as an error.
    EXPECT_EQ(rig.core->Image().WriteFixedData("0x10", kx::FixedDataArea::Main,
                                               kx::FixedDataFormat::Text, ""),
              kx::FixedDataResult::NoData);
    EXPECT_EQ(rig.host.messages.back(), "请输入有效的序列号数据!");
    EXPECT_EQ(rig.core->Image().WriteFixedData("0xZ", kx::FixedDataArea::Main,
                                               kx::FixedDataFormat::Text, "A"),
              kx::FixedDataResult::BadAddress);
    EXPECT_EQ(rig.host.errors.back(), "'0xZ' is not a valid integer value");
    EXPECT_TRUE(std::equal(before.begin(), before.end(), rig.core->Image().Target().begin()));
}
