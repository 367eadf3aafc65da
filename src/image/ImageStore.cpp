// The target and EEP images: opening and adding object files, the range and checksum report,
// the hex grids as data, and saving the image.
#include "image/ImageStore.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "image/Crc16.h"
#include "image/ObjectFileRoutines.h"
#include "system/Files.h"
#include "wire/HexText.h"

namespace kx {

namespace {

// Fixed data wrap within the first MiB of the image, counted from FlashStart.
constexpr std::uint32_t kFixedDataWindow = 0x100000;

constexpr const char* kOpenFilter =
    "All Files (*.*)|*.*|All Binary Files (*.Bin)|*.Bin|All Intel Hex Files (*.Hex)|*.Hex|"
    "All Motorola Hex Files(*.S19)|*.S19;|All Hex/Binary Files "
    "(*.Hex,*.S1*,*.Bin)|*.Hex;*.S1*;*.Bin";
constexpr const char* kSaveFilter =
    "All Binary Files(*.BIN)|*.BIN|Intel Hex Files(*.HEX)|*.HEX|Motorola S-record "
    "Files(*.mot)|*.S19";

// An address in a message: at least four digits, more when it needs them (0x10000), so not
// hex::Hex4, which keeps the low sixteen bits.
std::string Format4(const char* format, std::uint32_t value) {
    char text[96];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(value));
    return text;
}

// The chip's memory as the image keeps it, by image index: the flash range where the flash
// blocks are taken from, and for a chip with EEP data the EepSize bytes from EepStart rounded
// down to 16 (where project files keep them).
std::vector<obj::ChipArea> ChipIndexAreas(const JobSettings& job) {
    std::vector<obj::ChipArea> areas;
    const std::uint64_t base = ImageBase(job);
    if (job.FlashEnd >= job.FlashStart)
        areas.push_back({"flash", {base, base + (job.FlashEnd - job.FlashStart)}});
    if (job.EepSize != 0) {
        const std::uint64_t eep = job.EepStart & ~0xFu;
        areas.push_back({"EEP data", {eep, eep + job.EepSize - 1u}});
    }
    return areas;
}

// Chip address minus image index: a file's address A lands at index A - shift.
std::uint64_t AddressShift(const JobSettings& job) {
    return std::uint64_t{job.FlashStart} - ImageBase(job);
}

// The chip's areas in chip addresses, for a load.
obj::Fit ChipFit(const JobSettings& job) {
    obj::Fit fit;
    fit.chip = job.ChipName;
    fit.areas = ChipIndexAreas(job);
    const std::uint64_t shift = AddressShift(job);
    for (obj::ChipArea& a : fit.areas) {
        a.span.first += shift;
        a.span.last += shift;
    }
    return fit;
}

std::string UpperExtension(const std::string& path) {
    std::string ext = sys::Utf8FromPath(sys::PathFromUtf8(path).extension());
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

ObjectFileKind ObjectFileKindOf(const std::string& path) {
    const std::string ext = UpperExtension(path);
    if (ext == ".HEX" || ext == ".IHX") return ObjectFileKind::IntelHex;
    if (ext == ".BIN") return ObjectFileKind::Binary;
    // .S19 .S28 .S37 and the other S1x/S2x/S3x, .MOT, .SREC, .SX
    const bool sNumbered = ext.size() == 4 && ext[1] == 'S' && (ext[2] >= '1' && ext[2] <= '3') &&
                           std::isdigit(static_cast<unsigned char>(ext[3]));
    if (sNumbered || ext == ".MOT" || ext == ".SREC" || ext == ".SX" || ext == ".S")
        return ObjectFileKind::SRecord;
    return ObjectFileKind::Unknown;
}

void ImageStore::FileOpenBtnClick() {
    if (!job_.ChipConfirmed()) {
        host_.MessageBox("请先选择芯片型号！");
        return;
    }
    const auto choice = host_.AskOpenFileName(kOpenFilter, 5);
    if (!choice) return;
    OpenObjectFile(choice->path);
}

void ImageStore::SpdBtnLoadMoreClick() {
    if (!job_.ChipConfirmed()) {
        host_.MessageBox("请先选择芯片型号！");
        return;
    }
    const auto choice = host_.AskOpenFileName(kOpenFilter, 5);
    if (!choice) return;
    LoadMoreData(choice->path);
}

bool ImageStore::OpenObjectFile(const std::string& path) {
    if (!job_.ChipConfirmed()) {
        host_.OnOutcome(FileOutcome{FileOutcome::Action::Refused, path, "请先选择芯片型号！"});
        host_.MessageBox("请先选择芯片型号！");
        return false;
    }
    log_.LogLine("File \"" + path + "\" has been loaded!");
    // The first 256 KiB are cleared (the last index 0x3FFFF); what lies beyond stays, and
    // stays data of the loads that put it there.
    constexpr std::uint32_t kLastCleared = 0x3FFFF;
    InitialDataBuffer(target_, kLastCleared, 0x00);
    eep_.fill(0x00);
    loaded_ = false;
    std::erase_if(placed_, [](const obj::AddressSpan& s) { return s.last <= kLastCleared; });
    for (obj::AddressSpan& s : placed_)
        s.first = std::max<std::uint64_t>(s.first, kLastCleared + 1u);
    job_.Controls().ProductEdit = sys::Utf8FromPath(sys::PathFromUtf8(path).filename());
    // The sums of the image just cleared are gone; a good load reports the new ones.
    ClearStatusPanels();
    panels_[2] = path;
    host_.Changed(View::StatusBar);
    host_.Changed(View::Job);
    if (LoadFile(path, true)) return true;
    // Nothing is loaded: the status bar names no file.
    ClearStatusPanels();
    return false;
}

bool ImageStore::LoadMoreData(const std::string& path) {
    if (!job_.ChipConfirmed()) {
        host_.OnOutcome(FileOutcome{FileOutcome::Action::Refused, path, "请先选择芯片型号！"});
        host_.MessageBox("请先选择芯片型号！");
        return false;
    }
    log_.LogLine("File \"" + path + "\" has been loaded!");
    return LoadFile(path, true);
}

bool ImageStore::LoadFile(const std::string& path, bool refresh) {
    const JobSettings& job = job_.Settings();
    // Records carry chip addresses: address A lands at ImageBase(job) + A - FlashStart, the same
    // place the blocks are sent from, whatever offset an earlier binary load used.
    const std::uint32_t base = ImageBase(job);
    const std::span<std::uint8_t> destination = base < target_.size()
                                                    ? std::span<std::uint8_t>(target_).subspan(base)
                                                    : std::span<std::uint8_t>();
    obj::Status status;
    std::uint32_t first = fileFirst_, last = fileLast_;
    const std::uint32_t offsetBefore = job.ImageOffset;  // the offset question changes it
    // Data the chip cannot hold refuses the file: cut to the flash range it would be
    // programmed in part, and every unit would report success.
    obj::Fit fit = ChipFit(job);
    switch (ObjectFileKindOf(path)) {
        case ObjectFileKind::IntelHex:
            status = DoOpenFile_HEX32_Routine(path, job.FlashStart, destination, first, last, &fit);
            break;
        case ObjectFileKind::SRecord:
            status = DoOpenFile_SXx_Routine(path, job.FlashStart, destination, first, last, &fit);
            break;
        case ObjectFileKind::Binary: {
            job_.AskImageOffset();
            const std::uint32_t rounded = job.ImageOffset & ~0xFu;
            const std::span<std::uint8_t> at =
                rounded < target_.size() ? std::span<std::uint8_t>(target_).subspan(rounded)
                                         : std::span<std::uint8_t>();
            std::uint32_t lastIndex = 0;
            // The offset may have moved the flash in the image (ImageBase).
            fit = ChipFit(job);
            fit.origin = std::uint64_t{rounded} + AddressShift(job);
            status = DoOpenFile_BIN_Routine(path, at, lastIndex, &fit);
            if (status) {
                first = job.FlashStart + rounded;
                last = first + lastIndex;
            }
            break;
        }
        case ObjectFileKind::Unknown:
            status.error = obj::Diagnostic{path, 0, "not an object file type this program reads",
                                           "use .bin, .hex, .s19/.s28/.s37, .mot, .srec or .sx"};
            break;
    }
    if (!status) {
        // Nothing of a bad file is loaded: the image and the job keep what they held before.
        job_.SetImageOffset(offsetBefore);
        const std::string message = "Load error: " + status.Message();
        host_.OnOutcome(FileOutcome{FileOutcome::Action::Refused, path, status.Message()});
        log_.LogLine(message);
        host_.ErrorBox(message);
        host_.Changed(View::ChipPage);
        return false;
    }
    fileFirst_ = first;
    fileLast_ = last;
    loaded_ = true;
    const std::uint64_t shift = AddressShift(job);
    for (obj::AddressSpan& placed : fit.placed) {
        placed.first -= shift;
        placed.last -= shift;
    }
    NotePlaced(fit.placed);
    host_.OnOutcome(FileOutcome{FileOutcome::Action::Loaded, path, {}});
    ReportRanges(job.FlashStart, job.FlashEnd);
    if (refresh) {
        FillMainGrid(job.FlashStart, job.FlashEnd);
        FillEepGrid();
    }
    host_.Changed(View::ChipPage);
    return true;
}

bool ImageStore::LoadBytes(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    const JobSettings& job = job_.Settings();
    if (bytes.empty()) return false;
    const std::uint64_t at = std::uint64_t{ImageBase(job)} + address - job.FlashStart;
    if (address < job.FlashStart || at + bytes.size() > target_.size()) return false;
    std::copy(bytes.begin(), bytes.end(), target_.begin() + static_cast<std::ptrdiff_t>(at));
    const obj::AddressSpan placed{at, at + bytes.size() - 1};
    NotePlaced({&placed, 1});
    fileFirst_ = address;
    fileLast_ = address + static_cast<std::uint32_t>(bytes.size() - 1);
    loaded_ = true;
    ReportRanges(job.FlashStart, job.FlashEnd);
    FillMainGrid(job.FlashStart, job.FlashEnd);
    FillEepGrid();
    host_.Changed(View::ChipPage);
    return true;
}

void ImageStore::ChipChanged() {
    loaded_ = false;
    // The grid keeps its title row only: the old image no longer belongs to the chip.
    mainGrid_.rows = 0;
    host_.Changed(View::MainGrid);
    // The operator is asked for a file now; the status bar shows none.
    ClearStatusPanels();
    const JobSettings& job = job_.Settings();
    const std::vector<obj::ChipArea> areas = ChipIndexAreas(job);
    const std::optional<obj::AddressSpan> outside = obj::OutsideAreas(placed_, areas);
    if (!outside) return;
    // Data the new chip cannot hold is never to travel with a later load on top of it.
    std::fill(target_.begin(), target_.end(), 0);
    eep_.fill(0);
    placed_.clear();
    const std::uint64_t shift = AddressShift(job);
    const obj::Fit fit = ChipFit(job);
    log_.LogLine("The image holds data from " +
                 Format4("0x%04X", static_cast<std::uint32_t>(outside->first + shift)) + " to " +
                 Format4("0x%04X", static_cast<std::uint32_t>(outside->last + shift)) +
                 ", outside the chip: " + obj::AreasText(fit) +
                 ". The image is cleared; load the object file again.");
}

void ImageStore::ClearStatusPanels() {
    panels_[0] = "文件校验和：";
    panels_[1] = "芯片校验和：";
    panels_[2].clear();
    host_.Changed(View::StatusBar);
}

void ImageStore::NotePlaced(std::span<const obj::AddressSpan> spans) {
    placed_.insert(placed_.end(), spans.begin(), spans.end());
    std::sort(
        placed_.begin(), placed_.end(),
        [](const obj::AddressSpan& a, const obj::AddressSpan& b) { return a.first < b.first; });
    std::vector<obj::AddressSpan> merged;
    for (const obj::AddressSpan& s : placed_) {
        if (!merged.empty() && s.first <= merged.back().last + 1) {
            merged.back().last = std::max(merged.back().last, s.last);
        } else {
            merged.push_back(s);
        }
    }
    placed_ = std::move(merged);
}

void ImageStore::StoreReadBlock(std::size_t at, std::span<const std::uint8_t> data) {
    if (at >= target_.size()) return;
    const std::size_t n = std::min(data.size(), target_.size() - at);
    std::copy_n(data.begin(), n, target_.begin() + static_cast<std::ptrdiff_t>(at));
}

void ImageStore::StoreEepBlock(std::size_t at, std::span<const std::uint8_t> data) {
    // As far as EepSize reaches, within the 4096-byte EEP image.
    const std::size_t limit = std::min<std::size_t>(job_.Settings().EepSize, eep_.size());
    if (at >= limit) return;
    const std::size_t n = std::min(data.size(), limit - at);
    std::copy_n(data.begin(), n, eep_.begin() + static_cast<std::ptrdiff_t>(at));
}

void ImageStore::MarkReadBack(std::uint32_t first, std::uint32_t last) {
    // The image now holds what was read from the chip's flash range.
    const std::uint64_t shift = AddressShift(job_.Settings());
    if (last >= first && first >= shift) {
        const obj::AddressSpan read{first - shift, last - shift};
        NotePlaced({&read, 1});
    }
    if (loaded_) return;
    fileFirst_ = first;
    fileLast_ = last;
    loaded_ = true;
}

void ImageStore::TakeProject(std::span<const std::uint8_t> flash, std::uint32_t placement,
                             std::span<const std::uint8_t> eep, std::uint32_t eepStart) {
    // The image holds the file's data and nothing else.
    std::fill(target_.begin(), target_.end(), 0);
    std::copy(flash.begin(), flash.end(), target_.begin() + placement);
    const std::size_t eepBase = eepStart & ~0xFu;
    for (std::size_t i = 0; i < eep.size() && eepBase + i < target_.size(); ++i)
        target_[eepBase + i] = eep[i];
    eep_.fill(0);
    std::copy_n(eep.begin(), std::min(eep.size(), eep_.size()), eep_.begin());
    fileFirst_ = placement;
    fileLast_ = placement + static_cast<std::uint32_t>(flash.size()) - 1u;
    loaded_ = true;
    placed_.clear();
    std::vector<obj::AddressSpan> spans;
    if (!flash.empty()) spans.push_back({placement, std::uint64_t{placement} + flash.size() - 1});
    if (!eep.empty()) spans.push_back({eepBase, eepBase + eep.size() - 1});
    NotePlaced(spans);
    // The status bar names no object file: the image is the project's.
    panels_[2].clear();
    host_.Changed(View::StatusBar);
}

void ImageStore::ReportRanges(std::uint32_t first, std::uint32_t last) {
    const JobSettings& job = job_.Settings();
    const std::span<const std::uint8_t> image(target_);
    job_.SetImageSums(Crc16CcittFalse(image, first, last), GetBelmarCheckSum(image, first, last),
                      static_cast<std::uint16_t>(0x10000u - GetBinaryCheckSum(image, first, last)));
    if (job.FlashEnd > job.FlashStart) {
        log_.Raw(kSeparatorLine);
        log_.LogLine(Format4("目标Flash首地址 = 0x%04X.", job.FlashStart));
        log_.LogLine(Format4("目标Flash尾地址 = 0x%04X.", job.FlashEnd));
        if (job.EepSize != 0) {
            log_.Raw(kSeparatorLine);
            log_.LogLine(Format4("目标EEP Data首地址 = 0x%04X.", job.EepStart));
            log_.LogLine(Format4("目标EEP Data尾地址 = 0x%04X.", job.EepEnd));
        }
    }
    log_.Raw(kSeparatorLine);
    log_.LogLine(Format4("目标文件首地址 = 0x%04X.", fileFirst_));
    log_.LogLine(Format4("目标文件尾地址 = 0x%04X.", fileLast_));
    log_.Raw(kSeparatorLine);
    log_.LogLine("Chip Flash CRC16 CheckSum = " + hex::Hex4(job.FlashCrc) + ".");
    fileChecksum_ =
        static_cast<std::uint16_t>(0x10000u - GetBinaryCheckSum(image, fileFirst_, fileLast_));
    log_.LogLine("Chip Flash ACC16 CheckSum = " + hex::Hex4(job.ChipChecksum));
    panels_[0] = "文件校验和：" + hex::Hex4(fileChecksum_);
    panels_[1] = "芯片校验和：" + hex::Hex4(job.ChipChecksum);
    host_.Changed(View::StatusBar);
    log_.Raw(kSeparatorLine);
}

void ImageStore::FillMainGrid(std::uint32_t first, std::uint32_t last) {
    const JobSettings& job = job_.Settings();
    mainGrid_.rows = last >= first ? (last - first) / 16 + 1 : 0;
    mainGrid_.sourceBase = job.ImageOffset & ~0xFu;
    mainGrid_.labelBase = mainGrid_.sourceBase;
    mainGrid_.visible = true;
    host_.Changed(View::MainGrid);
}

void ImageStore::FillEepGrid() {
    const JobSettings& job = job_.Settings();
    if (job.EepSize == 0) {
        eepGrid_.visible = false;
        eepGrid_.rows = 0;
    } else {
        eepGrid_.visible = true;
        eepGrid_.rows = std::min<std::uint32_t>(job.EepSize, kEepImageSize) / 16;
        eepGrid_.sourceBase = 0;
        eepGrid_.labelBase = job.EepStart;
    }
    host_.Changed(View::EepGrid);
}

std::string GridCellText(const HexGrid& grid, std::span<const std::uint8_t> source,
                         std::uint32_t row, int column) {
    const std::uint64_t at = std::uint64_t{grid.sourceBase} + std::uint64_t{row} * 16;
    auto byteAt = [&](std::uint64_t i) -> int { return i < source.size() ? source[i] : -1; };
    if (column == 0) return hex::Hex8(grid.labelBase + row * 16);
    if (column >= 1 && column <= 16) {
        const int b = byteAt(at + static_cast<unsigned>(column - 1));
        if (b < 0) return {};
        return hex::Digits2(static_cast<std::uint32_t>(b));
    }
    if (column == 17) {
        std::string ascii;
        for (int j = 0; j < 16; ++j) {
            const int b = byteAt(at + static_cast<unsigned>(j));
            if (b < 0) break;
            // DEL (0x7F) is a control character too.
            ascii.push_back(b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.');
        }
        return ascii;
    }
    return {};
}

void ImageStore::FileSaveBtnClick() {
    if (!loaded_) return;
    const auto choice = host_.AskSaveFileName(kSaveFilter, 1);
    if (!choice) return;
    const ObjectFileKind kind = choice->filterIndex == 2   ? ObjectFileKind::IntelHex
                                : choice->filterIndex == 3 ? ObjectFileKind::SRecord
                                                           : ObjectFileKind::Binary;
    SaveImage(choice->path, kind);
}

bool ImageStore::SaveImage(const std::string& path, ObjectFileKind kind) {
    const JobSettings& job = job_.Settings();
    const std::span<const std::uint8_t> image(target_);
    obj::Status status;
    switch (kind) {
        case ObjectFileKind::IntelHex:
            status = SavInOffstBinaryToHexFileRT(path, image, ImageBase(job), job.FlashStart,
                                                 job.FlashEnd);
            break;
        case ObjectFileKind::SRecord:
            status = SaveInOffstBinaryToMotFileRT(path, image, ImageBase(job), job.FlashStart,
                                                  job.FlashEnd);
            break;
        default:
            status = DoSaveToBinaryFile(path, image, 0, job.FlashEnd - job.FlashStart);
            break;
    }
    if (!status) {
        host_.ErrorBox("Save error: " + status.Message());
        return false;
    }
    return true;
}

std::string ImageStore::FixedDataAddressText(FixedDataArea area) const {
    const JobSettings& job = job_.Settings();
    return Hex8(area == FixedDataArea::Eep ? job.EepStart : job.FlashStart);
}

FixedDataResult ImageStore::WriteFixedData(const std::string& addressText, FixedDataArea area,
                                           FixedDataFormat format, const std::string& data) {
    const JobSettings& job = job_.Settings();
    if (data.empty()) {
        host_.MessageBox("请输入有效的序列号数据!");
        return FixedDataResult::NoData;
    }
    const auto address = ParseInteger(addressText, 64);
    if (!address) {
        job_.ConversionError(addressText);
        return FixedDataResult::BadAddress;
    }
    const auto a = static_cast<std::uint32_t>(*address);
    const std::vector<std::uint8_t> bytes = FixedDataBytes(format, UpperCaseLetters(data));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint32_t at =
            (a + static_cast<std::uint32_t>(i) - job.FlashStart) % kFixedDataWindow;
        target_[at] = bytes[i];
    }
    if (area == FixedDataArea::Main) FillMainGrid(job.FlashStart, job.FlashEnd);
    host_.Changed(View::MainGrid);
    return FixedDataResult::Written;
}

}  // namespace kx
