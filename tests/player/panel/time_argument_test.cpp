// Times on command lines and in the window's go-to box (elapsed seconds, UTC
// and local date-times, and the shapes that are refused), and how a panel
// writes a recorded time and a speed.
#include "player/panel/recorded_time.h"
#include "player/panel/time_argument.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace corvexa {
namespace {

constexpr uint32_t kStart = 1704067200; // 2024-01-01 00:00:00 UTC
constexpr int64_t kStartMs = int64_t(kStart) * 1000;

struct TimeCase {
    const char* text;
    std::optional<int64_t> ms; // nullopt: refused
};

class TimeArgument : public ::testing::Test {
protected:
    // A zone eight hours east of UTC without summer time, so local times are known.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        m_savedTz = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "XST-8", 1);
        tzset();
    }
    void TearDown() override {
        if (m_savedTz)
            setenv("TZ", m_savedTz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_savedTz;
};

TEST_F(TimeArgument, Table) {
    const TimeCase cases[] = {
        {"+0", kStartMs},
        {"+12", kStartMs + 12000},
        {"+1.5", kStartMs + 1500},
        {"+0.04", kStartMs + 40},
        {"+2.0005", kStartMs + 2001}, // the fourth fraction digit rounds
        {"+3.123456", kStartMs + 3123},
        {"2024-01-01T00:00:10Z", kStartMs + 10000},
        {"2024-01-01T00:01:10.250Z", kStartMs + 70250},
        {"2024-02-29T12:00:00Z", int64_t(1709208000) * 1000},
        {"2024-01-01T08:00:10", kStartMs + 10000}, // local: UTC+8
        {"2024-01-01T08:00:00.999", kStartMs + 999},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+1.", std::nullopt},
        {"+.5", std::nullopt},
        {"+1.5s", std::nullopt},
        {"-1", std::nullopt},
        {"12", std::nullopt},
        {"2024-01-01 00:00:10Z", std::nullopt},
        {"2024-01-01T00:00:10.5Z", std::nullopt}, // milliseconds take three digits
        {"2024-01-01T00:00:10ZZ", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-01-01T24:00:00Z", std::nullopt},
        {"2024-01-01T00:60:00Z", std::nullopt},
        {"2024-1-01T00:00:00Z", std::nullopt},
    };
    for (const TimeCase& c : cases)
        EXPECT_EQ(parseTimeArgument(c.text, kStart), c.ms) << c.text;
}

TEST_F(TimeArgument, TypedTimes) {
    const TimeCase cases[] = {
        {"2024-01-01 08:00:11.960", kStartMs + 11960}, // as the overlay writes it
        {" 2024-01-01 08:00:11 ", kStartMs + 11000},
        {"2024-01-01T00:00:10Z", kStartMs + 10000},
        {"+90", kStartMs + 90000},
        {"01:30", kStartMs + 90000},
        {"1:30.5", kStartMs + 90500},
        {"1:00:00", kStartMs + 3600000},
        {"10:02:03.250", kStartMs + 36123250},
        {"1:3", std::nullopt},
        {"1:60", std::nullopt},
        {"1:2:3:04", std::nullopt},
        {":30", std::nullopt},
        {"1:30x", std::nullopt},
        {"yesterday", std::nullopt},
        {"2024-01-01 25:00:00", std::nullopt},
    };
    for (const TimeCase& c : cases)
        EXPECT_EQ(parseTypedTime(c.text, kStart), c.ms) << c.text;
}

TEST_F(TimeArgument, RecordedTimeAndSpeedAsThePanelWritesThem) {
    EXPECT_EQ(formatRecordedTime(kStartMs + 11960), "2024-01-01 08:00:11.960");
    EXPECT_EQ(formatRecordedTime(kStartMs - 8 * 3600000 + 5), "2024-01-01 00:00:00.005");
    EXPECT_EQ(formatRecordedTime(-1), "");
    // What the overlay shows is what the go-to box takes back.
    EXPECT_EQ(parseTypedTime(formatRecordedTime(kStartMs + 7777), kStart), kStartMs + 7777);
    EXPECT_EQ(speedLabel(0), "");
    EXPECT_EQ(speedLabel(1), "2x");
    EXPECT_EQ(speedLabel(4), "16x");
    EXPECT_EQ(speedLabel(-1), "1/2x");
    EXPECT_EQ(speedLabel(-3), "1/8x");
}

} // namespace
} // namespace corvexa
