/*
 * Rewrites H.264 packets as camera records. wrapAccessUnit walks the NAL units in order, keeps the
 * latest sequence and picture parameter sets, and for each slice joins a size code with the output
 * of reducedSlice and frames both with makeRecord. Parameter sets must come before the first
 * slice, in the same packet or an earlier one.
 */
#include "tools/talvik-wrap/transcoder.h"

#include "tools/talvik-wrap/bit_writer.h"

namespace talvik_wrap {

int sizeCodeFor(int width, int height) {
    // The index is the code, so the order is fixed; the -1 holds place 4 and keeps 176 and 160 at
    // 5 and 6.
    static constexpr int kWidths[] = {720, 704, 640, 352, -1, 176, 160};
    static constexpr int kHeights[] = {576, 480, 288, 240, 144, 128};
    int widthCode = -1;
    int heightCode = -1;
    for (int i = 0; i < 7; i++) {
        if (kWidths[i] == width && widthCode < 0)
            widthCode = i;
    }
    for (int i = 0; i < 6; i++) {
        if (kHeights[i] == height)
            heightCode = i;
    }
    if (widthCode < 0 || heightCode < 0)
        return -1;
    // 352x288 has width code 3 and height code 2, giving 3 * 8 + 2 = 26.
    return (widthCode << 3) | heightCode;
}

std::vector<uint8_t> makeRecord(int kind, const std::vector<uint8_t>& payload) {
    const size_t length = payload.size();
    // Uses the fewest length bytes that fit. A 300-byte payload of kind 1 starts 21 2C 01: two
    // length bytes, then 300 with the low byte first. The kind must fit in four bits.
    const int width = length <= 0xFF ? 1 : length <= 0xFFFF ? 2 : 3;
    if (length > 0xFFFFFF)
        throw SyntaxError("record payload too long");
    std::vector<uint8_t> record;
    record.reserve(1 + width + length);
    record.push_back(static_cast<uint8_t>((width << 4) | kind));
    for (int i = 0; i < width; i++)
        record.push_back(static_cast<uint8_t>(length >> (8 * i)));
    record.insert(record.end(), payload.begin(), payload.end());
    return record;
}

std::vector<uint8_t> reducedSlice(const NalUnit& nal, const SliceHeader& header) {
    BitWriter out;
    out.putUe(header.firstMb);
    out.putUe(header.sliceType % 5);
    out.putUe(header.ppsId);
    out.putBits(header.frameNum & 15, 4);
    // The QP is written relative to 26 because the record carries no picture parameter set: QP 30
    // becomes 4.
    out.putSe(header.qp - 26);
    const size_t totalBits = nal.rbsp.size() * 8;
    // Copied bit by bit, since the new header has a different length and the data rarely keeps its
    // place within a byte. The RBSP's trailing bits go along.
    for (size_t bit = header.dataBitOffset; bit < totalBits; bit++)
        out.putBit((nal.rbsp[bit / 8] >> (7 - bit % 8)) & 1);
    return out.bytes();
}

std::vector<WrappedPicture> Transcoder::wrapAccessUnit(const std::vector<uint8_t>& annexB) {
    constexpr int kSliceNonIdr = 1;
    constexpr int kSliceIdr = 5;
    constexpr int kSps = 7;
    constexpr int kPps = 8;
    std::vector<WrappedPicture> pictures;
    for (const NalUnit& nal : splitAnnexB(annexB)) {
        if (nal.type == kSps) {
            m_sps = parseSps(nal.rbsp);
        } else if (nal.type == kPps) {
            const PictureParameters pps = parsePps(nal.rbsp);
            if (pps.cabac)
                throw SyntaxError("CABAC streams are not supported");
            if (pps.chromaQpIndexOffset != 0)
                throw SyntaxError("chroma QP offset must be 0");
            if (pps.constrainedIntraPred)
                throw SyntaxError("constrained intra prediction is not supported");
            // Stored only after all checks, so a refused set does not replace the one in use.
            m_pps = pps;
        } else if (nal.type == kSliceNonIdr || nal.type == kSliceIdr) {
            if (!m_sps || !m_pps)
                throw SyntaxError("slice before its parameter sets");
            const SliceHeader header = parseSliceHeader(nal, *m_sps, *m_pps);
            if (header.firstMb != 0)
                throw SyntaxError("pictures must be one slice each");
            // A header without the deblocking field leaves the value at 0, which means the filter
            // is on, so it is refused here as well.
            if (header.disableDeblocking != 1 && !m_acceptDeblocking)
                throw SyntaxError("the stream must have deblocking switched off");
            const int sizeCode = sizeCodeFor(16 * m_sps->widthInMbs, 16 * m_sps->heightInMbs);
            if (sizeCode < 0)
                throw SyntaxError("unsupported picture size");
            std::vector<uint8_t> payload{static_cast<uint8_t>(sizeCode)};
            const std::vector<uint8_t> slice = reducedSlice(nal, header);
            payload.insert(payload.end(), slice.begin(), slice.end());
            pictures.push_back(
                {makeRecord(kPictureRecordKind, payload), header.sliceType % 5, header.qp});
        }
    }
    return pictures;
}

} // namespace talvik_wrap
