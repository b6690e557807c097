// H.264 decoding through libavcodec behind the player's wrapper.
//
// libavcodec is linked, so "loading" the library amounts to checking that its
// H.264 decoder is present; the reference count and the final failure state
// are kept as a run-time binding would keep them, so that every engine sees
// the same life cycle.
#include "player/engine/h264_decoder.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace corvexa {

namespace {

// The process-wide lock named kInitH264LockName, and everything it guards.
struct H264Binding {
    std::mutex lock;
    int loadState = kH264NotLoaded;
    int referenceCount = 0;
    H264LibraryLoader loader = defaultH264LibraryLoader;
};

H264Binding& binding() {
    static H264Binding b;
    return b;
}

void handPictureOn(const PictureDescriptor& picture, void* context) {
    auto* decoder = static_cast<H264Decoder*>(context);
    if (decoder->pictureCallback)
        decoder->pictureCallback(&picture, decoder->bytesConsumed, decoder->user, decoder->second,
                                 decoder->milliseconds, decoder->extra);
    decoder->bytesConsumed = 0;
}

} // namespace

int defaultH264LibraryLoader() {
    return avcodec_find_decoder(AV_CODEC_ID_H264) ? 0 : ENOENT;
}

void setH264LibraryLoader(H264LibraryLoader loader) {
    H264Binding& b = binding();
    std::lock_guard guard(b.lock);
    b.loader = loader ? loader : defaultH264LibraryLoader;
    if (b.referenceCount == 0)
        b.loadState = kH264NotLoaded;
}

int h264LibraryReferenceCount() {
    H264Binding& b = binding();
    std::lock_guard guard(b.lock);
    return b.referenceCount;
}

int AcquireH264Library() {
    H264Binding& b = binding();
    std::lock_guard guard(b.lock);
    if (b.loadState == kH264NotLoaded) {
        const int error = b.loader();
        if (error != 0) {
            std::printf("load librady failed %d\n", error);
            std::fflush(stdout);
            b.loadState = kH264LoadFailed;
        } else {
            b.loadState = kH264Loaded;
            ++b.referenceCount;
        }
    } else if (b.loadState == kH264Loaded) {
        ++b.referenceCount;
    }
    return b.loadState;
}

int ReleaseH264Library() {
    H264Binding& b = binding();
    std::lock_guard guard(b.lock);
    if (b.loadState == kH264Loaded && b.referenceCount > 0) {
        if (--b.referenceCount == 0)
            b.loadState = kH264NotLoaded;
    }
    return b.referenceCount;
}

H264Decoder* OpenH264Decoder(H264PictureCallback callback, void* user) {
    if (AcquireH264Library() != kH264Loaded)
        return nullptr;
    auto* decoder = new (std::nothrow) H264Decoder;
    if (!decoder) {
        ReleaseH264Library();
        return nullptr;
    }
    decoder->pictureCallback = callback;
    decoder->user = user;
    if (!decoder->codec.open(LibavCodec::H264, 0, 0, true)) {
        delete decoder;
        ReleaseH264Library();
        return nullptr;
    }
    decoder->opened = 1;
    return decoder;
}

int DecodeH264(H264Decoder* decoder, const uint8_t* data, int length, uint32_t second,
               uint32_t milliseconds, int extra) {
    if (!decoder || !decoder->opened || !data || length <= 0)
        return 0;
    decoder->second = second;
    decoder->milliseconds = milliseconds;
    decoder->extra = extra;
    // The library takes the whole payload at once.
    decoder->bytesConsumed += length;
    return decoder->codec.decode(data, length, handPictureOn, decoder);
}

int CloseH264Decoder(H264Decoder* decoder) {
    if (!decoder)
        return h264LibraryReferenceCount();
    decoder->codec.close();
    decoder->opened = 0;
    delete decoder;
    return ReleaseH264Library();
}

} // namespace corvexa
