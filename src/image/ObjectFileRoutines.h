// KorvexRHB: the nine entry points through which the program reads and writes object files
// and sums images. They are thin wrappers over the object-file library (ObjectFile.h) that
// work on the caller's image directly and return the outcome, so a caller can report a bad
// file; on failure the destination and the out values are left as they were.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "image/ObjectFile.h"

namespace kx {

// Fills image[0] through image[lastIndex] (the system passes 0x3FFFF) with fill; a last
// index beyond the image is cut at its end.
void InitialDataBuffer(std::span<std::uint8_t> image, std::uint32_t lastIndex, std::uint8_t fill);

// With a fit, the three loaders below take a file only when all of its data lies inside the
// chip's areas (obj::CheckFit), and then fill fit->placed; data outside the destination is
// then an error as well. Without one, only the destination limits a load.

// Copies a raw binary file to the start of destination; lastIndex := file size - 1. An empty
// file, or one longer than destination, is an error. With a fit, byte i has address
// fit->origin + i.
obj::Status DoOpenFile_BIN_Routine(const std::string& path, std::span<std::uint8_t> destination,
                                   std::uint32_t& lastIndex, obj::Fit* fit = nullptr);

// Loads an Intel HEX file: the byte for address A goes to destination[A - base]. first and
// last := the lowest and highest address that carried data. Any address outside
// base .. base + destination.size() - 1 makes the whole file an error.
obj::Status DoOpenFile_HEX32_Routine(const std::string& path, std::uint32_t base,
                                     std::span<std::uint8_t> destination, std::uint32_t& first,
                                     std::uint32_t& last, obj::Fit* fit = nullptr);

// As DoOpenFile_HEX32_Routine, for a Motorola S-record file.
obj::Status DoOpenFile_SXx_Routine(const std::string& path, std::uint32_t base,
                                   std::span<std::uint8_t> destination, std::uint32_t& first,
                                   std::uint32_t& last, obj::Fit* fit = nullptr);

// Writes image[firstIndex] through image[lastIndex] as a raw binary file (the system passes
// firstIndex 0).
obj::Status DoSaveToBinaryFile(const std::string& path, std::span<const std::uint8_t> image,
                               std::uint32_t firstIndex, std::uint32_t lastIndex);

// Writes addresses start through end as Intel HEX, the byte for address A taken from
// image[offset + A - start]; 16 data bytes a record.
obj::Status SavInOffstBinaryToHexFileRT(const std::string& path,
                                        std::span<const std::uint8_t> image, std::uint32_t offset,
                                        std::uint32_t start, std::uint32_t end);

// As SavInOffstBinaryToHexFileRT, as Motorola S-records in the shortest address form that
// holds end.
obj::Status SaveInOffstBinaryToMotFileRT(const std::string& path,
                                         std::span<const std::uint8_t> image, std::uint32_t offset,
                                         std::uint32_t start, std::uint32_t end);

// The 16-bit sum of image[first..last]; the system shows its two's complement as the ACC16
// checksum.
std::uint16_t GetBinaryCheckSum(std::span<const std::uint8_t> image, std::uint32_t first,
                                std::uint32_t last);

// Fletcher-16 of image[first..last] (docs/object-files.md), kept with the job and in project
// files.
std::uint16_t GetBelmarCheckSum(std::span<const std::uint8_t> image, std::uint32_t first,
                                std::uint32_t last);

}  // namespace kx
