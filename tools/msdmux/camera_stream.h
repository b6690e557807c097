// H.264 the way the cameras store it: encoded by libx264 to exactly the
// parameters of the player's canned sequence headers (High profile, CABAC,
// 8x8 transform, the headers' scaling matrices, one reference, no B-frames,
// picture order count type 2, 4-bit frame numbers, pic_init_qp 26, chroma QP
// offset 0, no weighted prediction, one slice per picture), with only the
// slices stored: the player feeds the canned header ahead of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct AVCodecContext;

namespace corvexa::msdmux {

struct MuxOptions;

// Widths the cameras record, and the coded height that goes with each.
constexpr int kCameraWidths[] = {320, 640, 1280};
// 192, 352 or 720; 0 for a width the cameras do not record.
int cameraCodedHeight(int width);
// Frame numbers have 4 bits, so an IDR picture must come at least every 15.
constexpr int kCameraMaxKeyInterval = 15;

// The scaling lists of the canned sequence header for a width, in raster
// order (the header carries them in zig-zag order).
struct CameraScalingLists {
    std::array<uint8_t, 16> intra4Luma, intra4Chroma, inter4Luma, inter4Chroma;
    std::array<uint8_t, 64> intra8Luma, inter8Luma;
};
std::optional<CameraScalingLists> cameraScalingLists(int width);

// libx264's settings ("key=value:...") for a camera stream of this width.
// Empty for a width the cameras do not record.
std::string cameraX264Params(int width, int keyInterval);

// Sets up a libx264 context (not yet opened) for a camera stream. False, with
// the reason in error, for a width or key interval the cameras do not use.
bool configureCameraEncoder(AVCodecContext* context, int width, int keyInterval,
                            std::string& error);

// The access unit without its sequence and picture parameter sets, SEI and
// access unit delimiters: only the slices, each behind a 4-byte start code.
std::vector<uint8_t> keepSlicesOnly(std::span<const uint8_t> accessUnit);

// Settles the options of a camera recording (--camera): H.264 only, width
// 320, 640 (the default) or 1280 with its coded height, a key frame at least
// every 15 pictures (the frame rate's worth when not given, at most 15).
// False, with the reason in error, for what the cameras do not record.
bool settleCameraOptions(MuxOptions& options, std::string& error);

} // namespace corvexa::msdmux
