// Decoded pictures of the frames around the one on screen, so that stepping
// back and forth over them needs no decoding. Keyed by the frame record's
// offset in the recording; the oldest pictures go first once the byte budget
// is spent. Used by one thread only (the engine's worker, or the
// user-interface thread while the worker does not run).
#pragma once

#include "player/engine/engine_interfaces.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace corvexa {

class DecodedPictureCache {
public:
    static constexpr size_t kDefaultBudgetBytes = size_t{64} << 20;

    explicit DecodedPictureCache(size_t budgetBytes = kDefaultBudgetBytes)
        : m_budget(budgetBytes) {}

    // Keeps a copy of picture's planes (and motion areas) for the frame at frameOffset, replacing
    // what was kept for it. A picture larger than the whole budget is not kept.
    void store(int64_t frameOffset, const PictureDescriptor& picture);
    // The kept picture of the frame at frameOffset, pointing into the cache
    // (valid until the next store or clear); false when none is kept.
    bool find(int64_t frameOffset, PictureDescriptor& picture) const;
    void clear();

    size_t bytes() const { return m_bytes; }
    size_t count() const { return m_entries.size(); }

private:
    struct Entry {
        int64_t offset = 0;
        int width = 0;
        int height = 0;
        std::vector<uint8_t> planes; // Y, then U, then V, without padding
        std::vector<uint8_t> motion; // PictureDescriptor::motionMacroblocks; empty for none
    };

    size_t m_budget;
    size_t m_bytes = 0;
    std::deque<Entry> m_entries; // oldest first
};

} // namespace corvexa
