// The pipe's codecs: the header's audio codec tag picks G.723-24 or ADPCM
// (decoder states kept until the codec changes) or, for any other tag, G.711
// u-law. Output sizes follow what each codec can produce from L input bytes:
// G.723-24 8 samples per 3 bytes, ADPCM 2 per byte, G.711 1 per byte, with
// 100 bytes to spare for the first two.
#include <climits>
#include <cstring>
#include <new>

#include "player/audio/pipe_sound.h"
#include "player/engine/recording_format.h"
#include "talvik/include/talvik.h"

namespace corvexa {

namespace {

// Keeps every capacity computed below inside an int.
constexpr size_t kMaxBlockBytes = INT_MAX / 16;
// AUDIO_g711Decode takes at most this many samples per call.
constexpr size_t kG711MaxPerCall = 0xFFFF;

PcmBlock allocatePcm(size_t bytes) {
    PcmBlock block;
    block.samples.reset(new (std::nothrow) int16_t[(bytes + 1) / 2]());
    return block;
}

void decodeG711Samples(const uint8_t* codes, int16_t* out, size_t count) {
    for (size_t done = 0; done < count;) {
        const size_t chunk = std::min(count - done, kG711MaxPerCall);
        AUDIO_g711Decode(codes + done, out + done, int(chunk));
        done += chunk;
    }
}

} // namespace

PcmBlock CPipeSound::DecodeAudioBlock(const uint8_t* data, size_t length, uint32_t tag) {
    if (!data || length == 0 || length > kMaxBlockBytes)
        return {};
    std::lock_guard lock(m_codecLock);
    switch (tag) {
    case kAudioTagG723:
        return decodeG723(data, length);
    case kAudioTagAdpcm:
        return decodeAdpcm(data, length);
    default:
        return decodeG711(data, length);
    }
}

PcmBlock CPipeSound::decodeG723(const uint8_t* data, size_t length) {
    const int capacity = int(16 * length / 3 + 100);
    PcmBlock block = allocatePcm(size_t(capacity));
    if (!block.samples)
        return {};
    if (m_currentCodec != kAudioTagG723)
        closeCodecLocked();
    if (!m_g723) {
        m_g723 = g723_24_initialize();
        if (!m_g723)
            return {};
        m_currentCodec = kAudioTagG723;
    }
    const int samples = g723_24_decode(m_g723, block.samples.get(), data, int(length), capacity);
    block.length = 2 * size_t(samples);
    return block.length ? std::move(block) : PcmBlock{};
}

PcmBlock CPipeSound::decodeAdpcm(const uint8_t* data, size_t length) {
    const int capacity = int(4 * length + 100);
    PcmBlock block = allocatePcm(size_t(capacity));
    if (!block.samples)
        return {};
    if (m_currentCodec != kAudioTagAdpcm)
        closeCodecLocked();
    if (!m_adpcm) {
        m_adpcm = adpcm_dec_init(20);
        if (!m_adpcm)
            return {};
        m_currentCodec = kAudioTagAdpcm;
    }
    const int samples = adpcm_decode(m_adpcm, block.samples.get(), data, int(length), capacity);
    block.length = 2 * size_t(samples);
    return block.length ? std::move(block) : PcmBlock{};
}

PcmBlock CPipeSound::decodeG711(const uint8_t* data, size_t length) {
    if (m_currentCodec != kAudioTagG711) {
        closeCodecLocked();
        m_currentCodec = kAudioTagG711;
    }
    PcmBlock block = allocatePcm(2 * length);
    if (!block.samples)
        return {};
    decodeG711Samples(data, block.samples.get(), length);
    block.length = 2 * length;
    return block;
}

PcmBlock CPipeSound::MakeSilence(size_t n) {
    if (n == 0 || n > kMaxBlockBytes)
        return {};
    std::lock_guard lock(m_codecLock);
    if (m_currentCodec == 0)
        return {};
    // Zeroed, so bytes a decoder leaves unwritten are silent too.
    PcmBlock block = allocatePcm(n);
    if (!block.samples)
        return {};
    switch (m_currentCodec) {
    case kAudioTagG723: {
        // Decoding the filler moves the decoder's state like real data would.
        const size_t fillerBytes = 3 * n / 16;
        std::unique_ptr<uint8_t[]> filler(new (std::nothrow) uint8_t[fillerBytes + 1]);
        if (!filler)
            return {};
        std::memset(filler.get(), kG723SilenceByte, fillerBytes);
        g723_24_decode(m_g723, block.samples.get(), filler.get(), int(fillerBytes), int(n));
        break;
    }
    case kAudioTagAdpcm:
        adpcm_silent(m_adpcm, block.samples.get(), int(n / 2));
        break;
    default: {
        std::unique_ptr<uint8_t[]> filler(new (std::nothrow) uint8_t[n / 2 + 1]);
        if (!filler)
            return {};
        std::memset(filler.get(), kG711SilenceByte, n / 2);
        decodeG711Samples(filler.get(), block.samples.get(), n / 2);
        break;
    }
    }
    block.length = n;
    return block;
}

void CPipeSound::CloseAudioCodec() {
    std::lock_guard lock(m_codecLock);
    closeCodecLocked();
}

void CPipeSound::closeCodecLocked() {
    g723_24_close(m_g723);
    m_g723 = nullptr;
    adpcm_close(m_adpcm);
    m_adpcm = nullptr;
    m_currentCodec = 0;
}

uint32_t CPipeSound::currentCodec() const {
    std::lock_guard lock(m_codecLock);
    return m_currentCodec;
}

} // namespace corvexa
