#include "wrapped_pictures.h"

#include <algorithm>

extern "C" {
#include <libavutil/log.h>
}

namespace talvik_test {

uint8_t WrappedPicture::sizeCode() const {
    const int lengthBytes = record[0] >> 4;
    return record[1 + lengthBytes];
}

std::vector<uint8_t> WrappedPicture::slice() const {
    const int lengthBytes = record[0] >> 4;
    return {record.begin() + 2 + lengthBytes, record.end()};
}

std::vector<WrappedPicture> encodeIntraPictures(int width, int height, int qp, int count,
                                                bool deblocking) {
    av_log_set_level(AV_LOG_ERROR);
    talvik_wrap::EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.qp = qp;
    settings.keyInterval = 1;
    settings.deblocking = deblocking;
    talvik_wrap::ConstrainedEncoder encoder(settings);
    talvik_wrap::Transcoder transcoder(deblocking);
    std::vector<WrappedPicture> pictures;
    auto add = [&](const std::vector<std::vector<uint8_t>>& packets) {
        for (const auto& packet : packets) {
            for (const auto& wrapped : transcoder.wrapAccessUnit(packet))
                pictures.push_back({packet, wrapped.record});
        }
    };
    for (int i = 0; i < count; i++)
        add(encoder.encode(talvik_wrap::makeSyntheticPicture(width, height, i, 7 + qp)));
    add(encoder.flush());
    return pictures;
}

std::vector<uint8_t> pictureRecord(uint8_t headerByte, const std::vector<uint8_t>& slice) {
    std::vector<uint8_t> payload(slice.size() + 1);
    payload[0] = headerByte;
    std::copy(slice.begin(), slice.end(), payload.begin() + 1);
    return talvik_wrap::makeRecord(talvik_wrap::kPictureRecordKind, payload);
}

} // namespace talvik_test
