// The parts of H.264 Annex B streams that the transcoder reads: NAL units,
// RBSP unescaping, the sequence and picture parameter set fields that shape a
// slice header, and the slice header itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvik_wrap {

struct SyntaxError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct NalUnit {
    int refIdc;
    int type;
    std::vector<uint8_t> rbsp; // payload after the NAL header, emulation prevention removed
};

// Splits an Annex B byte stream at its start codes.
std::vector<NalUnit> splitAnnexB(const std::vector<uint8_t>& stream);

// Removes the emulation-prevention byte of every 00 00 03 sequence.
std::vector<uint8_t> unescapeRbsp(const uint8_t* data, size_t length);

// MSB-first reader over an RBSP; throws SyntaxError when it runs out.
class RbspReader {
public:
    explicit RbspReader(const std::vector<uint8_t>& rbsp) : m_data(rbsp) {}
    uint32_t bits(int n);
    bool bit() { return bits(1) != 0; }
    uint32_t ue();
    int32_t se();
    size_t position() const { return m_pos; }
    size_t size() const { return m_data.size() * 8; }

private:
    const std::vector<uint8_t>& m_data;
    size_t m_pos = 0;
};

struct SequenceParameters {
    int profileIdc = 0;
    int log2MaxFrameNum = 4;
    int pocType = 0;
    int log2MaxPocLsb = 4;
    bool deltaPicOrderAlwaysZero = false;
    bool frameMbsOnly = true;
    int widthInMbs = 0;
    int heightInMbs = 0;
};

struct PictureParameters {
    bool cabac = false;
    bool bottomFieldPicOrderPresent = false;
    int numSliceGroups = 1;
    int numRefIdxL0Default = 1;
    bool weightedPred = false;
    int picInitQp = 26;
    int chromaQpIndexOffset = 0;
    bool deblockingControlPresent = false;
    bool constrainedIntraPred = false;
    bool redundantPicCntPresent = false;
};

SequenceParameters parseSps(const std::vector<uint8_t>& rbsp);
PictureParameters parsePps(const std::vector<uint8_t>& rbsp);

struct SliceHeader {
    uint32_t firstMb = 0;
    uint32_t sliceType = 0;
    uint32_t ppsId = 0;
    uint32_t frameNum = 0;
    int qp = 26;
    int disableDeblocking = 0;
    size_t dataBitOffset = 0; // first bit of slice_data in the RBSP
};

// Reads the slice header of a slice NAL unit (types 1 and 5).
SliceHeader parseSliceHeader(const NalUnit& nal, const SequenceParameters& sps,
                             const PictureParameters& pps);

} // namespace talvik_wrap
