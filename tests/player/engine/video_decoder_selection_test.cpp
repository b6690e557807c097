// When the decoder selection opens, feeds, closes and reopens decoders, and
// which canned H.264 header goes ahead of which data.
#include "player/engine/canned_h264_headers.h"
#include "player/engine/recording_format.h"
#include "player/engine/video_decoder_selection.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvexa {
namespace {

// Entries are aggregate-initialised with as many values as the event has: a close sets only what,
// a decode also the flag, an open the tag and the size. The rest keep their defaults.
struct Event {
    std::string what; // "open", "decode", "close"
    uint32_t tag = 0;
    int width = 0, height = 0;
    bool firstAfterOpen = false;
};

class ScriptedFactory final : public IVideoDecoderFactory {
public:
    class Decoder final : public IVideoDecoder {
    public:
        explicit Decoder(ScriptedFactory& f) : factory(f) {}
        // Closing is observed as destruction, so the factory has to outlive every decoder it hands
        // out.
        ~Decoder() override { factory.events.push_back({"close"}); }
        bool decode(const uint8_t*, size_t, uint32_t, uint32_t, bool first) override {
            factory.events.push_back({"decode", 0, 0, 0, first});
            return true;
        }
        ScriptedFactory& factory;
    };

    std::unique_ptr<IVideoDecoder> open(uint32_t tag, int width, int height,
                                        IPictureSink&) override {
        // Logged before the outcome is known, so a refused open shows up in the script just like a
        // successful one.
        events.push_back({"open", tag, width, height});
        // Any other tag, kVideoTagTalvik included, gets null, as does every tag while failOpens is
        // set.
        if (failOpens || (tag != kVideoTagH264 && tag != kVideoTagMpeg4))
            return nullptr;
        return std::make_unique<Decoder>(*this);
    }

    // Flattens the log into one string. A decode ends in "+" if it was told to be the first after
    // an open and in "-" if not, and each word is followed by a space so that expected scripts can
    // simply be appended to one another.
    std::string script() const {
        std::string s;
        for (const Event& e : events) {
            s += e.what;
            if (e.what == "decode")
                s += e.firstAfterOpen ? "+" : "-";
            s += " ";
        }
        return s;
    }

    bool failOpens = false;
    std::vector<Event> events;
};

class NullSink final : public IPictureSink {
    bool OnDecodedPicture(const PictureDescriptor&, uint32_t, uint32_t) override { return true; }
};

// The scripted decoder never looks at these bytes; what matters is a non-null pointer and a
// positive length.
const uint8_t kFrame[] = {0x00, 0x00, 0x00, 0x01, 0x65, 0x88};

class Selection : public ::testing::Test {
protected:
    bool feed() { return selection.DecodeVideoFrame(kFrame, sizeof kFrame, 1, 2); }

    // Members are destroyed in reverse order, so selection goes first. Its decoder still writes a
    // close event into factory.events at that point, which is why the factory must be declared
    // ahead of it.
    ScriptedFactory factory;
    NullSink sink;
    VideoDecoderSelection selection{factory, sink};
};

TEST_F(Selection, HeaderIsArmedOncePerOpenAttempt) {
    EXPECT_TRUE(selection.OpenVideoDecoder(kVideoTagH264, 640, 352));
    feed();
    feed();
    // Playback from the header again (a new start or a seek to the start)
    // keeps the open decoder but arms the header once more.
    EXPECT_TRUE(selection.OpenVideoDecoder(kVideoTagH264, 640, 352));
    feed();
    feed();
    // One open but two "+" marks: the second OpenVideoDecoder call added no event of its own and
    // changed only what the next frame was told.
    EXPECT_EQ(factory.script(), "open decode+ decode- decode+ decode- ");
}

TEST_F(Selection, MpegFourFramesDoNotUseUpTheHeaderFlag) {
    selection.OpenVideoDecoder(kVideoTagMpeg4, 320, 240);
    feed();
    // The decoder is told "not first" even for the first frame after its open; the same calls with
    // the H.264 tag give "decode+".
    EXPECT_EQ(factory.script(), "open decode- ");
}

TEST_F(Selection, ChangedHeaderReopens) {
    struct Step {
        uint32_t tag;
        int width, height;
        const char* script;
    };
    // Each step states only the events it adds, and a size or tag that changes on its own is
    // enough for a reopen. The last step still logs "open" because the attempt is recorded,
    // although the factory refuses that tag.
    const Step steps[] = {
        {kVideoTagH264, 640, 352, "open "},         {kVideoTagH264, 640, 352, ""},
        {kVideoTagH264, 1280, 352, "close open "},  {kVideoTagH264, 1280, 720, "close open "},
        {kVideoTagMpeg4, 1280, 720, "close open "}, {kVideoTagTalvik, 1280, 720, "close open "},
    };
    std::string expected;
    for (const Step& s : steps) {
        selection.OpenVideoDecoder(s.tag, s.width, s.height);
        expected += s.script;
        EXPECT_EQ(factory.script(), expected) << s.tag << " " << s.width << "x" << s.height;
    }
}

TEST_F(Selection, EveryFrameRetriesAFailedOpen) {
    factory.failOpens = true;
    EXPECT_FALSE(selection.OpenVideoDecoder(kVideoTagH264, 320, 240));
    EXPECT_FALSE(feed());
    EXPECT_FALSE(feed());
    factory.failOpens = false;
    EXPECT_TRUE(feed());
    EXPECT_TRUE(feed());
    // The four opens are the explicit call, the two failing frames and the first frame after
    // failOpens is cleared. That frame still gets the "+", so the failed attempts did not use up
    // the header flag.
    EXPECT_EQ(factory.script(), "open open open open decode+ decode- ");
}

TEST_F(Selection, ClosedDecoderReopensOnTheNextFrame) {
    selection.OpenVideoDecoder(kVideoTagH264, 320, 240);
    feed();
    selection.CloseVideoDecoder();
    EXPECT_FALSE(selection.hasDecoder());
    EXPECT_TRUE(feed());
    EXPECT_EQ(factory.script(), "open decode+ close open decode+ ");
    // Index 3 is the second open, after open, decode and close. It must repeat the tag and size of
    // the original call, since feed passes none.
    const Event& reopen = factory.events[3];
    EXPECT_EQ(reopen.tag, kVideoTagH264);
    EXPECT_EQ(reopen.width, 320);
    EXPECT_EQ(reopen.height, 240);
}

TEST_F(Selection, EmptyFramesReachNoDecoder) {
    selection.OpenVideoDecoder(kVideoTagH264, 320, 240);
    EXPECT_FALSE(selection.DecodeVideoFrame(kFrame, 0, 0, 0));
    EXPECT_FALSE(selection.DecodeVideoFrame(kFrame, -5, 0, 0));
    EXPECT_FALSE(selection.DecodeVideoFrame(nullptr, 10, 0, 0));
    // Zero length, negative length and a null pointer are each turned down before the decoder,
    // which stays open throughout.
    EXPECT_EQ(factory.script(), "open ");
}

TEST(CannedH264Header, ChosenByWidthAndOnlyAheadOfTheFirstData) {
    const uint8_t slices[] = {0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84};
    // Begins with 00 00 01 b0, which counts as the data having its own header. The array below
    // differs from it in the fourth byte, so it still gets the canned one.
    const uint8_t ownHeader[] = {0x00, 0x00, 0x01, 0xb0, 0x01, 0x00, 0x00, 0x01, 0xb5};
    const uint8_t almost[] = {0x00, 0x00, 0x01, 0xb5, 0x01};
    struct Case {
        int width;
        bool first;
        const uint8_t* data;
        size_t length;
        size_t headerLength;
    };
    // Widths 320, 640 and 1280 have a header of 144, 147 and 163 bytes; other widths, later data
    // and data with its own header expect an empty result.
    const Case cases[] = {
        {320, true, slices, sizeof slices, 144},  {640, true, slices, sizeof slices, 147},
        {1280, true, slices, sizeof slices, 163}, {1280, true, almost, sizeof almost, 163},
        {1920, true, slices, sizeof slices, 0},   {352, true, slices, sizeof slices, 0},
        {640, false, slices, sizeof slices, 0},   {640, true, ownHeader, sizeof ownHeader, 0},
        {640, true, ownHeader, 3, 147}, // too short to begin with the four bytes
    };
    for (const Case& c : cases) {
        const auto header = h264HeaderToInject(c.width, c.first, c.data, c.length);
        EXPECT_EQ(header.size(), c.headerLength) << c.width << (c.first ? " first" : "");
        if (!header.empty()) {
            // Comparing addresses, not contents, shows that the result refers to the canned bytes
            // themselves and is no copy of them.
            EXPECT_EQ(header.data(), cannedH264Header(c.width).data());
        }
    }
}

} // namespace
} // namespace corvexa
