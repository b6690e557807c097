// Conversion tables, the table-driven reference converter and the start-up
// choice of the converter every caller goes through.
#include "player/video/yuv_to_bgr.h"

#include "player/video/yuv_to_bgr_rows.h"

#include <atomic>
#include <mutex>

namespace corvexa {

namespace {

YuvToBgrTables g_tables;
std::once_flag g_installOnce;
// Stays null until install() has run, which is how installedYuvToBgrConverter() recognises the
// first use.
std::atomic<YuvToBgrConverter> g_converter{nullptr};

void fillTables(YuvToBgrTables& t) {
    for (int i = 0; i < 256; ++i) {
        // With neutral chroma (128) the other terms are 0, so luma 235 gives 219 * 9535 = 2088165,
        // and shifted right by 13 that is 254.
        t.luma[i] = (i - 16) * 9535;
        t.vToRed[i] = (i - 128) * 13074;
        t.vToGreen[i] = (i - 128) * 6660;
        t.uToGreen[i] = (i - 128) * 3203;
        t.uToBlue[i] = (i - 128) * 16531;
    }
}

void install() {
    // Filled directly: going through yuvToBgrTables() here would re-enter the call_once that is
    // running this function.
    fillTables(g_tables);
    YuvToBgrConverter best = ConvertYuv420ToBgr24_c;
    // Widest vectors first, as the first match wins: a processor with both AVX2 and SSE4.1 gets
    // AVX2.
    if (cpuHasAvx512Vbmi())
        best = ConvertYuv420ToBgr24_avx512;
    else if (cpuHasAvx2())
        best = ConvertYuv420ToBgr24_avx2;
    else if (cpuHasSse41())
        best = ConvertYuv420ToBgr24_sse41;
    // Stored last with release order, so a thread that loads the pointer with acquire also sees
    // the filled tables.
    g_converter.store(best, std::memory_order_release);
}

} // namespace

void InstallYuvToBgrConverter() {
    std::call_once(g_installOnce, install);
}

const YuvToBgrTables& yuvToBgrTables() {
    InstallYuvToBgrConverter();
    return g_tables;
}

YuvToBgrConverter installedYuvToBgrConverter() {
    YuvToBgrConverter converter = g_converter.load(std::memory_order_acquire);
    if (!converter) {
        InstallYuvToBgrConverter();
        // Not null now: call_once returns only after install() has finished, even when another
        // thread ran it.
        converter = g_converter.load(std::memory_order_acquire);
    }
    return converter;
}

bool cpuHasAvx512Vbmi() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
#else
    return false;
#endif
}

bool cpuHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool cpuHasSse41() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("sse4.1");
#else
    return false;
#endif
}

void ConvertYuv420ToBgr24_c(uint8_t* dst, int dstWidth, const uint8_t* y, const uint8_t* u,
                            const uint8_t* v, int yStride, int uvStride, int width, int height) {
    const YuvToBgrTables& t = yuvToBgrTables();
    walkRowPairs(dst, dstWidth, y, u, v, yStride, uvStride, width, height,
                 [&t](const RowPair& rows, int columnPairs) {
                     // Starts at pair 0 to cover the whole row; the AVX2 kernel calls the same
                     // function for its leftovers, such as pairs 8 and 9 of 10.
                     convertColumnPairs_c(rows, t, 0, columnPairs);
                 });
}

} // namespace corvexa
