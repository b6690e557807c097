/*
 * Turns an Annex B byte stream into slice headers. splitAnnexB cuts the stream into NAL units and
 * unescapes each payload, and the parsers then walk those bits with an RbspReader. H.264 fields
 * have no markers or lengths, so each parser must consume every field in order, even the ones it
 * throws away; one skipped or extra bit shifts all that follows. The parameter sets have to be
 * parsed first, because parseSliceHeader takes field widths and optional fields from them.
 * Unsupported or truncated input ends in SyntaxError.
 */
#include "tools/talvik-wrap/h264_syntax.h"

namespace talvik_wrap {

std::vector<uint8_t> unescapeRbsp(const uint8_t* data, size_t length) {
    std::vector<uint8_t> out;
    out.reserve(length);
    int zeros = 0;
    for (size_t i = 0; i < length; i++) {
        // 00 00 03 01 comes out as 00 00 01. The zero count restarts after a dropped 03, so in 00
        // 00 03 03 the second 03 is kept as data.
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        out.push_back(data[i]);
    }
    return out;
}

std::vector<NalUnit> splitAnnexB(const std::vector<uint8_t>& stream) {
    // Positions just past each 00 00 01 start code.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < stream.size(); i++) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i + 3);
            // With the loop's own i++ this moves to the first byte after the start code.
            i += 2;
        }
    }
    std::vector<NalUnit> units;
    for (size_t k = 0; k < starts.size(); k++) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        // Trailing zero bytes belong to the next start code (00 00 00 01).
        while (end > starts[k] && stream[end - 1] == 0)
            end--;
        // Two start codes in a row, or nothing but zeros between them, give no unit; this also
        // guarantees a header byte to read below.
        if (end <= starts[k])
            continue;
        // Header 0x67, for example, splits into refIdc 3 and type 7.
        const uint8_t header = stream[starts[k]];
        units.push_back({(header >> 5) & 3, header & 31,
                         unescapeRbsp(stream.data() + starts[k] + 1, end - starts[k] - 1)});
    }
    return units;
}

uint32_t RbspReader::bits(int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; i++) {
        if (m_pos >= size())
            throw SyntaxError("read past the end of an RBSP");
        const int bit = (m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1;
        value = (value << 1) | static_cast<uint32_t>(bit);
        m_pos++;
    }
    return value;
}

// Counts leading zeros, then reads as many bits after the 1: 00101 has two zeros and suffix 01, so
// it gives 3 + 1 = 4.
uint32_t RbspReader::ue() {
    int zeros = 0;
    while (!bit()) {
        if (++zeros > 31)
            throw SyntaxError("Exp-Golomb code too long");
    }
    if (zeros == 0)
        return 0;
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + bits(zeros));
}

// Odd codes are positive and even ones negative or zero: 3 becomes 2, 4 becomes -2.
int32_t RbspReader::se() {
    const uint32_t k = ue();
    const int32_t magnitude = static_cast<int32_t>((k + 1) / 2);
    return (k & 1) ? magnitude : -magnitude;
}

SequenceParameters parseSps(const std::vector<uint8_t>& rbsp) {
    RbspReader r(rbsp);
    SequenceParameters sps;
    sps.profileIdc = static_cast<int>(r.bits(8));
    // High profiles put extra chroma and bit-depth fields after the set's id, so the fixed reading
    // order below holds only because they are refused.
    if (sps.profileIdc != 66)
        throw SyntaxError("only baseline profile streams are supported");
    r.bits(16); // constraint flags, level
    r.ue();     // seq_parameter_set_id
    sps.log2MaxFrameNum = static_cast<int>(r.ue()) + 4;
    sps.pocType = static_cast<int>(r.ue());
    if (sps.pocType == 0) {
        sps.log2MaxPocLsb = static_cast<int>(r.ue()) + 4;
    } else if (sps.pocType == 1) {
        sps.deltaPicOrderAlwaysZero = r.bit();
        r.se();
        r.se();
        const uint32_t cycle = r.ue();
        for (uint32_t i = 0; i < cycle; i++)
            r.se();
    }
    r.ue();  // max_num_ref_frames
    r.bit(); // gaps_in_frame_num_value_allowed_flag
    sps.widthInMbs = static_cast<int>(r.ue()) + 1;
    sps.heightInMbs = static_cast<int>(r.ue()) + 1;
    sps.frameMbsOnly = r.bit();
    // Slice headers of such streams carry field flags, which parseSliceHeader does not read.
    if (!sps.frameMbsOnly)
        throw SyntaxError("field pictures are not supported");
    return sps;
}

PictureParameters parsePps(const std::vector<uint8_t>& rbsp) {
    RbspReader r(rbsp);
    PictureParameters pps;
    r.ue(); // pic_parameter_set_id
    r.ue(); // seq_parameter_set_id
    pps.cabac = r.bit();
    pps.bottomFieldPicOrderPresent = r.bit();
    pps.numSliceGroups = static_cast<int>(r.ue()) + 1;
    // With more than one group, a slice group map would follow here.
    if (pps.numSliceGroups != 1)
        throw SyntaxError("slice groups are not supported");
    pps.numRefIdxL0Default = static_cast<int>(r.ue()) + 1;
    r.ue(); // num_ref_idx_l1_default_active_minus1
    pps.weightedPred = r.bit();
    r.bits(2); // weighted_bipred_idc
    pps.picInitQp = 26 + r.se();
    r.se(); // pic_init_qs_minus26
    pps.chromaQpIndexOffset = r.se();
    pps.deblockingControlPresent = r.bit();
    pps.constrainedIntraPred = r.bit();
    pps.redundantPicCntPresent = r.bit();
    return pps;
}

namespace {

// Types 5 to 9 repeat 0 to 4 and add that the whole picture has that type, so both 0 and 5 mean P.
bool isPSlice(uint32_t sliceType) {
    return sliceType % 5 == 0;
}
bool isISlice(uint32_t sliceType) {
    return sliceType % 5 == 2;
}

// Each entry is an idc of 0 to 2 followed by one value; idc 3 ends the list.
void skipRefPicListModification(RbspReader& r) {
    if (!r.bit())
        return;
    for (;;) {
        const uint32_t idc = r.ue();
        if (idc == 3)
            return;
        if (idc > 3)
            throw SyntaxError("bad modification_of_pic_nums_idc");
        r.ue();
    }
}

// The operation decides how many values follow: 3 has two, 5 has none, the others up to 6 have
// one, and 0 ends the list.
void skipDecRefPicMarking(RbspReader& r, bool idr) {
    if (idr) {
        r.bit(); // no_output_of_prior_pics_flag
        r.bit(); // long_term_reference_flag
        return;
    }
    if (!r.bit())
        return;
    for (;;) {
        const uint32_t op = r.ue();
        if (op == 0)
            return;
        if (op == 1 || op == 3)
            r.ue();
        if (op == 2)
            r.ue();
        if (op == 3 || op == 6)
            r.ue();
        if (op == 4)
            r.ue();
        if (op > 6)
            throw SyntaxError("bad memory_management_control_operation");
    }
}

} // namespace

SliceHeader parseSliceHeader(const NalUnit& nal, const SequenceParameters& sps,
                             const PictureParameters& pps) {
    RbspReader r(nal.rbsp);
    SliceHeader h;
    const bool idr = nal.type == 5;
    h.firstMb = r.ue();
    h.sliceType = r.ue();
    if (!isPSlice(h.sliceType) && !isISlice(h.sliceType))
        throw SyntaxError("only I and P slices are supported");
    h.ppsId = r.ue();
    h.frameNum = r.bits(sps.log2MaxFrameNum);
    if (idr)
        r.ue(); // idr_pic_id
    if (sps.pocType == 0) {
        r.bits(sps.log2MaxPocLsb);
        if (pps.bottomFieldPicOrderPresent)
            r.se();
    } else if (sps.pocType == 1 && !sps.deltaPicOrderAlwaysZero) {
        r.se();
        if (pps.bottomFieldPicOrderPresent)
            r.se();
    }
    if (pps.redundantPicCntPresent)
        r.ue();
    if (isPSlice(h.sliceType)) {
        int refCount = pps.numRefIdxL0Default;
        if (r.bit())
            refCount = static_cast<int>(r.ue()) + 1;
        if (refCount != 1)
            throw SyntaxError("P slices must use exactly one reference");
        skipRefPicListModification(r);
        if (pps.weightedPred)
            throw SyntaxError("weighted prediction is not supported");
    }
    if (nal.refIdc != 0)
        skipDecRefPicMarking(r, idr);
    // A CABAC P slice would have cabac_init_idc before this delta. It is not read, so callers must
    // refuse CABAC picture parameter sets first, as Transcoder does.
    h.qp = pps.picInitQp + r.se();
    if (pps.deblockingControlPresent) {
        h.disableDeblocking = static_cast<int>(r.ue());
        if (h.disableDeblocking != 1) {
            r.se();
            r.se();
        }
    }
    // Everything from here on is slice data, which reducedSlice copies without parsing.
    h.dataBitOffset = r.position();
    return h;
}

} // namespace talvik_wrap
