/*
 * Copies decoded planes into tightly packed buffers and lends them out again by frame offset.
 * Storing first removes an entry with the same offset, then evicts from the front of the queue
 * until the new picture fits, and appends it at the back. Lookup rebuilds the plane pointers from
 * the stored width and height, so both sides must use the same size arithmetic. A lookup does not
 * change the eviction order.
 */
#include "player/engine/decoded_picture_cache.h"

#include <algorithm>
#include <cstring>

namespace corvexa {

namespace {

// Rounds up so that an odd last column keeps its chroma sample: width 5 gives 3.
size_t chromaWidth(int width) {
    return static_cast<size_t>(width + 1) / 2;
}
size_t chromaHeight(int height) {
    return static_cast<size_t>(height + 1) / 2;
}

// Drops the stride padding and leaves dst just past the plane, where the next call continues.
void copyPlane(uint8_t*& dst, const uint8_t* src, int stride, size_t width, size_t height) {
    for (size_t row = 0; row < height; ++row) {
        std::memcpy(dst, src + row * static_cast<size_t>(stride), width);
        dst += width;
    }
}

size_t motionMacroblockCount(size_t width, size_t height) {
    return ((width + 15) / 16) * ((height + 15) / 16);
}

} // namespace

void DecodedPictureCache::store(int64_t frameOffset, const PictureDescriptor& picture) {
    if (picture.width <= 0 || picture.height <= 0 || !picture.y || !picture.u || !picture.v)
        return;
    const size_t w = static_cast<size_t>(picture.width), h = static_cast<size_t>(picture.height);
    const size_t cw = chromaWidth(picture.width), ch = chromaHeight(picture.height);
    const size_t size = w * h + 2 * cw * ch;
    if (size > m_budget)
        return;

    const auto same = std::find_if(m_entries.begin(), m_entries.end(),
                                   [&](const Entry& e) { return e.offset == frameOffset; });
    if (same != m_entries.end()) {
        m_bytes -= same->planes.size();
        m_entries.erase(same);
    }
    // Terminates with room for the picture, since size alone is within the budget.
    while (!m_entries.empty() && m_bytes + size > m_budget) {
        m_bytes -= m_entries.front().planes.size();
        m_entries.pop_front();
    }

    Entry entry;
    entry.offset = frameOffset;
    entry.width = picture.width;
    entry.height = picture.height;
    entry.planes.resize(size);
    uint8_t* dst = entry.planes.data();
    copyPlane(dst, picture.y, picture.yStride, w, h);
    copyPlane(dst, picture.u, picture.uStride, cw, ch);
    copyPlane(dst, picture.v, picture.vStride, cw, ch);
    if (picture.motionMacroblocks)
        entry.motion.assign(picture.motionMacroblocks,
                            picture.motionMacroblocks + motionMacroblockCount(w, h));
    // Must match planes.size(), the amount subtracted on replacement and eviction; motion bytes
    // are not counted.
    m_bytes += size;
    m_entries.push_back(std::move(entry));
}

bool DecodedPictureCache::find(int64_t frameOffset, PictureDescriptor& picture) const {
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (it->offset != frameOffset)
            continue;
        const size_t w = static_cast<size_t>(it->width), h = static_cast<size_t>(it->height);
        const size_t cw = chromaWidth(it->width), ch = chromaHeight(it->height);
        picture.width = it->width;
        picture.height = it->height;
        picture.y = it->planes.data();
        // For a 5 x 3 picture, U starts at byte 15 and V at 21, of 27 in all.
        picture.u = picture.y + w * h;
        picture.v = picture.u + cw * ch;
        picture.yStride = it->width;
        picture.uStride = static_cast<int>(cw);
        picture.vStride = static_cast<int>(cw);
        picture.motionMacroblocks = it->motion.empty() ? nullptr : it->motion.data();
        return true;
    }
    return false;
}

void DecodedPictureCache::clear() {
    m_entries.clear();
    m_bytes = 0;
}

} // namespace corvexa
