// The encoder hand-off: the time-shift output stage's split at sequence headers, and the writes and index
// entries on the builder's side.
#include "lagenc/TSEncoderOutputStage.h"
#include "lagline/EncoderChunk.h"
#include "lagsplit/MPEG2SplitterFilter.h"

#include <testing/Prefix.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Call {
    const BYTE* data;
    LONG length;
};

// The filter's routes as the stage sees them: only the output callback is set.
struct CallbackRoutes : IEncoderOutputRoutes {
    std::vector<Call> calls;
    static int STDMETHODCALLTYPE Callback(const BYTE* data, LONG length, void* context) {
        static_cast<CallbackRoutes*>(context)->calls.push_back({data, length});
        return 0;
    }
    ENCODER_OUTPUT_CALLBACK OutputCallback(void** context) override {
        *context = this;
        return &Callback;
    }
    ENCODER_OUTPUT_CALLBACK StreamHandler(int, void** context) override {
        *context = nullptr;
        return nullptr;
    }
    int DeliverOwn(const BYTE*, LONG) override { return -1; }
};

std::vector<BYTE> PieceWithHeaderAt(std::size_t size, std::size_t at) {
    std::vector<BYTE> piece(size, 0x55);
    const BYTE code[4] = {0, 0, 1, 0xB3};
    std::memcpy(&piece[at], code, 4);
    return piece;
}

TEST(HandOff, SplitsThePieceAtItsFirstSequenceHeader) {
    // The stream handed over before the piece starts with the run's first sequence header, as a real one does,
    // unless the case says it holds none (sound packs that came before the first picture).
    struct Case {
        const char* what;
        std::int64_t before; // bytes handed over before the piece
        std::size_t size, at;
        LONG bits;
        std::vector<LONG> lengths;
        std::vector<std::size_t> offsets;
        bool headerBefore = true;
    } cases[] = {
        {"after 1 MB", 1048576, 10000, 2000, 80000, {2000, -8000}, {0, 2000}},
        {"first in a run", 0, 10000, 2000, 80000, {10000}, {0}},
        {"header at the start", 1048576, 10000, 0, 80000, {-10000}, {0}},
        {"header in the last 4 bytes", 1048576, 10000, 9996, 80000, {10000}, {0}},
        {"header 5 bytes before the end", 1048576, 10000, 9995, 80000, {9995, -5}, {0, 9995}},
        {"7 bits", 1048576, 10000, 2000, 7, {0}, {0}},
        {"the run's first header after 8 KB of sound", 8192, 10000, 2000, 80000, {10000}, {0}, false},
    };
    for (const Case& c : cases) {
        CTSEncoderOutputStage stage;
        CallbackRoutes routes;
        stage.RunStarting();
        std::vector<BYTE> filler(static_cast<std::size_t>(c.before) + 1);
        if (c.before > 4 && c.headerBefore) {
            const BYTE code[4] = {0, 0, 1, 0xB3};
            std::memcpy(filler.data(), code, 4);
        }
        if (c.before > 0)
            stage.Multiplexed(routes, filler.data(), static_cast<LONG>(c.before * 8));
        routes.calls.clear();
        auto piece = PieceWithHeaderAt(c.size, c.at);
        stage.Multiplexed(routes, piece.data(), c.bits);
        ASSERT_EQ(routes.calls.size(), c.lengths.size()) << c.what;
        for (std::size_t i = 0; i < c.lengths.size(); ++i) {
            EXPECT_EQ(routes.calls[i].length, c.lengths[i]) << c.what << " call " << i;
            EXPECT_EQ(routes.calls[i].data, piece.data() + c.offsets[i]) << c.what << " call " << i;
        }
        EXPECT_EQ(stage.BytesHandedOver(), c.before + c.bits / 8) << c.what;
    }
}

// Near misses around the start code: stray B3 bytes, too few zeros, a code that overlaps another's zeros.
TEST(HandOff, FindsTheFirstWholeStartCode) {
    struct Case {
        std::vector<BYTE> bytes;
        LONG at;
    } cases[] = {
        {{0xB3, 0, 0, 1, 0xB3, 0x55, 0x55, 0x55, 0x55}, 1},
        {{0, 0, 1, 0xB3}, -1},
        {{0, 0, 1, 0xB3, 0x55}, 0},
        {{1, 0xB3, 0, 0, 1, 0xB3, 0x55, 0x55, 0x55}, 2},
        {{0, 1, 0xB3, 0x55, 0x55, 0x55, 0x55, 0x55}, -1},
        {{0, 0, 2, 0xB3, 0x55, 0x55, 0x55, 0x55}, -1},
        {{0, 0, 0, 1, 0xB3, 0x55, 0x55, 0x55, 0x55}, 1},
        {{0xB3, 0xB3, 0xB3, 0, 0, 1, 0xB3, 0xB3, 0, 0, 1, 0xB3, 0x55, 0x55}, 3},
        {{0x55, 0x55, 0, 0, 1, 0xB3, 0, 0, 1}, 2},
        {{0x55, 0x55, 0x55, 0x55, 0, 0, 1, 0xB3, 0x55}, 4},
        {{0x55, 0x55, 0, 0, 1, 0xB3}, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CTSEncoderOutputStage::FindSequenceHeader(c.bytes.data(), static_cast<LONG>(c.bytes.size())), c.at)
            << ::testing::PrintToString(c.bytes);
    }
    EXPECT_EQ(CTSEncoderOutputStage::FindSequenceHeader(nullptr, 0), -1);
}

class HandOffWrite : public telvio::testing::PrefixTest {};

TEST_F(HandOffWrite, StreamTimeFollowsTheIndexAndTheFrameRate) {
    CreateDirectoryA("C:\\TS", nullptr);
    CTSGrowingFile file;
    // A maximum size just above the reserve: the first chunk past 1 MB records its stream time.
    file.SetMaxSize(CTSGrowingFile::kReserve + 1048576);
    ASSERT_EQ(file.OpenWriter("C:\\TS\\Motiva.mpg"), 0);
    HRESULT hr = S_OK;
    auto* filter = new CMPEG2SplitterFilter(nullptr, &hr);
    IMotivaTSSplitter* splitter = nullptr;
    filter->NonDelegatingQueryInterface(IID_IMotivaTSSplitter, reinterpret_cast<void**>(&splitter));
    splitter->AddGopIndexEntry(0, 0);
    std::vector<BYTE> chunk(4000, 1);
    for (int i = 0; i < 250; ++i)
        ASSERT_EQ(WriteEncoderChunk(file, 3, splitter, chunk.data(), -4000), 4000);
    ASSERT_EQ(file.IndexCount(), 250);
    EXPECT_EQ(CMPEG2SplitterFilter::IndexCount(), 250);
    EXPECT_EQ(CMPEG2SplitterFilter::IndexEntry(1), 0);
    EXPECT_EQ(CMPEG2SplitterFilter::IndexEntry(250), 249 * 4000);
    EXPECT_EQ(file.BufferedDuration(), 0.0);
    std::vector<BYTE> big(60000, 2);
    ASSERT_EQ(WriteEncoderChunk(file, 3, splitter, big.data(), 60000), 60000);
    EXPECT_DOUBLE_EQ(file.BufferedDuration(), 120.0);   // 250 × 12 / 25
    EXPECT_EQ(CMPEG2SplitterFilter::IndexCount(), 250); // an unmarked chunk adds no entry
    splitter->Release();
    file.CloseWriter();
}

TEST(HandOff, FrameRateCodes) {
    EXPECT_EQ(FrameRateOfCode(2), 24.0);
    EXPECT_EQ(FrameRateOfCode(3), 25.0);
    EXPECT_EQ(FrameRateOfCode(5), 30.0);
    EXPECT_EQ(FrameRateOfCode(4), 29.97);
    EXPECT_EQ(FrameRateOfCode(0), 29.97);
}

} // namespace
