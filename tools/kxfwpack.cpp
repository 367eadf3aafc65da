// kxfwpack: turns a raw programmer firmware image into a firmware file (VozIRID.FWR), and
// checks or unpacks such a file. docs/firmware-file.md gives the layout.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "channels/FirmwareFormat.h"
#include "image/ObjectFile.h"
#include "system/UsageLine.h"

namespace {

// Command-line front end for packing, checking and unpacking firmware files; the format work is
// done by kx::fw. main first walks all the arguments, collecting options and file names, and only
// then picks the mode, so options and files may come in any order. Checking and unpacking read the
// file, have it decoded and stop at the first bad status. Packing validates the image before
// anything is written. Messages go to stderr, results to stdout.
const char* const kUsage =
    "usage: kxfwpack [options] IMAGE [OUT]      pack IMAGE into OUT (default VozIRID.FWR)\n"
    "       kxfwpack --check FILE               check a firmware file and describe it\n"
    "       kxfwpack --unpack FILE OUT          write the unmasked firmware of FILE to OUT\n"
    "  --version TEXT   the firmware's version text written into the file, up to 8 bytes\n"
    "                   (default V1.00); not kxfwpack's own version\n"
    "  --words W        the block word W (4096 …); default: just enough blocks for IMAGE\n"
    "  --seed N         seed of the pseudo-random mask word, key table and filler\n"
    "  --force          pack an image whose every fourth byte is not 0 (those bytes never\n"
    "                   reach the unit); without it such an image is refused\n"
    "  -V, --program-version   print kxfwpack's own version\n"
    "exit status: 0 done, 1 a file could not be read or written or is no good firmware\n"
    "file, 2 bad usage or an image refused\n";

// An empty file gives an empty vector, not nullopt, so callers that need content must test for it
// separately.
std::optional<std::vector<std::uint8_t>> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Reports its own failure on stderr, so callers just return 1 and do not go through Fail, which
// would print a second message.
bool Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const kx::obj::Status st = kx::obj::WriteFileReplacing(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!st) std::fprintf(stderr, "kxfwpack: %s\n", st.Message().c_str());
    return static_cast<bool>(st);
}

// Base 0 lets the prefix choose the base: 4096 and 0x1000 are the same number, while 010 is 8.
// Empty text is refused up front because strtoul would return 0 for it with end on the terminator,
// which looks like a good parse. Trailing characters, as in 12k, are refused too.
std::optional<std::uint32_t> Number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (*end != '\0' || v > 0xFFFFFFFFul) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

// The switch has no default, so a compiler that checks enum switches can point out a status added
// later without a text here.
const char* StatusText(kx::fw::LoadStatus s) {
    switch (s) {
        case kx::fw::LoadStatus::Ok:
            return "good";
        case kx::fw::LoadStatus::TooLarge:
            return "larger than the 65536-byte firmware buffer";
        case kx::fw::LoadStatus::BadSignature:
            return "not a firmware file (signature)";
        case kx::fw::LoadStatus::BlockWordTooLow:
            return "block word W below 4096";
        case kx::fw::LoadStatus::LengthBeyondFile:
            return "firmware length L beyond the end of the file";
        case kx::fw::LoadStatus::BadSum:
            return "wrong sum";
    }
    return "?";
}

// Returns the exit status for a failed run, so main can write return Fail(...) in one step.
int Fail(const std::string& text) {
    std::fprintf(stderr, "kxfwpack: %s\n", text.c_str());
    return 1;
}

constexpr int kBadUsage = 2;

// A usage error: one line, not the whole help.
int Usage(const std::string& error) {
    std::fputs(kx::sys::UsageErrorLine("kxfwpack", error).c_str(), stderr);
    return kBadUsage;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    kx::fw::PackOptions options;
    std::vector<std::string> files;
    std::string mode = "pack";
    bool force = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument and moves i past it, so each option must call it once only. The
        // argument is taken whatever it looks like: --version --force sets the version text to
        // "--force" and leaves force off.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "-V" || a == "--program-version") {
            std::printf("kxfwpack %s\n", KX_PROGRAM_VERSION);
            return 0;
        } else if (a == "--force") {
            force = true;
        } else if (a == "--check" || a == "--unpack") {
            // Repeating the same mode is accepted; only a mix of the two is refused. substr(2)
            // drops the dashes, leaving the mode names tested after the loop.
            if (mode != "pack" && mode != a.substr(2))
                return Usage("--check and --unpack do not go together");
            mode = a.substr(2);
        } else if (a == "--version") {
            const auto v = value();
            // The limit counts bytes, not characters, so a UTF-8 text with accents reaches it
            // sooner.
            if (!v || v->empty() || v->size() > kx::fw::kVersionSize)
                return Usage("--version needs a text of 1 to 8 bytes");
            options.version = *v;
        } else if (a == "--words") {
            const auto v = value();
            const auto n = v ? Number(*v) : std::nullopt;
            // The upper bound must be tested before the cast to 16 bits: 65536 would become 0,
            // which further down means that no block word was chosen.
            if (!n || *n < kx::fw::kMinBlockWord || *n > 0xFFFF)
                return Usage("--words needs a number from 4096 to 65535");
            options.blockWord = static_cast<std::uint16_t>(*n);
        } else if (a == "--seed") {
            const auto v = value();
            const auto n = v ? Number(*v) : std::nullopt;
            if (!n) return Usage("--seed needs a number from 0 to 4294967295");
            options.seed = *n;
        } else if (!a.empty() && a[0] == '-') {
            // A file whose name starts with a dash lands here as well; it has to be given with a
            // path, such as ./-image.
            return Usage("unknown option " + a);
        } else {
            files.push_back(a);
        }
    }

    if (mode == "check" || mode == "unpack") {
        if (mode == "check" && files.size() != 1)
            return Usage(files.empty() ? "--check needs a FILE" : "--check takes one FILE");
        if (mode == "unpack" && files.size() != 2) return Usage("--unpack needs a FILE and an OUT");
        const auto file = ReadAll(files[0]);
        if (!file) return Fail("cannot read " + files[0]);
        const kx::fw::Unpacked u = kx::fw::Unpack(*file);
        if (u.status != kx::fw::LoadStatus::Ok) return Fail(files[0] + ": " + StatusText(u.status));
        if (mode == "unpack") {
            // Only the first u.length bytes are firmware to write out; the buffer is cut there.
            std::vector<std::uint8_t> firmware(u.firmware.begin(), u.firmware.begin() + u.length);
            return Write(files[1], firmware) ? 0 : 1;
        }
        std::printf("%s: version \"%s\", W %u, %u blocks of 2048 bytes, firmware %u bytes\n",
                    files[0].c_str(), u.version.c_str(), unsigned{u.blockWord}, unsigned{u.blocks},
                    unsigned{u.length});
        // Only a warning, and the exit status stays 0. With 2048-byte blocks, 3 blocks cover 6144
        // bytes, so a firmware length of 7000 is reported here.
        if (std::size_t{u.blocks} * kx::fw::kBlockBytes < u.length)
            std::printf("warning: the blocks cover only the first %zu bytes\n",
                        std::size_t{u.blocks} * kx::fw::kBlockBytes);
        return 0;
    }

    if (files.empty()) return Usage("no IMAGE given");
    if (files.size() > 2) return Usage("too many files: IMAGE and OUT at most");
    const auto image = ReadAll(files[0]);
    if (!image) return Fail("cannot read " + files[0]);
    if (image->empty() || image->size() > kx::fw::kMaxFirmware)
        return Fail(files[0] + ": the image must hold 1 to " +
                    std::to_string(kx::fw::kMaxFirmware) + " bytes");
    // The unit takes three bytes of every four: a fourth byte that is not 0 is firmware that
    // would silently not arrive.
    for (std::size_t i = 3; i < image->size(); i += 4) {
        // A 10-byte image has bytes 3 and 7 tested; an incomplete last group has no fourth byte to
        // test.
        if ((*image)[i] == 0) continue;
        if (!force) {
            std::fprintf(stderr,
                         "kxfwpack: %s: byte %zu is 0x%02X, not 0; the fourth byte of every "
                         "group of four does not travel to the unit (--force packs it anyway)\n",
                         files[0].c_str(), i, unsigned{(*image)[i]});
            return 2;
        }
        std::fprintf(stderr,
                     "kxfwpack: warning: byte %zu is not 0; the fourth byte of every group of "
                     "four does not travel to the unit\n",
                     i);
        // With --force one warning, for the first such byte, stands for the whole image.
        break;
    }
    // Computed here for the warning and the summary line; Pack receives the options unchanged,
    // with blockWord still 0 when --words was not given.
    const std::uint16_t w =
        options.blockWord != 0 ? options.blockWord : kx::fw::BlockWordFor(image->size());
    const std::size_t blocks = kx::fw::BlockCount(w);
    // Can arise when --words asks for fewer blocks than the image needs. The file is still packed
    // and written.
    if (blocks * kx::fw::kBlockBytes < image->size())
        std::fprintf(stderr,
                     "kxfwpack: warning: W %u gives %zu blocks, which carry only %zu bytes\n",
                     unsigned{w}, blocks, blocks * kx::fw::kBlockBytes);
    const std::vector<std::uint8_t> file = kx::fw::Pack(*image, options);
    const std::string out = files.size() == 2 ? files[1] : "VozIRID.FWR";
    if (!Write(out, file)) return 1;
    std::printf("%s: %zu bytes of firmware, W %u, %zu blocks, file %zu bytes\n", out.c_str(),
                image->size(), unsigned{w}, blocks, file.size());
    return 0;
}
