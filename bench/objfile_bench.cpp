// Object-file parsing speed: a 4 MiB image as Intel HEX (16 and 32 data bytes a record) and
// as S3 records, parsed in memory. Each parse benchmark also times a memcpy of the same text
// in the same run and reports how many times longer the parse takes ("x_memcpy"); the
// bytes_per_second column is the parser's speed over the record text.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/ObjectFile.h"

namespace {

namespace obj = kx::obj;

// The values index the vector built in Text, so the order here must match the order of the three
// Format calls there.
enum class Form { Intel16, Intel32, S3 };

// All three texts are built on the first call and kept for the life of the process. The library
// may call a benchmark function several times while it settles on an iteration count, and the
// later calls reuse them.
const std::string& Text(Form form) {
    static const std::vector<std::string> texts = [] {
        std::vector<std::uint8_t> image(obj::kImageSize);
        // The fixed seed gives the same image on every run, so results stay comparable.
        std::mt19937 rng(1);
        for (auto& b : image) b = static_cast<std::uint8_t>(rng());
        obj::ObjectData data;
        data.Add(0, image);
        return std::vector<std::string>{obj::FormatIntelHex(data, {16, 2}),
                                        obj::FormatIntelHex(data, {32, 2}),
                                        obj::FormatSRecord(data, {16, 4})};
    }();
    return texts[static_cast<int>(form)];
}

// Mean seconds for one copy of text, over kRounds copies into a buffer that is already mapped.
double MemcpySeconds(const std::string& text) {
    std::vector<char> to(text.size());
    std::memcpy(to.data(), text.data(), text.size());  // fault the pages in
    constexpr int kRounds = 20;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        std::memcpy(to.data(), text.data(), text.size());
        // Without these two barriers the compiler could drop the copies, as nothing reads the
        // buffer.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kRounds;
}

void BM_ParseObjectText(benchmark::State& state, Form form) {
    // Fetched before the clock starts, so building the texts is never timed.
    const std::string& text = Text(form);
    const double reference = MemcpySeconds(text);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The result is destroyed at the end of each pass, so freeing it counts as parse time.
        auto r =
            form == Form::S3 ? obj::ParseSRecord(text, "bench") : obj::ParseIntelHex(text, "bench");
        if (!r) state.SkipWithError(r.Message().c_str());
        benchmark::DoNotOptimize(r.data.bytes.data());
    }
    // Seconds per parse, the same unit as reference: 0.010 s against a 0.001 s copy gives x_memcpy
    // = 10.
    const double each =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
        static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["x_memcpy"] = each / reference;
}

void BM_MemcpyObjectText(benchmark::State& state) {
    const std::string& text = Text(Form::Intel16);
    std::vector<char> to(text.size());
    for (auto _ : state) {
        std::memcpy(to.data(), text.data(), text.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_FormatIntelHex16(benchmark::State& state) {
    std::vector<std::uint8_t> image(obj::kImageSize, 0xA5);
    obj::ObjectData data;
    data.Add(0, image);
    // The text's length is known only after formatting; each pass stores it, and the byte rate
    // then counts text produced, not image bytes read.
    std::size_t n = 0;
    for (auto _ : state) {
        std::string t = obj::FormatIntelHex(data);
        n = t.size();
        benchmark::DoNotOptimize(t.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

}  // namespace

BENCHMARK_CAPTURE(BM_ParseObjectText, intel_hex_16, Form::Intel16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseObjectText, intel_hex_32, Form::Intel32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseObjectText, s3_records_16, Form::S3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyObjectText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatIntelHex16)->Unit(benchmark::kMillisecond);
