// Turns a constrained H.264 Annex B stream into the camera record container:
// start codes, NAL headers and emulation-prevention bytes go, each slice
// header is rewritten as the reduced one (first_mb_in_slice, slice_type mod 5,
// pic_parameter_set_id, the low 4 bits of frame_num, slice_qp_delta = QP - 26),
// the slice data bits are copied exactly, and each picture becomes one
// picture record whose payload starts with the size-code byte.
#pragma once

#include "tools/talvik-wrap/h264_syntax.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace talvik_wrap {

// The six-bit size code of a supported picture size, or -1.
int sizeCodeFor(int width, int height);

// One record: header byte (length-field width, kind), little-endian length, payload.
std::vector<uint8_t> makeRecord(int kind, const std::vector<uint8_t>& payload);
constexpr int kPictureRecordKind = 1;

// The reduced slice header followed by the slice's data bits, byte-padded.
std::vector<uint8_t> reducedSlice(const NalUnit& nal, const SliceHeader& header);

struct WrappedPicture {
    std::vector<uint8_t> record; // the whole picture record
    uint32_t sliceType;          // slice_type mod 5
    int qp;
};

class Transcoder {
public:
    // With acceptDeblocking, slices whose deblocking is on (the filter
    // offsets are dropped with the rest of the header) are wrapped too.
    explicit Transcoder(bool acceptDeblocking = false) : m_acceptDeblocking(acceptDeblocking) {}

    // Wraps every slice of one access unit (an encoder packet). Parameter
    // sets are remembered for later packets. Throws SyntaxError for streams
    // outside the supported subset.
    std::vector<WrappedPicture> wrapAccessUnit(const std::vector<uint8_t>& annexB);

private:
    std::optional<SequenceParameters> m_sps;
    std::optional<PictureParameters> m_pps;
    bool m_acceptDeblocking;
};

} // namespace talvik_wrap
