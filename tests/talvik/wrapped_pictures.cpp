/*
 * Makes the test streams: synthetic scenes go through the encoder, and the transcoder turns each
 * packet into picture records kept beside the packet they came from. The accessors take a record
 * apart into size code and slice, and pictureRecord builds one from such parts, so a test can
 * alter either and wrap it again.
 */
#include "tests/talvik/wrapped_pictures.h"

#include <algorithm>

extern "C" {
#include <libavutil/log.h>
}

namespace talvik_test {

uint8_t WrappedPicture::sizeCode() const {
    // The upper four bits of the first byte count the length bytes: with 2 of them the size code
    // is at index 3 and the slice starts at 4.
    const int lengthBytes = record[0] >> 4;
    return record[1 + lengthBytes];
}

std::vector<uint8_t> WrappedPicture::slice() const {
    const int lengthBytes = record[0] >> 4;
    return {record.begin() + 2 + lengthBytes, record.end()};
}

namespace {

// Independent pictures for intra streams; for predicted ones a still texture
// whose middle brightens a little from picture to picture.
talvik_wrap::YuvPicture scene(int width, int height, int index, bool independent, uint32_t seed) {
    if (independent)
        return talvik_wrap::makeSyntheticPicture(width, height, index, seed);
    talvik_wrap::YuvPicture p = talvik_wrap::makeSyntheticPicture(width, height, 0, seed);
    for (int y = height / 4; y < height * 3 / 4; y++)
        for (int x = width / 4; x < width * 3 / 4; x++) {
            uint8_t& sample = p.y[size_t(y) * width + x];
            // Scaling to 3/4 first leaves headroom: 255 becomes 191, so the sum fits a byte up to
            // index 16.
            sample = static_cast<uint8_t>(sample * 3 / 4 + 4 * index);
        }
    return p;
}

} // namespace

std::vector<WrappedPicture> encodePictures(int width, int height, int qp, int count,
                                           int keyInterval) {
    av_log_set_level(AV_LOG_ERROR);
    talvik_wrap::EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.qp = qp;
    settings.keyInterval = keyInterval;
    talvik_wrap::ConstrainedEncoder encoder(settings);
    talvik_wrap::Transcoder transcoder;
    std::vector<WrappedPicture> pictures;
    auto add = [&](const std::vector<std::vector<uint8_t>>& packets) {
        for (const auto& packet : packets) {
            for (const auto& wrapped : transcoder.wrapAccessUnit(packet))
                pictures.push_back({packet, wrapped.record});
        }
    };
    for (int i = 0; i < count; i++)
        add(encoder.encode(scene(width, height, i, keyInterval == 1, 7 + qp)));
    // Collects pictures the encoder still holds; without it the result could be short.
    add(encoder.flush());
    return pictures;
}

std::vector<WrappedPicture> encodeIntraPictures(int width, int height, int qp, int count) {
    return encodePictures(width, height, qp, count, 1);
}

std::vector<uint8_t> pictureRecord(uint8_t headerByte, const std::vector<uint8_t>& slice) {
    std::vector<uint8_t> payload(slice.size() + 1);
    payload[0] = headerByte;
    std::copy(slice.begin(), slice.end(), payload.begin() + 1);
    return talvik_wrap::makeRecord(talvik_wrap::kPictureRecordKind, payload);
}

} // namespace talvik_test
