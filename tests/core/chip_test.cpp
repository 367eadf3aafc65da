/*
 * Checks how a chip name turns into job parameters, both through SelectChipByName on a whole core
 * and through the catalogue functions called directly. The page layout comes in two steps:
 * DeriveChipData leaves 256-byte pages with a matching page count, and after a full selection the
 * settings hold the page size that PageSizeOf gives for the name, with the count adjusted to it.
 * Selection accepts catalogue names, whereas the functions also answer for unknown names, with
 * defaults. The last test pins those answers for the whole catalogue and for a set of names
 * outside it.
 */
#include <gtest/gtest.h>

#include "fakes.h"
#include "job/ChipCatalogue.h"

using kxtest::CoreRig;

TEST(ChipCatalogue, ConfirmationAndChipParameters) {
    struct Case {
        const char* name;
        std::uint8_t index, chipCode;
        std::uint16_t flashKB, pageSize, pageCount;
        std::uint32_t flashEnd;
        std::uint8_t family, type;
    };
    // The sizes in a row depend on each other. For 16 KB, 128 pages of 128 bytes make 16384 bytes,
    // so the last address is 0x3FFF; for 32 KB, 128 pages of 256 bytes make 32768 and end at
    // 0x7FFF.
    const Case cases[] = {
        {"FU6811N", 0, 0x00, 16, 128, 128, 0x3FFF, 0, 1},
        {"FU6812L", 2, 0x01, 16, 128, 128, 0x3FFF, 1, 2},
        {"FU6813N", 8, 0x02, 32, 256, 128, 0x7FFF, 1, 3},
        {"FU6818Q", 9, 0x08, 16, 128, 128, 0x3FFF, 0, 1},
        {"FU6831Q", 11, 0x10, 16, 128, 128, 0x3FFF, 2, 1},
        {"FU6832S", 14, 0x12, 16, 128, 128, 0x3FFF, 1, 4},
        {"FU6861N", 18, 0x20, 16, 128, 128, 0x3FFF, 1, 2},
        {"FU6863L", 19, 0x21, 32, 256, 128, 0x7FFF, 1, 3},
    };
    for (const Case& c : cases) {
        CoreRig rig;
        auto& core = *rig.core;
        ASSERT_TRUE(core.Job().SelectChipByName(c.name));
        const auto& j = core.Job().Settings();
        EXPECT_TRUE(core.Job().ChipConfirmed());
        EXPECT_EQ(j.SeriesCode, 0x50) << c.name;
        EXPECT_EQ(j.ChipIndex, c.index) << c.name;
        EXPECT_EQ(j.ChipCode, c.chipCode) << c.name;
        EXPECT_EQ(j.FlashKB, c.flashKB) << c.name;
        EXPECT_EQ(j.PageSize, c.pageSize) << c.name;
        EXPECT_EQ(j.PageCount, c.pageCount) << c.name;
        EXPECT_EQ(j.FlashEnd, c.flashEnd) << c.name;
        EXPECT_EQ(j.FamilyCode, c.family) << c.name;
        EXPECT_EQ(j.TypeCode, c.type) << c.name;
        EXPECT_EQ(j.ChipAttrByte, 0x68);
        EXPECT_EQ(j.ProgSpeed, 10);
        EXPECT_EQ(core.Job().Controls().MCUNameEdit, c.name);
        EXPECT_EQ(core.Job().FlashSizeLabel(), std::to_string(c.flashKB) + "K");
        EXPECT_EQ(core.Job().EepSizeLabel(), "NILL");
        EXPECT_EQ(rig.host.logged.back(),
                  std::string("> 14:03:22 Chip \"") + c.name + "\" has been selected!");
    }
}

TEST(ChipCatalogue, NamesOutsideTheListFollowTheRules) {
    struct Case {
        const char* name;
        std::uint8_t family, type;
        std::uint16_t pageSize;
    };
    // The three rules do not fall back together. FU6865L has type 5 but the default family 0, and
    // lower-case fu6813 gets the default family and type yet still a page size of 256.
    const Case cases[] = {
        {"FU6865L", 0, 5, 128}, {"FU6815Q", 0, 5, 128}, {"FU5821", 0, 1, 128},
        {"FU683", 0, 1, 128},   {"XY1234", 0, 1, 128},  {"fu6813", 0, 1, 256},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kx::FamilyCodeOf(c.name), c.family) << c.name;
        EXPECT_EQ(kx::TypeCodeOf(c.name), c.type) << c.name;
        EXPECT_EQ(kx::PageSizeOf(c.name), c.pageSize) << c.name;
    }
    kx::ChipSelection s;
    // An unknown name still fills the selection: 16 KB, chip code 0x02 and 64 pages, which is
    // 16384 divided by the provisional 256-byte page.
    kx::DeriveChipData(s, "FU9999");
    EXPECT_EQ(s.flashKB, 16);
    EXPECT_EQ(s.chipCode, 0x02);
    EXPECT_EQ(s.pageCount, 64);
    // A name can have a type rule of its own, as FU6865L does, and still have no place in the
    // catalogue.
    EXPECT_FALSE(kx::ChipPosition("FU6865L"));
}

TEST(ChipCatalogue, SameChipAgainKeepsTheImageAndAnotherChipDropsIt) {
    CoreRig rig;
    auto& core = *rig.core;
    ASSERT_TRUE(core.Job().SelectChipByName("FU6812L"));
    const std::uint8_t byte = 0x5A;
    ASSERT_TRUE(core.Image().LoadBytes(0, {&byte, 1}));
    // Choosing the current chip again must not cost the user the loaded image, although the
    // parameters are worked out anew.
    ASSERT_TRUE(core.Job().SelectChipByName("FU6812L"));
    EXPECT_TRUE(core.Image().Loaded());
    // Had only DeriveChipData run, the settings would now hold 256 and 64; 128 and 128 show that
    // the later step followed it.
    EXPECT_EQ(core.Job().Settings().PageSize, 128) << "the chip-parameter step ran again";
    EXPECT_EQ(core.Job().Settings().PageCount, 128);
    // A different chip drops the image, here one with 32 KB in place of 16 KB.
    ASSERT_TRUE(core.Job().SelectChipByName("FU6813L"));
    EXPECT_FALSE(core.Image().Loaded());
    EXPECT_FALSE(core.Job().SelectChipByName("FU0000"));
}

// Every name the chip step can be given: the whole catalogue, names that share a catalogue
// prefix, and names the catalogue does not know. Each function's answer is pinned, so the
// catalogue can change shape without changing a single value.
TEST(ChipCatalogue, EveryFunctionKeepsItsAnswerForEveryName) {
    // Position 0 belongs to FU6811N, so absence needs a value outside the valid range.
    constexpr int kNone = -1;
    struct Case {
        const char* name;
        int position;
        std::uint16_t flashKB;
        std::uint8_t chipCode, family, type;
        std::uint16_t pageSize;
    };
    // Chip code 0x02 is both the code of the FU6813 names and the default for unknown ones, so it
    // does not prove that a name was recognised. In this table a page size of 256 goes with a 3 as
    // the sixth character, whatever the prefix or case: FU6823A and fu6813 have it, FU681 and
    // XY1234 do not.
    const Case cases[] = {
        {"FU6811N", 0, 16, 0x00, 0, 1, 128},
        {"FU6811L", 1, 16, 0x00, 0, 1, 128},
        {"FU6812L", 2, 16, 0x01, 1, 2, 128},
        {"FU6812N", 3, 16, 0x01, 1, 2, 128},
        {"FU6812S", 4, 16, 0x01, 1, 2, 128},
        {"FU6812P", 5, 16, 0x01, 1, 2, 128},
        {"FU6813P", 6, 32, 0x02, 1, 3, 256},
        {"FU6813L", 7, 32, 0x02, 1, 3, 256},
        {"FU6813N", 8, 32, 0x02, 1, 3, 256},
        {"FU6818Q", 9, 16, 0x08, 0, 1, 128},
        {"FU6831L", 10, 16, 0x10, 2, 1, 128},
        {"FU6831Q", 11, 16, 0x10, 2, 1, 128},
        {"FU6831N", 12, 16, 0x10, 2, 1, 128},
        {"FU6832L", 13, 16, 0x12, 1, 4, 128},
        {"FU6832S", 14, 16, 0x12, 1, 4, 128},
        {"FU6832N", 15, 16, 0x12, 1, 4, 128},
        {"FU6861L", 16, 16, 0x20, 1, 2, 128},
        {"FU6861Q", 17, 16, 0x20, 1, 2, 128},
        {"FU6861N", 18, 16, 0x20, 1, 2, 128},
        {"FU6863L", 19, 32, 0x21, 1, 3, 256},
        // Outside the catalogue: the first six characters decide, case-sensitive.
        {"FU6811X", kNone, 16, 0x00, 0, 1, 128},
        {"FU6813", kNone, 32, 0x02, 1, 3, 256},
        {"FU6863LX", kNone, 32, 0x21, 1, 3, 256},
        {"FU681", kNone, 16, 0x02, 0, 1, 128},
        {"FU6865L", kNone, 16, 0x02, 0, 5, 128},
        {"FU6815Q", kNone, 16, 0x02, 0, 5, 128},
        {"FU5821", kNone, 16, 0x02, 0, 1, 128},
        {"FU6823A", kNone, 16, 0x02, 0, 1, 256},
        {"XY1234", kNone, 16, 0x02, 0, 1, 128},
        {"fu6813", kNone, 16, 0x02, 0, 1, 256},
        {"fu6813n", kNone, 16, 0x02, 0, 1, 256},
        {"", kNone, 16, 0x02, 0, 1, 128},
    };
    for (const Case& c : cases) {
        const auto position = kx::ChipPosition(c.name);
        if (c.position == kNone) {
            EXPECT_FALSE(position) << c.name;
        } else {
            ASSERT_TRUE(position) << c.name;
            EXPECT_EQ(*position, c.position) << c.name;
            // Ties the position to the order of kChipNames, so reordering the list fails here even
            // if ChipPosition still finds every name.
            EXPECT_EQ(kx::kChipNames[static_cast<std::size_t>(c.position)], c.name);
        }
        kx::ChipSelection s;
        // Non-zero values go in first, so the zeros expected below prove that DeriveChipData
        // writes these fields and does not merely leave them alone.
        s.eepSize = 7;
        s.eepStart = 8;
        s.eepEnd = 9;
        kx::DeriveChipData(s, c.name);
        EXPECT_EQ(s.flashKB, c.flashKB) << c.name;
        EXPECT_EQ(s.chipCode, c.chipCode) << c.name;
        // The same provisional 256 is expected for every name, even where PageSizeOf answers 128
        // further down. The page count follows from it as four pages per KB: 64 for 16 KB, 128 for
        // 32 KB.
        EXPECT_EQ(s.pageSize, 256) << c.name;
        EXPECT_EQ(s.pageCount, c.flashKB * 4) << c.name;
        EXPECT_EQ(s.eepSize, 0) << c.name;
        EXPECT_EQ(s.eepStart, 0u) << c.name;
        EXPECT_EQ(s.eepEnd, 0u) << c.name;
        EXPECT_EQ(kx::FamilyCodeOf(c.name), c.family) << c.name;
        EXPECT_EQ(kx::TypeCodeOf(c.name), c.type) << c.name;
        EXPECT_EQ(kx::PageSizeOf(c.name), c.pageSize) << c.name;
    }
    // The table covers positions 0 to 19, so a name added to the catalogue fails here until the
    // count is changed, a reminder to give it a row above.
    EXPECT_EQ(kx::kChipNames.size(), 20u);
}
