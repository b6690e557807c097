#include "player/engine/talvik_video_decoder.h"

#include "talvik/include/talvik.h"

#include <climits>

namespace corvexa {

namespace {

constexpr int kPictureRecordKind = 1;
constexpr int kValueRecordKind = 0;
constexpr size_t kValueRecordBytes = 2;
constexpr unsigned kSliceTypeI = 2;
// The data an area hands back: libtalvik keeps 256 bytes per area.
constexpr size_t kAreaDataBytes = 256;

// Reads the unsigned Exp-Golomb values of the reduced slice header.
class BitCursor {
public:
    BitCursor(const uint8_t* data, size_t length) : m_data(data), m_bits(length * 8) {}

    // False when the value runs past the data or is wider than 31 bits.
    bool readUe(unsigned& value) {
        int zeros = 0;
        for (;;) {
            if (m_pos >= m_bits || zeros > 31)
                return false;
            if (bit())
                break;
            ++zeros;
        }
        unsigned suffix = 0;
        for (int i = 0; i < zeros; ++i) {
            if (m_pos >= m_bits)
                return false;
            suffix = (suffix << 1) | bit();
        }
        value = ((1u << zeros) - 1) + suffix;
        return true;
    }

private:
    unsigned bit() {
        const unsigned b = (m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1;
        ++m_pos;
        return b;
    }

    const uint8_t* m_data;
    size_t m_bits;
    size_t m_pos = 0;
};

class TalvikVideoDecoder final : public IVideoDecoder {
public:
    TalvikVideoDecoder(void* handle, IPictureSink& sink, const std::atomic<bool>& deblocking,
                       IMotionObserver* motionObserver)
        : m_handle(handle), m_sink(sink), m_deblocking(deblocking),
          m_motionObserver(motionObserver) {}
    ~TalvikVideoDecoder() override { talvik_close(m_handle); }
    TalvikVideoDecoder(const TalvikVideoDecoder&) = delete;
    TalvikVideoDecoder& operator=(const TalvikVideoDecoder&) = delete;

    bool decode(const uint8_t* data, size_t length, uint32_t second, uint32_t milliseconds,
                bool) override {
        if (length > static_cast<size_t>(INT_MAX))
            return false;
        const int inLength = static_cast<int>(length);
        const TalvikPictureKind kind = talvikPictureKind(data, length);
        // A decoder keeps the size of its first picture for life: a picture
        // of another size needs a new one.
        unsigned char sizeCode = 0;
        if (telmor_getFrameByte(data, inLength, &sizeCode) == TALVIK_OK) {
            if (m_sizeCode >= 0 && sizeCode != m_sizeCode && !reopen())
                return false;
            m_sizeCode = sizeCode;
        }
        if (m_waitForKey && kind == TalvikPictureKind::Other)
            return true;
        const bool deblocking = m_deblocking.load(std::memory_order_relaxed);
        if (deblocking != m_deblockingApplied) {
            telmor_decodeDeblockEnable(m_handle, deblocking ? 1 : 0);
            m_deblockingApplied = deblocking;
        }
        int width = 0, height = 0, lumaStride = 0;
        unsigned char *y = nullptr, *u = nullptr, *v = nullptr;
        if (telmor_decodePic(m_handle, data, inLength, nullptr, 0, &width, &height,
                             TALVIK_OUTPUT_PLANES, &y, &u, &v, &lumaStride) != TALVIK_OK) {
            m_waitForKey = true;
            return true;
        }
        if (kind == TalvikPictureKind::Key)
            m_waitForKey = false;
        MotionAreas areas;
        const bool haveRecord = readMotion(areas);
        if (haveRecord && m_motionObserver)
            m_motionObserver->onMotionAreas(areas, second, milliseconds);
        if (y) {
            PictureDescriptor picture{width,          height,        y, u, v, lumaStride,
                                      lumaStride / 2, lumaStride / 2};
            // The areas go with the picture they came with, so whoever shows
            // the picture shows its areas and never an older picture's.
            if (haveRecord && motionMacroblockMask(areas, width, height, m_motionMask))
                picture.motionMacroblocks = m_motionMask.data();
            m_sink.OnDecodedPicture(picture, second, milliseconds);
        }
        return true;
    }

private:
    // The motion record of the last decoded payload; false when it had none.
    bool readMotion(MotionAreas& areas) {
        unsigned short mask = 0, values[2] = {};
        unsigned char* data[2] = {};
        const int state = telmor_area_get_info(m_handle, &mask, values, data);
        if (state == TALVIK_MOTION_NO_RECORD)
            return false;
        areas.state = state == TALVIK_MOTION_IN_AREAS   ? MotionState::InAreas
                      : state == TALVIK_MOTION_NO_AREAS ? MotionState::NoAreas
                                                        : MotionState::None;
        areas.mask = mask;
        for (int k = 0; k < 2; ++k) {
            areas.values[k] = values[k];
            areas.data[k] = data[k];
        }
        return true;
    }

    bool reopen() {
        void* handle = talvik_open();
        if (!handle)
            return false;
        talvik_close(m_handle);
        m_handle = handle;
        m_deblockingApplied = false; // a new decoder starts with the filter off
        m_waitForKey = true;
        return true;
    }

    void* m_handle;
    IPictureSink& m_sink;
    const std::atomic<bool>& m_deblocking;
    IMotionObserver* m_motionObserver;
    std::vector<uint8_t> m_motionMask; // the last picture's areas, worker thread only
    bool m_deblockingApplied = false;
    int m_sizeCode = -1;
    // Set from the open and after a refused picture until a key picture decodes.
    bool m_waitForKey = true;
};

} // namespace

TalvikPictureKind talvikPictureKind(const uint8_t* data, size_t length) {
    size_t pos = 0;
    while (data && pos < length) {
        const int width = data[pos] >> 4;
        const int kind = data[pos] & 0x0f;
        if (width < 1 || width > 3 || pos + 1 + static_cast<size_t>(width) > length)
            return TalvikPictureKind::None;
        size_t payloadLength = 0;
        for (int i = 0; i < width; ++i)
            payloadLength |= size_t{data[pos + 1 + static_cast<size_t>(i)]} << (8 * i);
        const size_t payload = pos + 1 + static_cast<size_t>(width);
        if (kind == kPictureRecordKind) {
            if (payloadLength > length - payload || payloadLength < 2)
                return TalvikPictureKind::None;
            // After the size-code byte: first_mb_in_slice, then slice_type.
            BitCursor bits(data + payload + 1, payloadLength - 1);
            unsigned firstMb = 0, sliceType = 0;
            if (!bits.readUe(firstMb) || !bits.readUe(sliceType))
                return TalvikPictureKind::None;
            return sliceType == kSliceTypeI ? TalvikPictureKind::Key : TalvikPictureKind::Other;
        }
        // The library steps over a value record's two bytes whatever its length.
        pos = payload + (kind == kValueRecordKind ? kValueRecordBytes : payloadLength);
    }
    return TalvikPictureKind::None;
}

bool motionMacroblockMask(const MotionAreas& areas, int width, int height,
                          std::vector<uint8_t>& mask) {
    mask.clear();
    if (areas.state != MotionState::InAreas || width <= 0 || height <= 0)
        return false;
    constexpr size_t kAreaBits = kAreaDataBytes * 8;
    const size_t count =
        static_cast<size_t>((width + 15) / 16) * static_cast<size_t>((height + 15) / 16);
    mask.assign(count, 0);
    bool any = false;
    // The data pointers follow the mask's bits in order: areas 0 and 1.
    int next = 0;
    for (int area = 0; area < 2; ++area) {
        if (!(areas.mask & (1u << area)))
            continue;
        const uint8_t* data = areas.data[next++];
        if (!data)
            continue;
        for (size_t mb = 0; mb < count && mb < kAreaBits; ++mb) {
            if (data[mb / 8] & (1u << (mb % 8))) {
                mask[mb] = 1;
                any = true;
            }
        }
    }
    if (!any)
        mask.clear();
    return any;
}

std::unique_ptr<IVideoDecoder> openTalvikVideoDecoder(IPictureSink& sink,
                                                      const std::atomic<bool>& deblocking,
                                                      IMotionObserver* motionObserver) {
    void* handle = talvik_open();
    if (!handle)
        return nullptr;
    return std::make_unique<TalvikVideoDecoder>(handle, sink, deblocking, motionObserver);
}

} // namespace corvexa
