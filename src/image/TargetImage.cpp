// The target and EEP images: opening and adding object files, the range and checksum report,
// the hex grids as data, and saving the image.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "app/Core.h"
#include "system/Files.h"
#include "image/Crc16.h"
#include "image/ObjectFileRoutines.h"

namespace kx {

namespace {

// The order counts: the open dialogs preselect entry 5, the one for all hex and binary files.
constexpr const char* kOpenFilter =
    "All Files (*.*)|*.*|All Binary Files (*.Bin)|*.Bin|All Intel Hex Files (*.Hex)|*.Hex|"
    "All Motorola Hex Files(*.S19)|*.S19;|All Hex/Binary Files "
    "(*.Hex,*.S1*,*.Bin)|*.Hex;*.S1*;*.Bin";
// FileSaveBtnClick turns the position of an entry into the file kind, so a change of order here
// needs the same change there.
constexpr const char* kSaveFilter =
    "All Binary Files(*.BIN)|*.BIN|Intel Hex Files(*.HEX)|*.HEX|Motorola S-record "
    "Files(*.mot)|*.S19";

// The format must hold exactly one unsigned conversion. Text beyond 95 bytes is cut; %04X is a
// least width, so 0x12345 prints all five digits.
std::string Format4(const char* format, std::uint32_t value) {
    char text[96];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(value));
    return text;
}

std::string UpperExtension(const std::string& path) {
    std::string ext = sys::Utf8FromPath(sys::PathFromUtf8(path).extension());
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes of a UTF-8 name can be.
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

// Goes by the extension alone, in any letter case, and never looks into the file. A wrongly named
// file is therefore handed to the wrong reader.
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

void Core::FileOpenBtnClick() {
    if (!ChipConfirmed) {
        host_.MessageBox("请先选择芯片型号！");
        return;
    }
    const auto choice = host_.AskOpenFileName(kOpenFilter, 5);
    if (!choice) return;
    OpenObjectFile(choice->path);
}

// Differs from FileOpenBtnClick only in keeping the present image, onto which the new file is
// laid.
void Core::SpdBtnLoadMoreClick() {
    if (!ChipConfirmed) {
        host_.MessageBox("请先选择芯片型号！");
        return;
    }
    const auto choice = host_.AskOpenFileName(kOpenFilter, 5);
    if (!choice) return;
    LoadMoreData(choice->path);
}

// Starts a new image: both buffers are cleared before the file is read. If the load then fails,
// the old image is not brought back.
bool Core::OpenObjectFile(const std::string& path) {
    if (!ChipConfirmed) {
        host_.OnOutcome(FileOutcome{FileOutcome::Action::Refused, path, "请先选择芯片型号！"});
        host_.MessageBox("请先选择芯片型号！");
        return false;
    }
    LogLine("File \"" + path + "\" has been loaded!");
    InitialDataBuffer(TargetImage, 0x3FFFF, 0x00);
    EepImage.fill(0x00);
    // Stays false until LoadFile succeeds, which keeps FileSaveBtnClick from saving a cleared
    // image after a bad file.
    ImageLoaded = false;
    Controls.ProductEdit = sys::Utf8FromPath(sys::PathFromUtf8(path).filename());
    // The sums of the image just cleared are gone; a good load reports the new ones.
    statusPanels_[0] = "文件校验和：";
    statusPanels_[1] = "芯片校验和：";
    statusPanels_[2] = path;
    host_.Changed(View::StatusBar);
    host_.Changed(View::Job);
    return LoadFile(path, true);
}

// Clears nothing, so bytes the new file does not cover stay and those it covers are replaced.
// After a failure ImageLoaded keeps its earlier value.
bool Core::LoadMoreData(const std::string& path) {
    if (!ChipConfirmed) {
        host_.OnOutcome(FileOutcome{FileOutcome::Action::Refused, path, "请先选择芯片型号！"});
        host_.MessageBox("请先选择芯片型号！");
        return false;
    }
    LogLine("File \"" + path + "\" has been loaded!");
    return LoadFile(path, true);
}

// Shared by opening and adding. The file kind picks the loader and the place in TargetImage; the
// job's ranges, the report and the grids are updated only after a good load.
bool Core::LoadFile(const std::string& path, bool refresh) {
    // Records carry chip addresses: address A lands at ImageBase() + A - FlashStart, the same
    // place the blocks are sent from, whatever offset an earlier binary load used.
    const std::uint32_t base = ImageBase();
    // subspan is undefined for a start beyond the end, so a base outside the image gives an empty
    // destination, in which no data fits.
    const std::span<std::uint8_t> destination =
        base < TargetImage.size() ? std::span<std::uint8_t>(TargetImage).subspan(base)
                                  : std::span<std::uint8_t>();
    obj::Status status;
    std::uint32_t first = FileFirst, last = FileLast;
    const std::uint32_t offsetBefore = Job.ImageOffset;  // the offset question changes it
    switch (ObjectFileKindOf(path)) {
        case ObjectFileKind::IntelHex:
            // Destination index 0 stands for FlashStart, so a record with a lower address is
            // refused.
            status = DoOpenFile_HEX32_Routine(path, Job.FlashStart, destination, first, last);
            break;
        case ObjectFileKind::SRecord:
            status = DoOpenFile_SXx_Routine(path, Job.FlashStart, destination, first, last);
            break;
        case ObjectFileKind::Binary: {
            // Must come before the offset is read, as the question can change Job.ImageOffset.
            AskImageOffset();
            // Rounded down to a multiple of 16, as in FillMainGrid, so the file starts at the
            // beginning of a grid row: 0x1234 becomes 0x1230.
            const std::uint32_t rounded = Job.ImageOffset & ~0xFu;
            const std::span<std::uint8_t> at =
                rounded < TargetImage.size() ? std::span<std::uint8_t>(TargetImage).subspan(rounded)
                                             : std::span<std::uint8_t>();
            std::uint32_t lastIndex = 0;
            status = DoOpenFile_BIN_Routine(path, at, lastIndex);
            if (status) {
                // The file has no addresses, so they are made up from its place: FlashStart
                // 0x8000, offset 0x100 and 0x200 bytes give 0x8100 to 0x82FF.
                first = Job.FlashStart + rounded;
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
        Job.ImageOffset = offsetBefore;
        const std::string message = "Load error: " + status.Message();
        host_.OnOutcome(FileOutcome{FileOutcome::Action::Refused, path, status.Message()});
        LogLine(message);
        host_.ErrorBox(message);
        host_.Changed(View::ChipPage);
        return false;
    }
    // Set before ReportRanges, which reads both for the file checksum. After an added file they
    // describe that file only, not the union with the earlier ones.
    FileFirst = first;
    FileLast = last;
    ImageLoaded = true;
    host_.OnOutcome(FileOutcome{FileOutcome::Action::Loaded, path, {}});
    ReportRanges(Job.FlashStart, Job.FlashEnd);
    if (refresh) {
        FillMainGrid(Job.FlashStart, Job.FlashEnd);
        FillEepGrid();
    }
    host_.Changed(View::ChipPage);
    return true;
}

// Computes the sums, keeps them in the job and writes them to the log and the status bar. It reads
// FileFirst and FileLast besides its arguments, so they must be up to date.
void Core::ReportRanges(std::uint32_t first, std::uint32_t last) {
    const std::span<const std::uint8_t> image(TargetImage);
    Job.FlashCrc = Crc16CcittFalse(image, first, last);
    Job.LibChecksum = GetBelmarCheckSum(image, first, last);
    // Two's complement of the 16-bit sum: 0x1234 gives 0xEDCC. The cast brings a sum of 0 back
    // from 0x10000 to 0.
    Job.ChipChecksum = static_cast<std::uint16_t>(0x10000u - GetBinaryCheckSum(image, first, last));
    if (Job.FlashEnd > Job.FlashStart) {
        log_.Raw(kSeparatorLine);
        LogLine(Format4("目标Flash首地址 = 0x%04X.", Job.FlashStart));
        LogLine(Format4("目标Flash尾地址 = 0x%04X.", Job.FlashEnd));
        if (Job.EepSize != 0) {
            log_.Raw(kSeparatorLine);
            LogLine(Format4("目标EEP Data首地址 = 0x%04X.", Job.EepStart));
            LogLine(Format4("目标EEP Data尾地址 = 0x%04X.", Job.EepEnd));
        }
    }
    log_.Raw(kSeparatorLine);
    LogLine(Format4("目标文件首地址 = 0x%04X.", FileFirst));
    LogLine(Format4("目标文件尾地址 = 0x%04X.", FileLast));
    log_.Raw(kSeparatorLine);
    LogLine(Format4("Chip Flash CRC16 CheckSum = 0x%04X.", Job.FlashCrc));
    // Same form as the chip checksum but over the file's range; this one goes to the status bar
    // and not to the log.
    FileChecksum =
        static_cast<std::uint16_t>(0x10000u - GetBinaryCheckSum(image, FileFirst, FileLast));
    LogLine(Format4("Chip Flash ACC16 CheckSum = 0x%04X", Job.ChipChecksum));
    statusPanels_[0] = Format4("文件校验和：0x%04X", FileChecksum);
    statusPanels_[1] = Format4("芯片校验和：0x%04X", Job.ChipChecksum);
    host_.Changed(View::StatusBar);
    log_.Raw(kSeparatorLine);
}

// Sets only the shape and the origin of the grid; no bytes are copied, and GridCellText makes the
// text from them cell by cell.
void Core::FillMainGrid(std::uint32_t first, std::uint32_t last) {
    // Both ends are inclusive and a part row counts: 0x8000 to 0xFFFF gives 0x7FFF / 16 + 1 = 2048
    // rows. The test keeps a reversed range from wrapping.
    MainGrid.rows = last >= first ? (last - first) / 16 + 1 : 0;
    MainGrid.sourceBase = Job.ImageOffset & ~0xFu;
    // Rows are labelled with image offsets here, while the EEP grid uses chip addresses from
    // EepStart.
    MainGrid.labelBase = MainGrid.sourceBase;
    MainGrid.visible = true;
    host_.Changed(View::MainGrid);
}

void Core::FillEepGrid() {
    if (Job.EepSize == 0) {
        EepGrid.visible = false;
        EepGrid.rows = 0;
    } else {
        EepGrid.visible = true;
        // The size is limited to the buffer, then divided down, so 0x20 bytes make 2 rows.
        EepGrid.rows = std::min<std::uint32_t>(Job.EepSize, EepImage.size()) / 16;
        EepGrid.sourceBase = 0;
        EepGrid.labelBase = Job.EepStart;
    }
    host_.Changed(View::EepGrid);
}

// Column 0 is the row label, 1 to 16 are the bytes in hex and 17 is the row as characters. Other
// columns, and bytes past the end of source, give empty text.
std::string GridCellText(const HexGrid& grid, std::span<const std::uint8_t> source,
                         std::uint32_t row, int column) {
    // Formed in 64 bits so that a high row cannot wrap around to the start of source.
    const std::uint64_t at = std::uint64_t{grid.sourceBase} + std::uint64_t{row} * 16;
    // -1 marks a place past the end, which no byte value from 0 to 255 can be mistaken for.
    auto byteAt = [&](std::uint64_t i) -> int { return i < source.size() ? source[i] : -1; };
    char text[24];
    if (column == 0) {
        std::snprintf(text, sizeof text, "0x%08X",
                      static_cast<unsigned>(grid.labelBase + row * 16));
        return text;
    }
    if (column >= 1 && column <= 16) {
        const int b = byteAt(at + static_cast<unsigned>(column - 1));
        if (b < 0) return {};
        std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(b));
        return text;
    }
    if (column == 17) {
        std::string ascii;
        for (int j = 0; j < 16; ++j) {
            const int b = byteAt(at + static_cast<unsigned>(j));
            // The first missing byte ends the row, so the text of the last row may be shorter than
            // 16 characters.
            if (b < 0) break;
            // DEL (0x7F) is a control character too.
            ascii.push_back(b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.');
        }
        return ascii;
    }
    return {};
}

void Core::FileSaveBtnClick() {
    if (!ImageLoaded) return;
    const auto choice = host_.AskSaveFileName(kSaveFilter, 1);
    if (!choice) return;
    // The chosen filter decides the format, whatever extension the name has; an index other than 2
    // or 3 means binary.
    const ObjectFileKind kind = choice->filterIndex == 2   ? ObjectFileKind::IntelHex
                                : choice->filterIndex == 3 ? ObjectFileKind::SRecord
                                                           : ObjectFileKind::Binary;
    SaveImage(choice->path, kind);
}

// Only reads the image and the job, so a failed save leaves both as they were and can be tried
// again.
bool Core::SaveImage(const std::string& path, ObjectFileKind kind) {
    const std::span<const std::uint8_t> image(TargetImage);
    obj::Status status;
    switch (kind) {
        case ObjectFileKind::IntelHex:
            // The byte for FlashStart is taken from ImageBase(), the same mapping LoadFile uses
            // for records, so a saved file loads back to the same place.
            status =
                SavInOffstBinaryToHexFileRT(path, image, ImageBase(), Job.FlashStart, Job.FlashEnd);
            break;
        case ObjectFileKind::SRecord:
            status = SaveInOffstBinaryToMotFileRT(path, image, ImageBase(), Job.FlashStart,
                                                  Job.FlashEnd);
            break;
        default:
            // The difference is the last index, not the size: 0x8000 to 0xFFFF gives 0x7FFF.
            status = DoSaveToBinaryFile(path, image, 0, Job.FlashEnd - Job.FlashStart);
            break;
    }
    if (!status) {
        host_.ErrorBox("Save error: " + status.Message());
        return false;
    }
    return true;
}

}  // namespace kx
