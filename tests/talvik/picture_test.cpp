// Picture records: size codes and the buffers they fix, pictures of another
// size, the reduced slice header's checks, damaged pictures, and the two
// output forms (packed YUYV and plane hand-out).
#include "talvik/include/talvik.h"
#include "tests/talvik/wrapped_pictures.h"
#include "tools/talvik-wrap/bit_writer.h"
#include "tools/talvik-wrap/h264_syntax.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using talvik_test::encodeIntraPictures;
using talvik_test::pictureRecord;

// The -1 and null defaults are marks: a test that finds them unchanged after a call knows the
// decoder wrote nothing there, whatever result it returned.
struct Output {
    int width = -1, height = -1, lumaStride = -1;
    unsigned char *y = nullptr, *u = nullptr, *v = nullptr;
};

// Owns one decoder handle for the length of a scope. Planes returned through Output are read only
// while their Decoder is alive.
struct Decoder {
    void* handle = talvik_open();
    ~Decoder() { talvik_close(handle); }
    // Passes a null destination with stride 0, so it suits the plane hand-out; the packed form
    // needs a caller buffer, and OutputForms calls telmor_decodePic directly for it.
    int decode(const Bytes& buffer, Output& out, int convert = 0) {
        return telmor_decodePic(handle, buffer.data(), static_cast<int>(buffer.size()), nullptr, 0,
                                &out.width, &out.height, convert, &out.y, &out.u, &out.v,
                                &out.lumaStride);
    }
};

// The reduced slice with its header fields replaced.
Bytes rewriteSliceHeader(const Bytes& slice, uint32_t firstMb, int32_t qpDelta) {
    // Exp-Golomb fields vary in length, so replacing one shifts every later bit: first_mb 0 takes
    // 1 bit, 1 takes 3. The header is therefore parsed and written again rather than patched in
    // place.
    talvik_wrap::RbspReader in(slice);
    in.ue();
    const uint32_t sliceType = in.ue();
    const uint32_t pps = in.ue();
    // frame_num has a fixed width of 4 bits here; reading and writing must use the same width or
    // the rest of the slice is misread.
    const uint32_t frameNum = in.bits(4);
    in.se();
    talvik_wrap::BitWriter out;
    out.putUe(firstMb);
    out.putUe(sliceType);
    out.putUe(pps);
    out.putBits(frameNum, 4);
    out.putSe(qpDelta);
    // The macroblock data is copied bit by bit, because its alignment within a byte may differ
    // from the source.
    while (in.position() < in.size())
        out.putBit(in.bit());
    return out.bytes();
}

// Drops whatever lies between the rows, so pictures with different strides compare equal when
// their visible samples do.
Bytes planeCopy(const unsigned char* plane, int stride, int width, int height) {
    Bytes out;
    for (int row = 0; row < height; row++)
        out.insert(out.end(), plane + row * stride, plane + row * stride + width);
    return out;
}

TEST(Picture, SizeCodesFixTheGeometry) {
    struct Case {
        uint8_t header;
        int width;
        int height;
    };
    const Case cases[] = {{0x00, 720, 576}, {0x24, 352, 144}, {0x1A, 352, 288}, {0x2C, 176, 144},
                          {0x35, 160, 128}, {0x13, 640, 240}, {0x09, 704, 480}};
    for (const Case& c : cases) {
        const auto pictures = encodeIntraPictures(c.width, c.height, 34, 1);
        // Each case needs its own decoder: once a first picture has fixed the size, one of another
        // size is skipped with result 0 and would not show its geometry.
        Decoder decoder;
        Output out;
        ASSERT_EQ(decoder.decode(pictureRecord(c.header, pictures[0].slice()), out), 0)
            << int(c.header);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        // 16 samples of padding on each side of a row: a width of 176 gives a stride of 208.
        EXPECT_EQ(out.lumaStride, c.width + 32);
        // The chroma planes follow the padded luma plane of the same picture.
        const ptrdiff_t paddedLuma = ptrdiff_t(c.width + 32) * (c.height + 32);
        // Both pointers aim at the first visible sample, 16 rows and columns into padded luma but
        // 8 into padded chroma. For 176 x 144 that is 208 * 176 - 3344 + 840 = 34104 bytes.
        EXPECT_EQ(out.u - out.y,
                  paddedLuma - (16 * (c.width + 32) + 16) + 8 * (c.width + 32) / 2 + 8);
    }
}

TEST(Picture, FirstHeaderMustBeValid) {
    const auto pictures = encodeIntraPictures(176, 144, 30, 1);
    const Bytes slice = pictures[0].slice();
    // 0x6C is the valid 0x2C with bit 0x40 set. That bit is refused only in the header that fixes
    // the size; the next test sets it on a later picture and expects success.
    for (uint8_t bad :
         {uint8_t{0x6C}, uint8_t{0x38}, uint8_t{0x3C}, uint8_t{0x2E}, uint8_t{0x2F}}) {
        Decoder decoder;
        Output out;
        EXPECT_EQ(decoder.decode(pictureRecord(bad, slice), out), 1) << int(bad);
        EXPECT_EQ(out.width, -1);
        // The decoder stayed without a size: a valid first picture still decodes.
        EXPECT_EQ(decoder.decode(pictureRecord(0x2C, slice), out), 0) << int(bad);
        EXPECT_EQ(out.width, 176);
    }
}

TEST(Picture, LaterPicturesIgnoreReservedBitsAndSkipOtherSizes) {
    const auto pictures = encodeIntraPictures(352, 144, 30, 2);
    Decoder decoder;
    Output out;
    ASSERT_EQ(decoder.decode(pictureRecord(0x24, pictures[0].slice()), out), 0);
    // 0x64 is 0x24 with bit 0x40 set, and still counts as the same size.
    EXPECT_EQ(decoder.decode(pictureRecord(0x64, pictures[1].slice()), out), 0);
    const Output afterSecond = out;
    Output untouched;
    // A skipped picture also returns 0, so the result alone does not tell it from a decoded one;
    // the unchanged outputs do.
    EXPECT_EQ(decoder.decode(pictureRecord(0x25, pictures[0].slice()), untouched), 0);
    EXPECT_EQ(untouched.width, -1);
    EXPECT_EQ(untouched.y, nullptr);
    // The skipped picture changed nothing: the second picture is still out.
    EXPECT_EQ(afterSecond.width, 352);
}

// A slice that does not start at macroblock 0 fails, and the previous
// picture stays intact in the planes handed out for it.
TEST(Picture, FailedPictureKeepsThePreviousOne) {
    const auto pictures = encodeIntraPictures(176, 144, 28, 2);
    Decoder decoder;
    Output first;
    ASSERT_EQ(decoder.decode(pictures[0].record, first), 0);
    // The planes remain decoder memory, so the samples are copied now to have something to compare
    // with after later calls.
    const Bytes firstY = planeCopy(first.y, first.lumaStride, 176, 144);
    const Bytes firstU = planeCopy(first.u, first.lumaStride / 2, 88, 72);

    Output failed = first;
    // The delta counts from 26, so 28 - 26 keeps the QP the pictures were encoded with and
    // first_mb is the one intended change.
    const Bytes shifted = rewriteSliceHeader(pictures[1].slice(), 1, 28 - 26);
    EXPECT_EQ(decoder.decode(pictureRecord(0x2C, shifted), failed), 1);
    EXPECT_EQ(failed.y, first.y);
    EXPECT_EQ(planeCopy(first.y, first.lumaStride, 176, 144), firstY);
    EXPECT_EQ(planeCopy(first.u, first.lumaStride / 2, 88, 72), firstU);

    // Truncated halfway, the second picture fails the same way.
    const Bytes secondSlice = pictures[1].slice();
    // The header at the front survives the cut, so this failure comes later, in the macroblock
    // data, after decoding has begun.
    const Bytes halfSlice(secondSlice.begin(), secondSlice.begin() + secondSlice.size() / 2);
    EXPECT_EQ(decoder.decode(pictureRecord(0x2C, halfSlice), failed), 1);
    EXPECT_EQ(planeCopy(first.y, first.lumaStride, 176, 144), firstY);

    // The decoder is still usable: the intact second picture decodes.
    Output second;
    ASSERT_EQ(decoder.decode(pictures[1].record, second), 0);
    // A new picture goes to a different buffer from the one last handed out, which is how a
    // failure can leave the earlier planes intact.
    EXPECT_NE(second.y, first.y);
    EXPECT_NE(planeCopy(second.y, second.lumaStride, 176, 144), firstY);
}

TEST(Picture, SliceQpBounds) {
    const auto pictures = encodeIntraPictures(176, 144, 12, 1);
    struct Case {
        int32_t qpDelta;
        int result;
    };
    // Slice QP is 26 plus the delta and must lie in 0 to 51: -26 gives 0, 25 gives 51, -27 gives
    // -1 and 26 gives 52. The huge values catch narrowing: 1 << 30 cut to 16 bits would be 0 and
    // pass as QP 26.
    const Case cases[] = {{-26, 0}, {25, 0}, {-27, 1}, {26, 1}, {-100000, 1}, {1 << 30, 1}};
    for (const Case& c : cases) {
        Decoder decoder;
        Output out;
        const Bytes slice = rewriteSliceHeader(pictures[0].slice(), 0, c.qpDelta);
        EXPECT_EQ(decoder.decode(pictureRecord(0x2C, slice), out), c.result) << c.qpDelta;
    }
}

// Damaged slices of every length and with flipped bits either decode or fail;
// none crashes, reads outside its buffer or leaves the decoder unusable.
TEST(Picture, DamagedSlicesFailCleanly) {
    const auto pictures = encodeIntraPictures(176, 144, 24, 1);
    const Bytes slice = pictures[0].slice();
    Decoder reference;
    Output expected;
    ASSERT_EQ(reference.decode(pictures[0].record, expected), 0);
    const Bytes expectedY = planeCopy(expected.y, expected.lumaStride, 176, 144);

    // One decoder takes all the damage, so state left behind by any failure can show up in the
    // final comparison.
    Decoder decoder;
    Output out;
    // Length 0 is included: a record with its header byte and no slice data must fail too.
    for (size_t length = 0; length < slice.size(); length += 97) {
        const Bytes cut(slice.begin(), slice.begin() + length);
        EXPECT_EQ(decoder.decode(pictureRecord(0x2C, cut), out), 1) << length;
    }
    // A fixed seed repeats the same damage on each run, so a failing trial can be reproduced.
    uint32_t rng = 12345;
    for (int trial = 0; trial < 60; trial++) {
        Bytes damaged = slice;
        for (int flip = 0; flip < 4; flip++) {
            rng = rng * 1103515245u + 12345u;
            // The low three bits of this generator run through all eight values before repeating
            // (6, 7, 4, 5, 2, 3, 0, 1 from this seed), so the flips of one trial hit different bit
            // positions and cannot cancel out.
            damaged[(rng >> 8) % damaged.size()] ^= static_cast<uint8_t>(1u << (rng % 8));
        }
        // Flipped bits may still form a valid slice with other content, so both results are
        // allowed and the samples are not compared.
        const int result = decoder.decode(pictureRecord(0x2C, damaged), out);
        EXPECT_TRUE(result == 0 || result == 1);
    }
    ASSERT_EQ(decoder.decode(pictures[0].record, out), 0);
    EXPECT_EQ(planeCopy(out.y, out.lumaStride, 176, 144), expectedY);
}

// The three planes of a decoded 176 x 144 picture, packed.
Bytes pictureCopy(const Output& out) {
    // Rows are joined without padding, Y then U then V: 25344 + 6336 + 6336 = 38016 bytes.
    Bytes all = planeCopy(out.y, out.lumaStride, 176, 144);
    const Bytes u = planeCopy(out.u, out.lumaStride / 2, 88, 72);
    const Bytes v = planeCopy(out.v, out.lumaStride / 2, 88, 72);
    all.insert(all.end(), u.begin(), u.end());
    all.insert(all.end(), v.begin(), v.end());
    return all;
}

// Damaged P pictures: whatever their vectors and skip runs claim, decoding
// stays inside the picture buffers and the decoder goes on: from the next
// key picture on it decodes exactly as a decoder that never saw the damage.
TEST(Picture, DamagedPredictedPicturesFailCleanly) {
    // A key interval of 100 over 4 pictures makes the first a key picture and leaves the other
    // three predicted.
    const auto pictures = talvik_test::encodePictures(176, 144, 16, 4, 100);
    ASSERT_EQ(pictures.size(), 4u);
    Decoder intact;
    std::vector<Bytes> clean;
    for (const auto& picture : pictures) {
        Output out;
        ASSERT_EQ(intact.decode(picture.record, out), 0);
        clean.push_back(pictureCopy(out));
    }
    Decoder decoder;
    Output out;
    // The key picture goes in first so that the damaged ones have a reference to predict from.
    ASSERT_EQ(decoder.decode(pictures[0].record, out), 0);
    uint32_t rng = 777;
    for (int trial = 0; trial < 60; trial++) {
        // Picks pictures 1, 2 and 3 in turn, never the key picture.
        Bytes damaged = pictures[1 + trial % 3].slice();
        for (int flip = 0; flip < 3; flip++) {
            rng = rng * 1103515245u + 12345u;
            damaged[(rng >> 8) % damaged.size()] ^= static_cast<uint8_t>(1u << (rng % 8));
        }
        // Damage that still decodes becomes the reference for the next trial, so errors may pile
        // up; the loop below clears them by starting again at the key picture.
        const int result = decoder.decode(pictureRecord(0x2C, damaged), out);
        EXPECT_TRUE(result == 0 || result == 1);
    }
    for (size_t i = 0; i < pictures.size(); i++) {
        ASSERT_EQ(decoder.decode(pictures[i].record, out), 0);
        EXPECT_EQ(pictureCopy(out), clean[i]) << "picture " << i << " after the damage";
    }
}

// A damaged P picture that fails leaves the reference as it was: the intact
// picture and those after it then decode as if the damaged one never came.
TEST(Picture, FailedPredictedPictureLeavesTheReference) {
    const auto pictures = talvik_test::encodePictures(176, 144, 16, 4, 100);
    ASSERT_EQ(pictures.size(), 4u);
    Decoder intact;
    std::vector<Bytes> clean;
    for (const auto& picture : pictures) {
        Output out;
        ASSERT_EQ(intact.decode(picture.record, out), 0);
        clean.push_back(pictureCopy(out));
    }
    int failures = 0;
    uint32_t rng = 4242;
    for (int trial = 0; trial < 60; trial++) {
        const size_t damagedIndex = 1 + trial % 3;
        Bytes damaged = pictures[damagedIndex].slice();
        if (trial % 2) {
            // Multiplying before dividing keeps between 1/6 and 5/6 of the bytes, never the whole
            // slice: trial 7 keeps 3/6.
            damaged.resize(damaged.size() * (1 + trial % 5) / 6); // cut short
        } else {
            for (int flip = 0; flip < 3; flip++) {
                rng = rng * 1103515245u + 12345u;
                damaged[(rng >> 8) % damaged.size()] ^= static_cast<uint8_t>(1u << (rng % 8));
            }
        }
        // A fresh decoder is fed the intact pictures before the damaged one, so the reference is
        // known exactly when the damage arrives.
        Decoder decoder;
        Output out;
        for (size_t i = 0; i < damagedIndex; i++)
            ASSERT_EQ(decoder.decode(pictures[i].record, out), 0);
        // A damaged picture that decodes rightly replaces the reference, so the later pictures
        // would differ; only failures are followed up.
        if (decoder.decode(pictureRecord(0x2C, damaged), out) != 1)
            continue;
        failures++;
        for (size_t i = damagedIndex; i < pictures.size(); i++) {
            ASSERT_EQ(decoder.decode(pictures[i].record, out), 0);
            EXPECT_EQ(pictureCopy(out), clean[i]) << "trial " << trial << ", picture " << i;
        }
    }
    // Guards against an empty test: without enough failures the comparisons above would hardly
    // run. Half of the 60 trials are cuts.
    EXPECT_GE(failures, 30);
}

TEST(Picture, PcmMacroblocksAreRefused) {
    talvik_wrap::BitWriter slice;
    slice.putUe(0); // first_mb_in_slice
    slice.putUe(2); // slice_type I
    slice.putUe(0); // pic_parameter_set_id
    slice.putBits(0, 4);
    slice.putSe(0);
    slice.putUe(25); // I_PCM
    // One macroblock of 8-bit samples: 256 luma and 64 for each chroma plane.
    for (int i = 0; i < 384; i++)
        slice.putBits(0x80, 8);
    Decoder decoder;
    Output out;
    EXPECT_EQ(decoder.decode(pictureRecord(0x2C, slice.bytes()), out), 1);
}

// Flag 1 packs YUYV rows into the caller's buffer and leaves the bytes after
// 2 x width alone; any other flag hands out the planes.
TEST(Picture, OutputForms) {
    const auto pictures = encodeIntraPictures(176, 144, 20, 1);
    Decoder planesDecoder;
    Output planes;
    ASSERT_EQ(planesDecoder.decode(pictures[0].record, planes, 0), 0);
    Output flagTwo;
    Decoder flagTwoDecoder;
    ASSERT_EQ(flagTwoDecoder.decode(pictures[0].record, flagTwo, 2), 0);
    EXPECT_EQ(flagTwo.lumaStride, 176 + 32);
    EXPECT_EQ(planeCopy(flagTwo.y, flagTwo.lumaStride, 176, 144),
              planeCopy(planes.y, planes.lumaStride, 176, 144));

    // 352 is exactly 2 x 176, with no spare bytes; the second stride leaves 40 at the end of each
    // row.
    for (int stride : {352, 352 + 40}) {
        // The 0xAB fill makes any write beyond the packed pixels visible.
        Bytes packed(size_t(stride) * 144, 0xAB);
        Decoder decoder;
        int width = 0, height = 0;
        unsigned char* untouched = nullptr;
        // In this form the plane pointers and the stride output may be null, and the one plane
        // pointer passed must stay unset.
        ASSERT_EQ(telmor_decodePic(decoder.handle, pictures[0].record.data(),
                                   static_cast<int>(pictures[0].record.size()), packed.data(),
                                   stride, &width, &height, 1, &untouched, nullptr, nullptr,
                                   nullptr),
                  0);
        EXPECT_EQ(width, 176);
        EXPECT_EQ(untouched, nullptr);
        const int cs = planes.lumaStride / 2;
        for (int row = 0; row < 144; row++) {
            const uint8_t* line = packed.data() + row * stride;
            for (int i = 0; i < 88; i++) {
                // Four bytes carry two pixels that share one U and one V. Chroma rows are
                // repeated, not interpolated: row 3 uses chroma row 1. The last group, i = 87,
                // fills bytes 348 to 351 from luma columns 174 and 175.
                ASSERT_EQ(line[4 * i], planes.y[row * planes.lumaStride + 2 * i]);
                ASSERT_EQ(line[4 * i + 1], planes.u[(row / 2) * cs + i]);
                ASSERT_EQ(line[4 * i + 2], planes.y[row * planes.lumaStride + 2 * i + 1]);
                ASSERT_EQ(line[4 * i + 3], planes.v[(row / 2) * cs + i]);
            }
            for (int extra = 352; extra < stride; extra++)
                ASSERT_EQ(line[extra], 0xAB) << row;
        }
        // Rows 0 and 1 share a chroma row, so their first U bytes match.
        EXPECT_EQ(packed[stride + 1], packed[1]);
    }
}

TEST(Picture, FilteredOutputIsTheCompactCopy) {
    const auto pictures = encodeIntraPictures(176, 144, 36, 1);
    Decoder decoder;
    // Set before the first picture, so the very first output is already filtered.
    telmor_decodeDeblockEnable(decoder.handle, 1);
    Output out;
    ASSERT_EQ(decoder.decode(pictures[0].record, out), 0);
    // No padding here: the stride equals the width and the planes follow each other directly,
    // unlike the 208 of the unfiltered hand-out.
    EXPECT_EQ(out.lumaStride, 176);
    EXPECT_EQ(out.u, out.y + 176 * 144);
    EXPECT_EQ(out.v, out.u + 88 * 72);
}

// Decoders on different threads share only the kernel table: each decodes
// its stream exactly as a decoder alone does.
TEST(Picture, DecodersOnSeveralThreads) {
    const auto pictures = encodeIntraPictures(176, 144, 22, 3);
    std::vector<Bytes> expected;
    {
        // The expected samples are finished before any thread starts; from then on the threads
        // only read them.
        Decoder decoder;
        for (const auto& picture : pictures) {
            Output out;
            ASSERT_EQ(decoder.decode(picture.record, out), 0);
            expected.push_back(planeCopy(out.y, out.lumaStride, 176, 144));
        }
    }
    constexpr int kThreads = 4;
    // Each thread writes only its own element, so no lock is needed, and a -1 left over would
    // reveal a thread that stored no count.
    std::vector<int> mismatches(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // t is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            Decoder decoder;
            int wrong = 0;
            for (int round = 0; round < 5; round++) {
                for (size_t i = 0; i < pictures.size(); i++) {
                    Output out;
                    // The order matters: after a failed decode the planes may still be null, and
                    // the short circuit keeps planeCopy from reading them.
                    if (decoder.decode(pictures[i].record, out) != 0 ||
                        planeCopy(out.y, out.lumaStride, 176, 144) != expected[i])
                        wrong++;
                }
            }
            mismatches[t] = wrong;
        });
    }
    // The counts may be read only after every join.
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(mismatches[t], 0) << t;
}

} // namespace
