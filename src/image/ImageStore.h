// The target and EEP images: opening and adding object files, the range and checksum report,
// the hex grids as data, fixed data written into the image, and saving the image.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/Host.h"
#include "image/FixedData.h"
#include "image/ObjectFile.h"
#include "job/JobState.h"
#include "log/MessageLog.h"

namespace kx {

inline constexpr std::size_t kTargetImageSize = 0x400000;
inline constexpr std::size_t kEepImageSize = 4096;

// The object-file formats, by file name extension.
enum class ObjectFileKind : std::uint8_t { Unknown, Binary, IntelHex, SRecord };
ObjectFileKind ObjectFileKindOf(const std::string& path);

// A hex grid as data: rows of 16 bytes from sourceBase, labelled from labelBase.
struct HexGrid {
    std::uint32_t rows = 0;  // data rows, without the title row
    std::uint32_t sourceBase = 0;
    std::uint32_t labelBase = 0;
    bool visible = false;
};
// Column 0: "0x%0.8x" label; 1 … 16: "%0.2x" bytes; 17: the bytes as text ('.' outside 0x20 …
// 0x7E).
std::string GridCellText(const HexGrid& grid, std::span<const std::uint8_t> source,
                         std::uint32_t row, int column);

// StatusBar1's four panels: file checksum, chip checksum, file info, on-line counter.
using StatusBarTexts = std::array<std::string, 4>;

class ImageStore {
  public:
    ImageStore(Host& host, MessageLog& log, JobState& job, StatusBarTexts& panels)
        : host_(host), log_(log), job_(job), panels_(panels) {}
    ImageStore(const ImageStore&) = delete;
    ImageStore& operator=(const ImageStore&) = delete;

    // The main flash image, indexed by chip address (4 MiB), and the EEP image.
    std::span<const std::uint8_t> Target() const { return target_; }
    std::span<const std::uint8_t> Eep() const { return eep_; }
    bool Loaded() const { return loaded_; }
    // The address range the last load covered, and the ACC16 checksum of that range.
    std::uint32_t FileFirst() const { return fileFirst_; }
    std::uint32_t FileLast() const { return fileLast_; }
    std::uint16_t FileChecksum() const { return fileChecksum_; }
    const HexGrid& MainGrid() const { return mainGrid_; }
    const HexGrid& EepGrid() const { return eepGrid_; }

    // ---- object files ----
    // "&加载数据" / F3 and "加载更多数据": ask for a file, then open or add it.
    void FileOpenBtnClick();
    void SpdBtnLoadMoreClick();
    // Open: the image is cleared and the file loaded; Load more: the file lands on top.
    // False when nothing was loaded (the reason is shown and logged).
    bool OpenObjectFile(const std::string& path);
    bool LoadMoreData(const std::string& path);
    bool LoadFile(const std::string& path, bool refresh);
    // Bytes from memory placed as an object file's records at chip address `address` on, on
    // top of the image, then the range report and the grids as after a file load. False, and
    // nothing changed, when they reach past the image.
    bool LoadBytes(std::uint32_t address, std::span<const std::uint8_t> bytes);
    // "&Save Memory to File" / F2, and saving in a given format.
    void FileSaveBtnClick();
    bool SaveImage(const std::string& path, ObjectFileKind kind);

    void ReportRanges(std::uint32_t first, std::uint32_t last);
    void FillMainGrid(std::uint32_t first, std::uint32_t last);
    void FillEepGrid();
    // The chip name box took another chip (its parameters already applied): the image is no
    // longer loaded, the grid keeps its title row only and the status bar no longer shows the
    // file and its sums. An image holding data the new chip cannot hold is cleared, and the
    // log says why.
    void ChipChanged();

    // ---- what other components put into the images ----
    // A block read back from the chip (main flash at index `at`, or EEP within EepSize).
    void StoreReadBlock(std::size_t at, std::span<const std::uint8_t> data);
    void StoreEepBlock(std::size_t at, std::span<const std::uint8_t> data);
    // After a chip read: an image not loaded before now holds the flash range.
    void MarkReadBack(std::uint32_t first, std::uint32_t last);
    // A project file's job: flash at placement, EEP data at eepStart (rounded down to 16) in
    // the target image and from 0 in the EEP image; everything else zero. The range report
    // and grids follow.
    void TakeProject(std::span<const std::uint8_t> flash, std::uint32_t placement,
                     std::span<const std::uint8_t> eep, std::uint32_t eepStart);

    // ---- fixed data ("Config S/N Constant") ----
    // The dialog's radio groups; they keep their last choice between showings.
    FixedDataChoice& FixedData() { return fixedData_; }
    // The dialog's address field for an area: FlashStart or EepStart as "0x%0.8x".
    std::string FixedDataAddressText(FixedDataArea area) const;
    // The dialog's OK: writes data at the address into the target image.
    FixedDataResult WriteFixedData(const std::string& addressText, FixedDataArea area,
                                   FixedDataFormat format, const std::string& data);

  private:
    // The status bar without a file: the two sums without values, no path.
    void ClearStatusPanels();
    // Records that loads put data at these image index ranges.
    void NotePlaced(std::span<const obj::AddressSpan> spans);

    Host& host_;
    MessageLog& log_;
    JobState& job_;
    StatusBarTexts& panels_;
    std::vector<std::uint8_t> target_ = std::vector<std::uint8_t>(kTargetImageSize, 0);
    std::array<std::uint8_t, kEepImageSize> eep_{};
    bool loaded_ = false;
    std::uint32_t fileFirst_ = 0;
    std::uint32_t fileLast_ = 0;
    std::uint16_t fileChecksum_ = 0;
    // The image index ranges that loads have put data at since the image was last cleared,
    // merged and in order.
    std::vector<obj::AddressSpan> placed_;
    HexGrid mainGrid_;
    HexGrid eepGrid_;
    FixedDataChoice fixedData_;
};

}  // namespace kx
