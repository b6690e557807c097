/*
 * Turns the command line into one MuxOptions value, or into an error text or a request for help. A
 * getopt_long loop checks each option's range and stores it as it is read, while choices that
 * depend on several options wait until the loop has ended. Then come the checks for input and
 * output, the camera and talvik rules, and last the defaults. That order matters: until the
 * defaults are filled in, a 0 still means that the user gave no value. Some zeros are left in
 * place on purpose, for muxRecording to settle from the input file.
 */
#include "tools/msdmux/msdmux_options.h"

#include "player/engine/recording_format.h"
#include "tools/msdmux/camera_stream.h"
#include "tools/msdmux/talvik_stream.h"
#include "tools/msdwriter/audio_block_encoder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <limits>

namespace corvexa::msdmux {

namespace {

// Starts at 256 so that no value can equal a character code: getopt_long returns 'h', 'i' and 'o'
// for the short options and '?' for an error through the same int.
enum Option {
    kSynthetic = 256,
    kCodec,
    kSize,
    kFps,
    kKeyInterval,
    kDevice,
    kStartTime,
    kIndexSpan,
    kDuration,
    kAudio,
    kAudioBlock,
    kQuiet,
    kTruncate,
    kOverwrite,
    kGap,
    kAudioOnly,
    kVideoOnly,
    kBreakNext,
    kFileMagic,
    kLastSecond,
    kCamera,
    kTalvik,
    kMotion,
    kMotionOnChange,
    kOriginalH264,
};

// With a null third field getopt_long returns the fourth, which is what the switch in
// parseMuxOptions tests. A new option needs an entry here, a case there and a line in the usage
// text. The all-zero entry must stay last, since getopt_long gets no count and stops at it.
const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"input", required_argument, nullptr, 'i'},
    {"output", required_argument, nullptr, 'o'},
    {"synthetic", no_argument, nullptr, kSynthetic},
    {"codec", required_argument, nullptr, kCodec},
    {"camera", no_argument, nullptr, kCamera},
    {"talvik", no_argument, nullptr, kTalvik},
    {"motion", required_argument, nullptr, kMotion},
    {"motion-on-change", no_argument, nullptr, kMotionOnChange},
    {"original-h264", required_argument, nullptr, kOriginalH264},
    {"size", required_argument, nullptr, kSize},
    {"fps", required_argument, nullptr, kFps},
    {"keyint", required_argument, nullptr, kKeyInterval},
    {"device", required_argument, nullptr, kDevice},
    {"start-time", required_argument, nullptr, kStartTime},
    {"index-span", required_argument, nullptr, kIndexSpan},
    {"duration", required_argument, nullptr, kDuration},
    {"audio", required_argument, nullptr, kAudio},
    {"audio-block", required_argument, nullptr, kAudioBlock},
    {"quiet", no_argument, nullptr, kQuiet},
    {"truncate", required_argument, nullptr, kTruncate},
    {"overwrite", required_argument, nullptr, kOverwrite},
    {"gap", required_argument, nullptr, kGap},
    {"audio-only", required_argument, nullptr, kAudioOnly},
    {"video-only", required_argument, nullptr, kVideoOnly},
    {"break-next", required_argument, nullptr, kBreakNext},
    {"file-magic", required_argument, nullptr, kFileMagic},
    {"last-second", required_argument, nullptr, kLastSecond},
    {nullptr, 0, nullptr, 0},
};

// Decimal or 0x-prefixed hexadecimal, the whole text, within [low, high].
bool parseNumber(const char* text, long long low, long long high, long long& value) {
    // Empty text has to be refused here: strtoll would give 0 and leave end on the terminator, so
    // the tests below would take it for a valid 0.
    if (!text || !*text)
        return false;
    // strtoll reports overflow through errno but does not clear it on success, so a value left by
    // an earlier call would make a good number fail.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: "0x1F" is 31, while a leading 0 means octal, so
    // "010" is 8 and "09" is refused at the 9.
    const long long v = std::strtoll(text, &end, 0);
    if (errno != 0 || *end != '\0' || v < low || v > high)
        return false;
    value = v;
    return true;
}

// Splits "a:b" or "a:b:c" into its numbers.
bool parseList(const char* text, std::vector<long long>& values, size_t count) {
    std::string s(text);
    values.clear();
    size_t start = 0;
    // With count 3, "100:16:255" yields 100 with start moving to 4, then 16 with start moving to
    // 7, then 255, where no colon is left.
    while (values.size() < count) {
        const size_t colon = s.find(':', start);
        const std::string part =
            s.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty part, as in "5:" with count 2 or ":7", is refused by parseNumber. The full
        // range is allowed here, so callers must check their own limits before they narrow a
        // value.
        long long v = 0;
        if (!parseNumber(part.c_str(), std::numeric_limits<long long>::min(),
                         std::numeric_limits<long long>::max(), v))
            return false;
        values.push_back(v);
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    // Too few numbers is a failure, which lets --break-next tell a lone second from a second with
    // a value.
    return values.size() == count;
}

} // namespace

// Goes to stdout when help was asked for and to stderr after a usage error. The defaults and
// limits in the text are typed by hand, so they must be changed together with MuxOptions and the
// checks in parseMuxOptions.
void printMuxUsage(std::FILE* to) {
    std::fprintf(to,
                 "Usage: msdmux (--synthetic | -i INPUT) -o OUTPUT.msd [OPTIONS]\n"
                 "Writes an .msd camera recording from any video file libavformat reads,\n"
                 "or from a synthetic test picture (moving pattern, picture counter) with a\n"
                 "tone of 300 + 100 x (second mod 6) Hz.\n"
                 "\n"
                 "  -i, --input FILE       video (and sound) to record\n"
                 "      --synthetic        record the synthetic test picture and tone\n"
                 "  -o, --output FILE      the recording to write\n"
                 "      --codec h264|mpeg4 video codec (default h264)\n"
                 "      --camera           H.264 as the cameras store it: slices only, for the\n"
                 "                         player's canned header; width 320, 640 or 1280\n"
                 "                         (coded height 192, 352, 720), key frames <= 15 apart\n"
                 "      --talvik           the camera record stream libtalvik decodes (tag H264),\n"
                 "                         made by talvik-wrap's constrained libx264 encoder;\n"
                 "                         size 720/704/640/352/176/160 x 576/480/288/240/144/128\n"
                 "                         (default 352x288); its synthetic picture: two\n"
                 "                         textured squares gliding over a still background\n"
                 "      --motion S         with --talvik: second S's payloads carry a motion\n"
                 "                         record (area 0: the macroblocks that changed)\n"
                 "      --motion-on-change with --talvik: so does every picture in which at\n"
                 "                         least 1 macroblock in 8 changed\n"
                 "      --original-h264 F  with --talvik: write libx264's stream, the record\n"
                 "                         stream's source, to F (Annex B)\n"
                 "      --size WxH         picture size (default: the input's; 640x352 synthetic)\n"
                 "      --fps N            pictures per second (default 25)\n"
                 "      --keyint N         pictures from one key frame to the next (default: fps)\n"
                 "      --device NAME      camera device name (default Camera)\n"
                 "      --start-time T     first second, seconds since 1970 (default 1704067200)\n"
                 "      --index-span BYTES seek-index span, 0 for no index (default 65536)\n"
                 "      --duration S       seconds to record (default: all; 10 synthetic)\n"
                 "      --audio g711|g723|adpcm|none  sound codec (default g711)\n"
                 "      --audio-block N    samples per audio block (default 320)\n"
                 "      --quiet            print nothing on success\n"
                 "  -h, --help             show this help and exit\n"
                 "  -v, --version          show the version and exit\n"
                 "\n"
                 "Damage, for testing readers (seconds count from 0):\n"
                 "      --truncate BYTES         cut the file after BYTES bytes\n"
                 "      --overwrite OFF:LEN:VAL  set LEN bytes at OFF to VAL\n"
                 "      --gap S:N                leave N seconds out after second S\n"
                 "      --audio-only S           second S keeps its sound, loses its video\n"
                 "      --video-only S           second S keeps its video, loses its sound\n"
                 "      --break-next S[:VAL]     second S links to VAL (default: 2 bytes into\n"
                 "                               the next second record) instead of the next\n"
                 "      --file-magic VAL         first dword of the file\n"
                 "      --last-second OFF|end-N  header's last-second offset (end-N: size - N)\n");
}

std::optional<MuxOptions> parseMuxOptions(int argc, char** argv, std::string& error, bool& help) {
    MuxOptions o;
    bool camera = false; // settled once every option is read
    bool talvik = false;
    // o.codec starts as H264, so its value cannot show whether --codec was typed; --talvik needs
    // to know that.
    bool codecGiven = false;
    help = false;
    // getopt_long keeps its place in this global, so it is reset to the first argument after the
    // program name before a new scan.
    optind = 1;
    // Stops getopt_long from printing messages of its own; the caller prints error instead.
    opterr = 0;
    std::vector<long long> list;
    long long n = 0;
    // The limits are long long, like the parsed number, so a value is compared at full width
    // before any cast to a smaller type.
    constexpr long long kMaxU32 = std::numeric_limits<uint32_t>::max();
    constexpr long long kMaxInt = std::numeric_limits<int>::max();
    // Lets a case refuse its argument in one statement: it fills error and returns nullopt, which
    // converts to the function's return type. optarg is getopt_long's global for the current
    // argument, tested because a std::string cannot be built from a null pointer.
    auto bad = [&](const char* what) {
        error = std::string("invalid ") + what + ": " + (optarg ? optarg : "");
        return std::nullopt;
    };
    for (;;) {
        const int c = getopt_long(argc, argv, "hi:o:", kLongOptions, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case 'h':
            // Help ends the scan at once, so later options are not looked at, though a bad option
            // before it has already been reported.
            help = true;
            return std::nullopt;
        case 'i':
            o.input = optarg;
            break;
        case 'o':
            o.output = optarg;
            break;
        case kSynthetic:
            o.synthetic = true;
            break;
        case kCamera:
            camera = true;
            break;
        case kTalvik:
            talvik = true;
            break;
        case kMotion:
            // The option may be repeated: --motion 2 --motion 5 marks both seconds.
            if (!parseNumber(optarg, 0, kMaxInt, n))
                return bad("motion second");
            o.motionSeconds.push_back(static_cast<int>(n));
            break;
        case kMotionOnChange:
            o.motionOnChange = true;
            break;
        case kOriginalH264:
            // An empty name must be refused, because an empty originalH264 means that the stream
            // is not wanted.
            if (!*optarg)
                return bad("original H.264 file");
            o.originalH264 = optarg;
            break;
        case kCodec:
            codecGiven = true;
            if (!std::strcmp(optarg, "h264"))
                o.codec = VideoCodec::H264;
            else if (!std::strcmp(optarg, "mpeg4"))
                o.codec = VideoCodec::Mpeg4;
            else
                return bad("codec");
            break;
        case kSize: {
            int w = 0, h = 0;
            char tail = 0;
            // The %c catches trailing text, so only a result of exactly 2 is good: "640x352" gives
            // 2, "640x352p" gives 3 and "640" gives 1. The lower limit of 16 also keeps 0 free to
            // mean that no size was given.
            if (std::sscanf(optarg, "%dx%d%c", &w, &h, &tail) != 2 || w < 16 || h < 16 ||
                w > 4096 || h > 4096)
                return bad("size");
            o.width = w;
            o.height = h;
            break;
        }
        case kFps:
            // The rate must be at least 1, since muxRecording divides by it to get seconds and
            // milliseconds.
            if (!parseNumber(optarg, 1, 120, n))
                return bad("fps");
            o.fps = static_cast<int>(n);
            break;
        case kKeyInterval:
            // 0 is refused because it marks an interval that was not given, which becomes the
            // frame rate further down.
            if (!parseNumber(optarg, 1, 100000, n))
                return bad("key-frame interval");
            o.keyInterval = static_cast<int>(n);
            break;
        case kDevice:
            o.device = optarg;
            break;
        case kStartTime:
            if (!parseNumber(optarg, 1, kMaxU32, n))
                return bad("start time");
            o.startTime = static_cast<uint32_t>(n);
            break;
        case kIndexSpan:
            if (!parseNumber(optarg, 0, kMaxU32, n))
                return bad("index span");
            o.indexSpan = static_cast<uint32_t>(n);
            break;
        case kDuration:
            // At most one day. 0 is refused, as it stands for the whole input.
            if (!parseNumber(optarg, 1, 24 * 3600, n))
                return bad("duration");
            o.durationSeconds = static_cast<int>(n);
            break;
        case kAudio:
            // The encoder made here is dropped at once; it only shows whether the name is known.
            // muxRecording makes the one that is used, with the block size, which may come later
            // on the command line. "none" is let through first because it means no encoder at all.
            if (std::strcmp(optarg, "none") && !msd::makeAudioEncoder(optarg))
                return bad("audio codec");
            o.audio = optarg;
            break;
        case kAudioBlock:
            if (!parseNumber(optarg, 1, 8000, n))
                return bad("audio block");
            o.audioBlockSamples = static_cast<int>(n);
            break;
        case kQuiet:
            o.quiet = true;
            break;
        case kTruncate:
            if (!parseNumber(optarg, 0, std::numeric_limits<long long>::max(), n))
                return bad("truncate size");
            o.damage.truncateAt = static_cast<uint64_t>(n);
            break;
        case kOverwrite:
            // parseList accepts any long long, so signs and the byte range are checked before the
            // casts. "100:16:255" sets 16 bytes from offset 100 to 255.
            if (!parseList(optarg, list, 3) || list[0] < 0 || list[1] < 0 || list[2] < 0 ||
                list[2] > 255)
                return bad("overwrite");
            o.damage.overwrites.push_back({static_cast<uint64_t>(list[0]),
                                           static_cast<uint64_t>(list[1]),
                                           static_cast<uint8_t>(list[2])});
            break;
        case kGap:
            // "2:10" keeps seconds 0 to 2 in place and moves the time of second 3 and later ones
            // on by 10. A jump of 0 is refused, and repeated gaps add up.
            if (!parseList(optarg, list, 2) || list[0] < 0 || list[0] > kMaxInt || list[1] < 1 ||
                list[1] > 1000000)
                return bad("gap");
            o.damage.gaps.push_back({static_cast<int>(list[0]), static_cast<int>(list[1])});
            break;
        case kAudioOnly:
        case kVideoOnly:
            // Both options take one second index and differ only in the list that receives it.
            if (!parseNumber(optarg, 0, kMaxInt, n))
                return bad("second");
            (c == kAudioOnly ? o.damage.audioOnlySeconds : o.damage.videoOnlySeconds)
                .push_back(static_cast<int>(n));
            break;
        case kBreakNext:
            // The longer form is tried first. "3:100" makes second 3 link to 100; "3" has too few
            // numbers for it and is read again as a single one, which leaves brokenNextValue empty
            // so that applyDamage picks the target. The second try can reuse list because
            // parseList clears it.
            if (parseList(optarg, list, 2)) {
                // The link is stored as a signed 32-bit value, so negative ones such as -1 are
                // allowed, while the second index may not be negative.
                if (list[0] < 0 || list[0] > kMaxInt ||
                    list[1] < std::numeric_limits<int32_t>::min() ||
                    list[1] > std::numeric_limits<int32_t>::max())
                    return bad("break-next");
                o.damage.brokenNextValue = static_cast<int32_t>(list[1]);
            } else if (!parseList(optarg, list, 1) || list[0] < 0 || list[0] > kMaxInt) {
                return bad("break-next");
            }
            o.damage.brokenNextSecond = static_cast<int>(list[0]);
            break;
        case kFileMagic:
            if (!parseNumber(optarg, 0, kMaxU32, n))
                return bad("file magic");
            o.damage.fileMagic = static_cast<uint32_t>(n);
            break;
        case kLastSecond: {
            OffsetSpec spec;
            const char* text = optarg;
            // The file size is not known yet, so only the form is recorded. "end-16" is stored as
            // 16 with fromEnd set, and becomes 984 once the file turns out to have 1000 bytes.
            if (!std::strncmp(text, "end-", 4)) {
                spec.fromEnd = true;
                text += 4;
            }
            if (!parseNumber(text, 0, kMaxU32, n))
                return bad("last-second offset");
            spec.value = static_cast<uint32_t>(n);
            o.damage.lastSecondOffset = spec;
            break;
        }
        // getopt_long returns '?' both for a name it does not know and for an option that lacks
        // its argument.
        default:
            error = std::string("unknown option ") + argv[optind - 1];
            return std::nullopt;
        }
    }
    // Every setting comes through an option, so a leftover word, such as a file name without -i,
    // is an error.
    if (optind < argc) {
        error = std::string("unexpected argument ") + argv[optind];
        return std::nullopt;
    }
    // The two sides are equal when both sources were given or neither was, so exactly one passes.
    if (o.synthetic == !o.input.empty()) {
        error = "give either --synthetic or -i INPUT";
        return std::nullopt;
    }
    if (o.output.empty()) {
        error = "give -o OUTPUT";
        return std::nullopt;
    }
    // Only a warning: parsing goes on and the time is used as given.
    if (o.startTime < kMinSecondTime || o.startTime > kMaxSecondTime)
        std::fprintf(stderr,
                     "msdmux: warning: start time %u lies outside 2014-09-08..2036-08-04, "
                     "where players resynchronise\n",
                     o.startTime);
    // Runs before the defaults below, so it can still see from a 0 that the size or key-frame
    // interval was not given.
    if (camera && !settleCameraOptions(o, error))
        return std::nullopt;
    // These three only have a meaning for the talvik stream, so they are refused without it
    // instead of being silently ignored.
    if (!talvik && (!o.motionSeconds.empty() || o.motionOnChange || !o.originalH264.empty())) {
        error = "--motion, --motion-on-change and --original-h264 need --talvik";
        return std::nullopt;
    }
    if (talvik) {
        if (camera || codecGiven) {
            error = "--talvik chooses its own codec: leave out --camera and --codec";
            return std::nullopt;
        }
        // Set only after the conflict check; --codec itself cannot select this codec.
        o.codec = VideoCodec::Talvik;
        // Testing the width is enough, since --size sets both values and takes nothing below 16.
        // This holds for a file input too: its pictures are scaled to 352x288 unless --size says
        // otherwise.
        if (o.width == 0) {
            o.width = 352;
            o.height = 288;
        }
        // Checked after the default is filled in, so it also covers sizes the user typed.
        if (!talvikSizeSupported(o.width, o.height)) {
            error = "the camera record stream has no " + std::to_string(o.width) + "x" +
                    std::to_string(o.height) + " pictures";
            return std::nullopt;
        }
    }
    // Has to wait until the loop is over, as --fps may follow --keyint or be absent. At 30
    // pictures per second the interval becomes 30, one key frame per second.
    if (o.keyInterval == 0)
        o.keyInterval = o.fps;
    // A synthetic source has no input to take a size or length from, so both are fixed here. For a
    // file the zeros stay: openMediaFile fills in the size, and a duration of 0 means no limit.
    // The talvik size is already set by now and is not replaced by 640x352.
    if (o.synthetic) {
        if (o.width == 0) {
            o.width = 640;
            o.height = 352;
        }
        if (o.durationSeconds == 0)
            o.durationSeconds = 10;
    }
    return o;
}

} // namespace corvexa::msdmux
