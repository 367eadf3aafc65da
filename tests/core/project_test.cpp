// Project files: the layout, damage and truncation leaving the job untouched, round trips of
// the job and the window's settings, safe saving, and programming from a project argument.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "JobText.h"
#include "fakes.h"
#include "project/ProjectFile.h"
#include "tests/support/SimLink.h"

namespace fs = std::filesystem;
using kxtest::CoreRig;
using kxtest::Describe;
using kxtest::TempDir;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Reads the raw bytes; the empty braces are the end iterator. A file that cannot be opened gives
// an empty vector, so callers that index into the result check its size first or rely on a save
// that has succeeded.
Bytes ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const Bytes& b) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // load that follows sees the whole file. Opening it also empties an older file, which lets a
    // test reuse one path.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// What a load must either restore or leave alone.
struct Snapshot {
    std::string job, controls;
    Bytes image;
    std::array<std::uint8_t, kx::kEepImageSize> eep;
    std::array<std::uint8_t, 1024> options;
    bool chipConfirmed, imageLoaded;
    std::uint8_t modelIndex;

    // Everything is copied out of the core, so a later load cannot change a snapshot already
    // taken. Two snapshots, one before and one after, are then compared by ExpectSame.
    explicit Snapshot(kx::Core& c)
        : job(Describe(c.Job().Settings())),
          controls(Describe(c.Job().Controls())),
          image(c.Image().Target().begin(), c.Image().Target().end()),
          eep(),
          options(c.Job().OptionData()),
          chipConfirmed(c.Job().ChipConfirmed()),
          imageLoaded(c.Image().Loaded()),
          modelIndex(c.Projects().State().ModelIndex) {
        std::copy(c.Image().Eep().begin(), c.Image().Eep().end(), eep.begin());
    }
};

// The option-data area takes the CFG bytes of each file, whose settings block carries random
// filler: it is compared only where nothing may change.
void ExpectSame(const Snapshot& a, const Snapshot& b, const std::string& what,
                bool optionData = true) {
    // The job and the controls are compared as text, so that a failure prints the differing
    // settings. The large byte arrays are compared inside EXPECT_TRUE, which keeps a mismatch from
    // dumping them into the output.
    EXPECT_EQ(a.job, b.job) << what;
    EXPECT_EQ(a.controls, b.controls) << what;
    EXPECT_TRUE(a.image == b.image) << what;
    EXPECT_TRUE(a.eep == b.eep) << what;
    if (optionData) {
        EXPECT_TRUE(a.options == b.options) << what;
    }
    EXPECT_EQ(a.chipConfirmed, b.chipConfirmed) << what;
    EXPECT_EQ(a.imageLoaded, b.imageLoaded) << what;
    EXPECT_EQ(a.modelIndex, b.modelIndex) << what;
}

// A core with a chip and an image in place, ready to be saved, and a temporary directory for its
// files. Tests give the loading rig another chip and seed than the saving one, so that what they
// find after a load cannot be left from its own start.
struct ProjectRig : CoreRig {
    TempDir dir;

    // A chip, a patterned image over its flash and the checksums of a load.
    explicit ProjectRig(const char* chip = "FU6812L", std::uint8_t seed = 1) {
        // ASSERT_TRUE returns from the function it is in and cannot be used in a constructor,
        // hence EXPECT_TRUE here.
        EXPECT_TRUE(core->Job().SelectChipByName(chip));
        Fill(seed);
    }
    void Fill(std::uint8_t seed) {
        auto& c = *core;
        // The size comes from the job's current FlashEnd, so the flash range must be set before
        // this is called. Adding a >> 8 makes the 256-byte pages differ: with seed 1, address 0
        // holds 0 and address 0x100 holds 1.
        std::vector<std::uint8_t> image(c.Job().Settings().FlashEnd + 1);
        for (std::uint32_t a = 0; a < image.size(); ++a)
            image[a] = static_cast<std::uint8_t>(a * seed + (a >> 8));
        c.Image().LoadBytes(c.Job().Settings().FlashStart, image);
    }
    // A 64 KiB flash, as a chip outside the list would have.
    void Make64K() {
        // The order counts: the chip is confirmed with 64 KiB first, then the range is stretched
        // to 0xFFFF, and only then does Fill read FlashEnd and build 65536 bytes.
        kx::ChipSelection chip = kxtest::SelectionOf(core->Job().Settings());
        chip.flashKB = 64;
        core->Job().ConfirmChip(chip);
        core->Job().SetFlashRange(core->Job().Settings().FlashStart, 0xFFFF);
        Fill(3);
    }
    // Settings a window could show, none at their start value.
    void ChangeSettings() {
        // Later tests look for some of these values by number, such as 250, 70 and 800, so a
        // change here must be made there too. The auto-programming test switches CheckBoxCtrl and
        // CheckBoxSN off again.
        auto& c = core->Job().Controls();
        c.ChkBoxBlkEr = true;
        c.RadioGpVolt = 0;
        c.RadioGroupBitF = 0;
        c.CheckBoxCtrl = true;
        c.SpinEditNum = {"1200", 0, 999999999, 100, 8, true};
        c.ChkBoxAuto = false;
        c.SpinEditIn.text = "900";
        c.SpinEditIn.enabled = false;
        c.SpinEditOut.text = "1500";
        c.SpinEditOut.enabled = false;
        c.SpinEditRTM.text = "800";
        c.ChkBoxVDD = false;
        c.CheckBoxRun = true;
        c.SpinEditVddTim.text = "250";
        c.SpinEditPwDnTim.text = "70";
        c.RadioGrpRST = 2;
        c.CheckBoxSN = true;
        c.SerialFieldsEnabled = true;
        c.SNEdit1 = "1000";
        c.GainEdit = "0x02";
        c.AddrEdit = "0x00003FF0";
        c.SNOrderChk = true;
        c.ChkBoxPCSN = true;
        c.ChkBoxSNDP = true;
        c.ProductEdit = "motor.hex";
    }
    std::string Path(const std::string& name) const { return (dir.path() / name).string(); }
    std::string Save(const std::string& name = "job.pkb") {
        const std::string p = Path(name);
        // A failed save is reported here but the path is returned all the same, so the caller goes
        // on and its own checks on the file fail as well.
        EXPECT_TRUE(core->Projects().SaveProject(p));
        return p;
    }
    bool Logged(const std::string& text) const {
        for (const auto& line : host.logged)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

// A section starts with a key byte, and a further byte is added for each whole KiB of data. For 64
// KiB that makes 1 + 65536 + 64 = 65601 bytes.
std::size_t SectionBytes(std::size_t n) { return 1 + n + n / 1024; }

}  // namespace

TEST(ProjectFile, SixtyFourKiBJobWithoutEepSavesTo69300Bytes) {
    ProjectRig rig;
    rig.Make64K();
    const Bytes file = ReadFile(rig.Save());
    // The flash section starts at 3434 and takes 65601 bytes. The EEP tag, its length and the sum
    // add 3 + 2 + 4, which gives 69044, and the trailer of 256 bytes completes 69300. A job
    // without EEP data has no section after the length.
    ASSERT_EQ(file.size(), 69300u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "Belmar");
    EXPECT_EQ(file[6], 1);
    EXPECT_EQ(file[7], 59);
    // The flash size is stored in bytes with the lowest byte first, so 64 KiB appears as 0, 0, 1.
    EXPECT_EQ(file[258] | file[259] << 8 | file[260] << 16, 0x10000);
    // The tags sit where the layout puts them, each with its own mask.
    EXPECT_EQ(file[2403], 'C' ^ kx::prj::kCfgTagMask);
    EXPECT_EQ(file[3431], 'M' ^ kx::prj::kMfmTagMask);
    EXPECT_EQ(file[3434 + 65601], 'E' ^ kx::prj::kEepTagMask);
    EXPECT_TRUE(rig.Logged("Created Project File : " + rig.Path("job.pkb")));
    EXPECT_EQ(rig.host.messages.back(), "Created Project File : " + rig.Path("job.pkb"));
}

TEST(ProjectFile, SaveNeedsAChipAndAnImage) {
    struct Case {
        bool chip, image;
        const char* message;
    };
    // With both missing, only the chip is named: the chip is checked before the image.
    const Case cases[] = {{false, false, "未选择芯片型号！"}, {true, false, "未加载目标文件！"}};
    for (const Case& c : cases) {
        CoreRig rig;
        TempDir dir;
        if (c.chip) {
            ASSERT_TRUE(rig.core->Job().SelectChipByName("FU6811N"));
        }
        ASSERT_FALSE(rig.core->Image().Loaded());
        // The dialog is given a valid answer, so a missing file shows that the save was refused,
        // not that the user gave no name.
        rig.host.saveAnswer = kx::FileChoice{(dir.path() / "a.pkb").string(), 1};
        rig.core->SavetoProjectFile1Click();
        ASSERT_EQ(rig.host.messages.size(), 1u);
        EXPECT_EQ(rig.host.messages[0], c.message);
        EXPECT_FALSE(fs::exists(dir.path() / "a.pkb"));
    }
}

TEST(ProjectFile, MenuEntriesUseTheDialogs) {
    ProjectRig rig;
    rig.host.saveAnswer = kx::FileChoice{rig.Path("noext"), 1};
    rig.core->SavetoProjectFile1Click();
    EXPECT_TRUE(fs::exists(rig.Path("noext.pkb"))) << "a name without extension gets .pkb";

    // This rig starts with another chip, so the chip name found after the load can only have come
    // from the file.
    ProjectRig other("FU6863L", 7);
    other.host.openAnswer = kx::FileChoice{rig.Path("noext.pkb"), 1};
    other.core->SpdBtnLdPrjClick();
    EXPECT_EQ(other.core->Job().Settings().ChipName, "FU6812L");
    EXPECT_EQ(other.host.messages.back(), "Project File Open Success!");
}

TEST(ProjectFile, DamageAndTruncationLeaveTheJobUntouched) {
    ProjectRig source;
    source.Make64K();
    const Bytes good = ReadFile(source.Save());
    ASSERT_EQ(good.size(), 69300u);

    // The loading job differs from the file's in chip, image, settings and flags.
    ProjectRig target("FU6863L", 9);
    target.ChangeSettings();
    {
        // EEP data of its own, from an earlier job.
        const auto& j = target.core->Job().Settings();
        // The damaged file carries no EEP data. With 0x5A throughout the job's own EEP image, a
        // refused load that had already cleared it would show up in the snapshot.
        const Bytes flash(target.core->Image().Target().begin(),
                          target.core->Image().Target().begin() + j.FlashKB * 1024);
        target.core->Image().TakeProject(flash, 0, Bytes(kx::kEepImageSize, 0x5A), 0x200000);
    }
    // The snapshot must be taken after the last change to the target, as each failed load below is
    // measured against it.
    const Snapshot before(*target.core);
    const std::string path = target.Path("damaged.pkb");

    const char* corrupted = "Project File Data Has Been Corrupted!";
    const char* notBelmar = "Not Valid Belmar Project File!";
    // The flash section ends at 3434 + 65601 = 69035, where the EEP tag begins. Three tag bytes
    // and two length bytes later, at 69040, comes the sum, and the trailer follows at 69044.
    const std::size_t mfm = 3434, eep = mfm + SectionBytes(65536), sum = eep + 5;
    struct Damage {
        const char* section;
        std::size_t at;
        const char* message;
    };
    const Damage damages[] = {
        {"signature", 0, notBelmar},
        {"signature", 5, notBelmar},
        {"format", 6, corrupted},
        {"model index", 7, corrupted},
        {"model name", 8, corrupted},
        {"chip name", 24, corrupted},
        {"comment", 44, corrupted},
        {"zero field", 100, corrupted},
        {"max count", 156, corrupted},
        {"sn flags", 256, corrupted},
        {"flash size", 258, corrupted},
        {"flash size", 261, corrupted},
        {"eep size", 262, corrupted},
        {"flash start", 280, corrupted},
        {"eep start", 284, corrupted},
        {"reserved", 288, corrupted},
        {"layout flags", 305, corrupted},
        {"checksums", 306, corrupted},
        {"checksums", 329, corrupted},
        {"pad", 354, corrupted},
        {"pad unused half", 2402, corrupted},
        {"cfg tag", 2403, corrupted},
        {"cfg key", 2406, corrupted},
        {"cfg block", 2407, corrupted},
        {"cfg settings copy", 2407 + 600, corrupted},
        {"cfg end", 3430, corrupted},
        {"mfm tag", 3431, corrupted},
        {"mfm key", mfm, corrupted},
        {"flash", mfm + 1, corrupted},
        {"flash 2nd key", mfm + 1025, corrupted},
        {"flash middle", mfm + 30000, corrupted},
        {"flash last", eep - 1, corrupted},
        {"eep tag", eep, corrupted},
        {"eep length", eep + 3, corrupted},
        {"sum", sum, corrupted},
        {"sum", sum + 3, corrupted},
    };
    for (const Damage& d : damages) {
        // One flip each of the lowest bit, the highest bit and the whole byte, so that a check
        // which looks at only some of a field's bits does not pass.
        for (std::uint8_t flip : std::initializer_list<std::uint8_t>{0x01, 0x80, 0xFF}) {
            Bytes bad = good;
            bad[d.at] ^= flip;
            WriteFile(path, bad);
            // The list is emptied before each load, so the size check below demands exactly one
            // message per refused file.
            target.host.messages.clear();
            EXPECT_FALSE(target.core->Projects().LoadProject(path)) << d.section;
            ASSERT_EQ(target.host.messages.size(), 1u) << d.section;
            EXPECT_EQ(target.host.messages[0], d.message) << d.section << " at " << d.at;
            ExpectSame(before, Snapshot(*target.core), d.section);
        }
    }

    // The cuts fall on and around the borders of the fields, from an empty file to sum + 4 + 255 =
    // 69299 bytes, one short of the whole.
    const std::size_t cuts[] = {
        0,       3,          6,       8,   24,      44,      92,   156,     256,          258,
        262,     280,        305,     306, 354,     2403,    2406, 2407,    3431,         mfm,
        mfm + 1, mfm + 1025, eep - 1, eep, eep + 3, eep + 5, sum,  sum + 4, sum + 4 + 255};
    for (std::size_t cut : cuts) {
        WriteFile(path, Bytes(good.begin(), good.begin() + static_cast<long>(cut)));
        target.host.messages.clear();
        EXPECT_FALSE(target.core->Projects().LoadProject(path)) << cut;
        ASSERT_EQ(target.host.messages.size(), 1u);
        // Below six bytes the signature is not complete, so the file does not count as a Belmar
        // project at all. From six on it is recognised and reported as corrupted.
        EXPECT_EQ(target.host.messages[0], cut < 6 ? notBelmar : corrupted) << "cut at " << cut;
        ExpectSame(before, Snapshot(*target.core), "cut at " + std::to_string(cut));
    }
    Bytes longer = good;
    longer.push_back(0);
    WriteFile(path, longer);
    EXPECT_FALSE(target.core->Projects().LoadProject(path)) << "bytes after the trailer";

    // The random trailer is not covered by the sum: damage there still loads.
    Bytes trailer = good;
    trailer.back() ^= 0xFF;
    WriteFile(path, trailer);
    // This load succeeds and replaces the target's job, so it has to stay after the comparisons
    // with the first snapshot.
    EXPECT_TRUE(target.core->Projects().LoadProject(path));
}

TEST(ProjectFile, EveryByteBeforeTheTrailerIsChecked) {
    ProjectRig rig("FU6811N");
    const Bytes good = ReadFile(rig.Save());
    ASSERT_TRUE(kx::DecodeProject(good).contents);
    // Adding 256 to the index, instead of taking it from the size, keeps the unsigned arithmetic
    // from wrapping if the file were shorter than the trailer.
    for (std::size_t at = 0; at + 256 < good.size(); ++at) {
        Bytes bad = good;
        bad[at] ^= 0x21;
        const kx::DecodedProject d = kx::DecodeProject(bad);
        // ASSERT ends the test at the first byte that slips through; with EXPECT a broken check
        // could report thousands of them.
        ASSERT_FALSE(d.contents) << "byte " << at;
        ASSERT_EQ(d.message, at < 6 ? kx::kProjectNotBelmar : kx::kProjectCorrupted) << at;
    }
}

TEST(ProjectFile, FieldsBeyondTheirAreaAreRejected) {
    ProjectRig rig;
    kx::ProjectContents base;
    base.chipName = "FU6812L";
    base.flash.assign(16384, 0x11);
    struct Case {
        const char* what;
        std::function<void(kx::ProjectContents&)> edit;
        bool loads;
    };
    // Each pair of cases sits on either side of a limit. A 16 KiB flash at 0x3FC000 ends exactly
    // at 0x400000 and loads, while 16 bytes higher it is refused. In the same way 32768 EEP bytes
    // load and 32769 do not.
    const Case cases[] = {
        {"as written", [](kx::ProjectContents&) {}, true},
        {"flash beyond the image", [](kx::ProjectContents& c) { c.flashStart = 0x3FC000 + 16; },
         false},
        {"flash at the image end", [](kx::ProjectContents& c) { c.flashStart = 0x3FC000; }, true},
        {"placed at 0 by the layout flag",
         [](kx::ProjectContents& c) {
             // The layout flag would put these bytes at index 0, where they fit, so the address
             // range alone must cause the refusal: 0xFFFFF000 + 0x3FFF is 0x100002FFF, which 32
             // bits would cut to 0x2FFF.
             c.flashStart = 0xFFFFF000;
             c.layoutFlags = 1;
         },
         false},  // its last address would wrap past 32 bits
        {"no flash", [](kx::ProjectContents& c) { c.flash.clear(); }, false},
        {"flash not whole KiB", [](kx::ProjectContents& c) { c.flash.resize(1000); }, false},
        {"eep at 32 KiB", [](kx::ProjectContents& c) { c.eep.assign(32768, 1); }, true},
        {"eep above 32 KiB", [](kx::ProjectContents& c) { c.eep.assign(32769, 1); }, false},
    };
    for (const Case& c : cases) {
        // Each case edits a fresh copy of the base, so one edit does not carry over into the next.
        // The encoder writes the bad values with a matching sum, which leaves the refusal to the
        // decoder's range checks.
        kx::ProjectContents contents = base;
        c.edit(contents);
        const Bytes file = kx::EncodeProject(contents, rig.core->Job().Random());
        EXPECT_EQ(kx::DecodeProject(file).contents.has_value(), c.loads) << c.what;
        if (!c.loads) {
            EXPECT_EQ(kx::DecodeProject(file).message, kx::kProjectCorrupted);
        }
    }
}

TEST(ProjectFile, TwoSavesDifferButLoadToTheSameJob) {
    ProjectRig rig;
    rig.ChangeSettings();
    const Bytes a = ReadFile(rig.Save("a.pkb"));
    const Bytes b = ReadFile(rig.Save("b.pkb"));
    ASSERT_EQ(a.size(), b.size());
    EXPECT_NE(a, b) << "pad, keys and trailer are drawn afresh";

    // The two loaders start with different chips and images, so they can only agree afterwards if
    // each load replaced everything that is compared.
    ProjectRig first("FU6863L", 5), second("FU6811N", 6);
    ASSERT_TRUE(first.core->Projects().LoadProject(rig.Path("a.pkb")));
    ASSERT_TRUE(second.core->Projects().LoadProject(rig.Path("b.pkb")));
    ExpectSame(Snapshot(*first.core), Snapshot(*second.core), "two saves", false);
    // And the loaded job is the saved one (the file range is the whole flash).
    ExpectSame(Snapshot(*rig.core), Snapshot(*first.core), "saved job", false);
}

TEST(ProjectFile, RoundTripRestoresTheChipImageAndSettings) {
    ProjectRig rig;
    rig.ChangeSettings();
    rig.core->Projects().SetComment("line 4");
    const std::string first = rig.Save("first.pkb");

    ProjectRig loader("FU6863L", 4);
    ASSERT_TRUE(loader.core->Projects().LoadProject(first));
    auto& core = *loader.core;
    EXPECT_TRUE(core.Job().ChipConfirmed());
    EXPECT_TRUE(core.Image().Loaded());
    EXPECT_EQ(Describe(core.Job().Controls()), Describe(rig.core->Job().Controls()));
    EXPECT_EQ(core.Job().Controls().MCUNameEdit, "FU6812L");
    EXPECT_EQ(core.Job().FlashSizeLabel(), "16K");
    // The grid shows 16 bytes a row, so 16384 bytes of flash make 1024 rows.
    EXPECT_EQ(core.Image().MainGrid().rows, 1024u);
    EXPECT_TRUE(core.Image().MainGrid().visible);
    EXPECT_EQ(core.Projects().State().Comment, "line 4");
    EXPECT_TRUE(loader.Logged("Chip Flash CRC16 CheckSum = "));
    EXPECT_TRUE(loader.Logged("Project File Open Success!"));
    EXPECT_EQ(loader.host.messages.back(), "Project File Open Success!");

    // Save again from the loaded job: the second file loads to the same job once more.
    const std::string second = loader.Save("second.pkb");
    ProjectRig again("FU6811N", 2);
    ASSERT_TRUE(again.core->Projects().LoadProject(second));
    ExpectSame(Snapshot(*loader.core), Snapshot(*again.core), "save/load/save", false);
    EXPECT_EQ(again.core->Projects().State().Comment, "line 4");
}

// A file from elsewhere may place the flash at image index 0 although its FlashStart is
// higher; saving that job keeps the placement, so the program does not come back shifted.
TEST(ProjectFile, FlashPlacedAtIndexZeroSurvivesASave) {
    ProjectRig rig;
    kx::ProjectContents contents;
    contents.chipName = "FU6812L";
    contents.flashStart = 0x100;
    contents.layoutFlags = kx::prj::kFlashAtZero;
    // The pattern starts with 1, not 0. If the flash were placed at 0x100 over a cleared image,
    // index 0 would hold 0 and the check on the first byte would fail.
    for (std::size_t i = 0; i < 16384; ++i)
        contents.flash.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    const Bytes file = kx::EncodeProject(contents, rig.core->Job().Random());
    const std::string path = rig.Path("elsewhere.pkb");
    WriteFile(path, file);
    ASSERT_TRUE(rig.core->Projects().LoadProject(path));
    ASSERT_EQ(rig.core->Image().Target()[0], contents.flash[0]);

    const std::string saved = rig.Save("saved.pkb");
    ProjectRig again("FU6863L", 4);
    ASSERT_TRUE(again.core->Projects().LoadProject(saved));
    EXPECT_EQ(again.core->Job().Settings().FlashStart, 0x100u);
    EXPECT_TRUE(std::equal(contents.flash.begin(), contents.flash.end(),
                           again.core->Image().Target().begin()));
}

TEST(ProjectFile, WithoutTheSettingsCopyTheBlockRestoresWhatItCarries) {
    ProjectRig rig;
    rig.ChangeSettings();
    const Bytes file = ReadFile(rig.Save());
    // The same file as a program without the copy writes it: CFG bytes 512 on are zero.
    kx::ProjectContents c = *kx::DecodeProject(file).contents;
    std::fill(c.cfg.begin() + 512, c.cfg.end(), 0);
    WriteFile(rig.Path("plain.pkb"), kx::EncodeProject(c, rig.core->Job().Random()));

    ProjectRig loader("FU6863L", 4);
    // This is a reference to the live controls, not a copy. The two values set through it differ
    // from those of the saved job, true and "900", so the end of the test can tell whether the
    // load touched them.
    auto& before = loader.core->Job().Controls();
    before.ChkBoxPCSN = false;
    before.SpinEditIn.text = "333";
    ASSERT_TRUE(loader.core->Projects().LoadProject(rig.Path("plain.pkb")));
    const auto& got = loader.core->Job().Controls();
    const auto& want = rig.core->Job().Controls();
    EXPECT_EQ(got.ChkBoxBlkEr, want.ChkBoxBlkEr);
    EXPECT_EQ(got.RadioGpVolt, want.RadioGpVolt);
    EXPECT_EQ(got.RadioGroupBitF, want.RadioGroupBitF);
    EXPECT_EQ(got.ChkBoxAuto, want.ChkBoxAuto);
    EXPECT_EQ(got.ChkBoxVDD, want.ChkBoxVDD);
    EXPECT_EQ(got.CheckBoxRun, want.CheckBoxRun);
    EXPECT_EQ(got.RadioGrpRST, want.RadioGrpRST);
    EXPECT_EQ(got.SpinEditVddTim.text, "250");
    EXPECT_EQ(got.SpinEditPwDnTim.text, "70");
    EXPECT_EQ(got.SpinEditRTM.text, "800");
    EXPECT_EQ(got.CheckBoxCtrl, true);
    EXPECT_EQ(got.SpinEditNum.text, "1200");
    EXPECT_EQ(got.CheckBoxSN, true);
    EXPECT_EQ(got.SerialFieldsEnabled, true);
    EXPECT_EQ(got.ChkBoxSNDP, true);
    EXPECT_EQ(got.SNOrderChk, true);
    EXPECT_EQ(got.SNEdit1, "1000");
    EXPECT_EQ(got.GainEdit, "0x02");
    EXPECT_EQ(got.AddrEdit, "0x00003FF0");
    EXPECT_EQ(got.ProductEdit, "motor.hex");
    // What the block does not carry stays as it was.
    EXPECT_FALSE(got.ChkBoxPCSN);
    EXPECT_EQ(got.SpinEditIn.text, "333");
}

TEST(ProjectFile, LongChipNameIsStoredAsItsFirstTwenty) {
    ProjectRig rig;
    kx::ChipSelection chip = kxtest::SelectionOf(rig.core->Job().Settings());
    chip.selectedName = "FU6812L-ABCDEFGHIJKLMNOPQ";
    rig.core->Job().ConfirmChip(chip);
    ASSERT_EQ(rig.core->Job().Settings().ChipName.size(), 25u);
    const Bytes file = ReadFile(rig.Save());
    // The name field starts at 24, so its twentieth and last byte is at 43, and the comment field
    // follows at 44. The name has 25 characters and the twentieth is 'L'; the rest must not spill
    // over.
    EXPECT_EQ(file[24 + 19], 'L' ^ kx::prj::kNameMask);

    ProjectRig loader("FU6863L", 4);
    ASSERT_TRUE(loader.core->Projects().LoadProject(rig.Path("job.pkb")));
    const auto& j = loader.core->Job().Settings();
    EXPECT_EQ(j.ChipName, "FU6812L-ABCDEFGHIJKL");
    // Outside the list: codes by the name rules, the position of a listed chip with its code.
    EXPECT_EQ(j.ChipCode, 0x01);
    EXPECT_EQ(j.ChipIndex, 2);
    EXPECT_EQ(j.TypeCode, 2);
    EXPECT_EQ(j.PageSize, 128);
}

TEST(ProjectFile, ASwappedFileLoadsItsOwnChip) {
    struct Case {
        const char* saved;
        const char* loading;
        std::uint8_t code, index, family, type;
        std::uint16_t kb, page, pages;
    };
    // Page size times page count gives the flash size: 256 * 128 is 32 KiB and 128 * 128 is 16
    // KiB. In the last case both jobs have the same chip, so only the image tells them apart.
    const Case cases[] = {
        {"FU6863L", "FU6812L", 0x21, 19, 1, 3, 32, 256, 128},
        {"FU6831Q", "FU6863L", 0x10, 11, 2, 1, 16, 128, 128},
        {"FU6811N", "FU6811N", 0x00, 0, 0, 1, 16, 128, 128},
    };
    for (const Case& c : cases) {
        ProjectRig saver(c.saved, 3);
        const std::string path = saver.Save();
        ProjectRig loader(c.loading, 8);
        ASSERT_TRUE(loader.core->Projects().LoadProject(path)) << c.saved;
        const auto& j = loader.core->Job().Settings();
        EXPECT_EQ(j.ChipName, c.saved);
        EXPECT_EQ(j.SeriesCode, 0x50);
        EXPECT_EQ(j.ChipCode, c.code) << c.saved;
        EXPECT_EQ(j.ChipIndex, c.index) << c.saved;
        EXPECT_EQ(j.FamilyCode, c.family) << c.saved;
        EXPECT_EQ(j.TypeCode, c.type) << c.saved;
        EXPECT_EQ(j.FlashKB, c.kb) << c.saved;
        EXPECT_EQ(j.PageSize, c.page) << c.saved;
        EXPECT_EQ(j.PageCount, c.pages) << c.saved;
        EXPECT_EQ(j.FlashEnd, c.kb * 1024u - 1) << c.saved;
        EXPECT_TRUE(std::equal(loader.core->Image().Target().begin(),
                               loader.core->Image().Target().begin() + c.kb * 1024,
                               saver.core->Image().Target().begin()));
        // The rest of the image must be cleared. When the 16 KiB FU6831Q is loaded over a 32 KiB
        // job, addresses 0x4000 to 0x7FFF still held the old pattern and would otherwise stay
        // behind.
        EXPECT_TRUE(std::all_of(loader.core->Image().Target().begin() + c.kb * 1024,
                                loader.core->Image().Target().end(),
                                [](auto b) { return b == 0; }));
    }
}

TEST(ProjectFile, EepDataTravelWithTheJob) {
    ProjectRig rig;
    kx::ChipSelection chip = kxtest::SelectionOf(rig.core->Job().Settings());
    chip.eepSize = 256;
    chip.eepStart = 0x8008;  // taken from 0x8000, the start rounded down to 16
    chip.eepEnd = 0x8107;
    rig.core->Job().ConfirmChip(chip);
    Bytes eep(256);
    for (int i = 0; i < 256; ++i) eep[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    // The data are loaded from the rounded start 0x8000, well above the chip's flash, which ends
    // at 0x3FFF. Each byte equals its offset, so a shift of the 8 bytes between 0x8000 and 0x8008
    // would be seen at once.
    ASSERT_TRUE(rig.core->Image().LoadBytes(0x8000, eep));
    const std::string path = rig.Save();

    ProjectRig loader("FU6863L", 4);
    ASSERT_TRUE(loader.core->Projects().LoadProject(path));
    auto& core = *loader.core;
    EXPECT_EQ(core.Job().Settings().EepSize, 256);
    EXPECT_EQ(core.Job().Settings().EepStart, 0x8008u);
    EXPECT_EQ(core.Job().EepSizeLabel(), "256Byte");
    EXPECT_EQ(core.Projects().State().EepLength, 256);
    // The same 256 bytes must arrive in three places: the project's staging area, the target image
    // at the rounded start, and the EEP image counted from 0.
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(core.Projects().State().EepStaging[static_cast<std::size_t>(i)], i);
        ASSERT_EQ(core.Image().Target()[0x8000u + static_cast<unsigned>(i)], i);
        ASSERT_EQ(core.Image().Eep()[static_cast<std::size_t>(i)], i);
    }
    EXPECT_TRUE(core.Image().EepGrid().visible);
    EXPECT_EQ(core.Image().EepGrid().rows, 16u);
}

TEST(ProjectFile, AnInterruptedSaveKeepsTheOldFile) {
    ProjectRig rig;
    const std::string path = rig.Save();
    const Bytes old = ReadFile(path);
    // The temporary name is taken by a directory: the new file cannot be written.
    fs::create_directory(path + ".kxtmp");
    // The image changes first, so the job in memory no longer matches the file on disk. The old
    // file must then survive the failed save byte for byte.
    rig.Fill(77);
    rig.host.errors.clear();
    EXPECT_FALSE(rig.core->Projects().SaveProject(path));
    ASSERT_EQ(rig.host.errors.size(), 1u);
    EXPECT_NE(rig.host.errors[0].find("job.pkb"), std::string::npos) << rig.host.errors[0];
    EXPECT_EQ(ReadFile(path), old);

    fs::remove(path + ".kxtmp");
    EXPECT_TRUE(rig.core->Projects().SaveProject(path));
    // Two saves differ even for the same job, so this shows that the file was replaced, not which
    // image it holds.
    EXPECT_NE(ReadFile(path), old);
}

TEST(ProjectFile, AFieldThatIsNotANumberStopsTheSave) {
    ProjectRig rig;
    rig.core->Job().Controls().AddrEdit = "0xG";
    EXPECT_FALSE(rig.core->Projects().SaveProject(rig.Path("x.pkb")));
    EXPECT_EQ(rig.host.errors.back(), "'0xG' is not a valid integer value");
    // The bad field must be found before anything is written, so no file may be left under the
    // chosen name.
    EXPECT_FALSE(fs::exists(rig.Path("x.pkb")));
}

TEST(ProjectFile, AFileThatCannotBeOpenedChangesNothing) {
    ProjectRig rig;
    const Snapshot before(*rig.core);
    EXPECT_FALSE(rig.core->Projects().LoadProject(rig.Path("missing.pkb")));
    // A file that cannot be opened is reported through the host's errors, while damaged content
    // goes to its messages; a test has to look in the right list.
    ASSERT_EQ(rig.host.errors.size(), 1u);
    EXPECT_NE(rig.host.errors[0].find("missing.pkb"), std::string::npos);
    ExpectSame(before, Snapshot(*rig.core), "missing file");
}

TEST(ProjectFile, StartedWithAProjectAutoProgramsChips) {
    ProjectRig rig("FU6813L", 13);
    rig.ChangeSettings();
    rig.core->Job().Controls().CheckBoxCtrl = false;  // no count limit and no serial numbers
    rig.core->Job().Controls().CheckBoxSN = false;
    const std::string path = rig.Save("start.pkb");
    // The expected bytes are taken from the saving rig, not from the core under test, so a fault
    // in loading the project cannot hide itself.
    const Bytes image(rig.core->Image().Target().begin(),
                      rig.core->Image().Target().begin() + 32 * 1024);
    TempDir start;
    kxsim::SimBench bench(3);
    kx::Core& core = bench.Core();
    core.FormShow(start.str(), {path});
    EXPECT_TRUE(core.Projects().StartedWithProject());
    for (const auto& m : bench.Host().messages)
        EXPECT_NE(m, "Project File Open Success!") << "results go to the log only";
    // The units are found during this timer call and the pump after it. Programming may start only
    // when they are found and the chip and image are in place, which the ASSERTs make sure of.
    core.Timer2Timer();
    bench.Pump();
    ASSERT_EQ(core.Search().FoundCount(), 3);
    ASSERT_TRUE(core.Job().ChipConfirmed());
    ASSERT_TRUE(core.Image().Loaded());

    core.AutoSpdBtnClick();
    ASSERT_TRUE(bench.RunUntilIdle(40000));
    // Each unit's chip is read back over the full 32 KiB and compared with the saved image. A blue
    // gauge alone would show only that the core took the run for good.
    for (int unit = 1; unit <= 3; ++unit) {
        const auto& chip = bench.Unit(unit).ChipState();
        for (std::uint32_t a = 0; a < image.size(); ++a)
            ASSERT_EQ(chip.Read(a), image[a]) << "unit " << unit << " address " << a;
        EXPECT_EQ(core.Channel(unit).gauge().colour, kx::GaugeColour::Blue);
        EXPECT_TRUE(bench.Unit(unit).Violations().empty());
    }
}
