// Two builds of libtalvik compared on the same intra pictures in one process:
//   talvik_ab LIB_A LIB_B [WIDTH HEIGHT [ROUNDS]]
// Each library is loaded into its own link-map namespace (dlmopen), so two
// files of the same soname live side by side. In every round both decode the
// whole picture set several times, in alternating order, and the round's
// ratio is B's pictures per second over A's; the median of the rounds is
// printed with each side's fastest round. Interleaving the two in small
// slices puts them under the same machine noise, which lets steps of about
// 1% be seen that separate benchmark runs cannot tell apart.
#include "bench/intra_stream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace {

using OpenFunction = void* (*)();
using CloseFunction = void (*)(void*);
using DecodeFunction = int (*)(void*, const unsigned char*, int, unsigned char*, int, int*, int*,
                               int, unsigned char**, unsigned char**, unsigned char**, int*);

struct Library {
    void* handle = nullptr;
    OpenFunction open = nullptr;
    CloseFunction close = nullptr;
    DecodeFunction decode = nullptr;
};

bool load(const char* path, Library* library) {
    library->handle = dlmopen(LM_ID_NEWLM, path, RTLD_NOW | RTLD_LOCAL);
    if (!library->handle) {
        std::fprintf(stderr, "talvik_ab: %s\n", dlerror());
        return false;
    }
    library->open = reinterpret_cast<OpenFunction>(dlsym(library->handle, "talvik_open"));
    library->close = reinterpret_cast<CloseFunction>(dlsym(library->handle, "talvik_close"));
    library->decode = reinterpret_cast<DecodeFunction>(dlsym(library->handle, "telmor_decodePic"));
    if (!library->open || !library->close || !library->decode) {
        std::fprintf(stderr, "talvik_ab: %s lacks the decoding functions\n", path);
        return false;
    }
    return true;
}

// Seconds one decoder takes for `passes` passes over the records; negative
// when a picture failed.
double decodeSeconds(const Library& library, void* decoder,
                     const std::vector<std::vector<uint8_t>>& records, int passes) {
    int width, height, stride;
    unsigned char *y, *u, *v;
    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < passes; ++pass)
        for (const auto& record : records)
            if (library.decode(decoder, record.data(), static_cast<int>(record.size()), nullptr, 0,
                               &width, &height, 0, &y, &u, &v, &stride) != 0)
                return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: talvik_ab LIB_A LIB_B [WIDTH HEIGHT [ROUNDS]]\n");
        return 2;
    }
    const int width = argc > 4 ? std::atoi(argv[3]) : 720;
    const int height = argc > 4 ? std::atoi(argv[4]) : 576;
    const int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 60;
    Library a, b;
    if (!load(argv[1], &a) || !load(argv[2], &b))
        return 1;
    const auto& records = bench::intraStreamFor(width, height).records;
    // About 20 ms of decoding per slice at either size.
    const int passes = std::max(1, 2 * 352 * 288 * 10 / (width * height));
    void* decoderA = a.open();
    void* decoderB = b.open();
    std::vector<double> ratios, secondsA, secondsB;
    for (int round = 0; round < rounds + 2; ++round) {
        const bool aFirst = round % 2 == 0;
        const double first =
            decodeSeconds(aFirst ? a : b, aFirst ? decoderA : decoderB, records, passes);
        const double second =
            decodeSeconds(aFirst ? b : a, aFirst ? decoderB : decoderA, records, passes);
        if (first < 0.0 || second < 0.0) {
            std::fprintf(stderr, "talvik_ab: a picture failed to decode\n");
            return 1;
        }
        if (round < 2)
            continue; // warming up
        const double timeA = aFirst ? first : second;
        const double timeB = aFirst ? second : first;
        secondsA.push_back(timeA);
        secondsB.push_back(timeB);
        ratios.push_back(timeA / timeB);
    }
    a.close(decoderA);
    b.close(decoderB);
    const double pictures = double(passes) * double(records.size());
    std::printf("%dx%d, %d rounds of %d pictures: B/A speed median %.4f (A best %.3f ms, B best "
                "%.3f ms a picture)\n",
                width, height, rounds, static_cast<int>(pictures), median(ratios),
                *std::min_element(secondsA.begin(), secondsA.end()) * 1000.0 / pictures,
                *std::min_element(secondsB.begin(), secondsB.end()) * 1000.0 / pictures);
    return 0;
}
