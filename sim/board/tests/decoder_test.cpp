// The video decoder as the board-control driver sees it over the bus: input selection, the status register
// for each source, and every path of the standard set-up and detection procedures.
#include "BoardTestBus.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace telvio::sim {
namespace {

using testing::DriverBus;

// The driver's standard procedures over its register shadow (as its Parts give them).
class DecoderProcedures {
public:
    explicit DecoderProcedures(DriverBus& bus) : bus_(bus) {}

    // The shadow is updated first and later bit changes start from it, so they never pick up bits
    // the decoder computes itself. A failed assertion here leaves only this helper; the calling
    // procedure carries on.
    void Write(int reg, std::uint8_t v) {
        shadow_[reg] = v;
        ASSERT_TRUE(bus_.DecoderWrite(reg, v));
    }
    std::uint8_t Read(int reg) { return bus_.DecoderRead(reg); }
    std::uint8_t Shadow(int reg) const { return shadow_[reg]; }

    // The first part of "video standard" (before the table row is loaded).
    void SetStandard(int s) {
        // Sets bit 6 as a trial and keeps it only if the status answers 0x1F in its low six bits.
        // NTSC with saturation does (0x9F); NTSC without it (0x97) and PAL-M (0x93) do not, so the
        // bit is cleared again.
        if (s == 0) {
            Write(18, shadow_[18] | 0x40);
            if ((Read(0) & 0x3F) != 0x1F)
                Write(18, shadow_[18] & 0xBF);
        } else if (s == 1) {
            // The same trial with bit 5: 625-line PAL gives 0x8F and keeps it, SECAM gives 0x83
            // and loses it.
            Write(18, shadow_[18] | 0x20);
            if ((Read(0) & 0x3F) != 0x0F)
                Write(18, shadow_[18] & 0xDF);
        } else {
            Write(18, shadow_[18] | 0x20);
            Write(20, shadow_[20] & 0xF0);
            std::uint8_t v = Read(20);
            // No SECAM reported, so the low nibble becomes 0x0B; when SECAM is seen it stays at
            // zero.
            if (!(v & 0x40))
                Write(20, (v & 0xF0) | 0x0B);
        }
    }

    // Without bit 7 the request asks which standard is present; with it, whether one given
    // standard is. The answers are 0 to 3 for a standard, 5 for no signal or an unknown check, and
    // 133 for a check that fails.
    int Detect(int request) {
        const std::uint8_t keep = shadow_[21];
        // Zero saturation takes bit 3 out of the NTSC status, so 0x9F becomes 0x97, and the
        // comparisons below count on that. The old value is kept for the end.
        Write(21, 0);
        // Stands if no branch below decides, so the caller gets its own request back.
        int result = request;
        if (request & 0x80) {
            std::uint8_t status = Read(0);
            if (status & 0x20) {
                result = 5;
            } else {
                // Drops bits 1, 6 and 7. NTSC 0x97 becomes 21, PAL 0x8F becomes 13, PAL-M 0x93
                // becomes 17 and SECAM 0x83 becomes 1.
                int s = status & 0x3D;
                if (request == 128) {
                    result = s == 21 ? 0 : 133;
                } else if (request == 129) {
                    result = (s == 13 || s == 9) ? 1 : 133;
                } else if (request == 130) {
                    // Clears the low nibble that a SECAM set-up leaves (0x0B) before asking for
                    // the SECAM bit.
                    if ((shadow_[20] & 3) == 3)
                        Write(20, shadow_[20] & 0xF0);
                    result = (Read(20) & 0x40) ? 2 : 133;
                } else {
                    result = 5;
                }
            }
        } else {
            // The values from before any trial; the branches test these and build their writes
            // from them, not from the changed shadow.
            const std::uint8_t f = shadow_[18], b = shadow_[20];
            Write(20, b & 0xF0);
            const std::uint8_t t = Read(0);
            if (t & 0x20)
                return 5; // register 21 stays at 0
            // Bit 4 means 525 lines, which leaves NTSC or PAL-M.
            if (t & 0x10) {
                // Register 20 was set up for 625 lines, so the answer is 0 with no further trial.
                if (!(b & 0x80)) {
                    result = 0;
                } else if (!(f & 0x40)) {
                    // Tries the mode bit, but the result is 0 either way. That is why PAL-M also
                    // comes out as 0 from a set-up without bit 6.
                    Write(18, f | 0x40);
                    if ((Read(0) & 0x0F) != 0x0F)
                        Write(18, f & 0xBF);
                    result = 0;
                } else if ((t & 0x0F) == 0x0F) {
                    result = 0;
                } else {
                    // Tells the two apart with the mode bit off: NTSC reads 0x97 and has both bits
                    // of 0x05, PAL-M reads 0x93 and lacks one, giving 3.
                    Write(18, f & 0xBF);
                    result = (Read(0) & 0x05) == 0x05 ? 0 : 3;
                }
            } else {
                const std::uint8_t c = Read(20);
                if (c & 0x40) {
                    result = 2;
                } else if (!(c & 0x80)) {
                    // Register 20 was set up for 625 lines. PAL reads 0x8F, so its low nibble 15
                    // settles it; other values get a second look for SECAM with 0x0B loaded.
                    int low = t & 0x0F;
                    if (low == 11 || low == 13 || low == 15) {
                        result = 1;
                    } else {
                        Write(20, (c & 0xF0) | 0x0B);
                        result = (Read(20) & 0x40) ? 2 : 1;
                    }
                } else if (f & 0x20) {
                    // Coming from a 525-line set-up with bit 5 on. If the colour bits are missing,
                    // bit 5 is dropped as a trial and put back if that does not help; the result
                    // is 1 in both cases. With bit 5 off, nothing here runs and the request is
                    // returned.
                    if ((t & 0x05) != 0x05) {
                        Write(18, f & 0xDF);
                        if ((Read(0) & 0x05) != 0x05)
                            Write(18, f | 0x20);
                    }
                    result = 1;
                }
            }
        }
        Write(21, keep);
        return result;
    }

private:
    DriverBus& bus_;
    // Starts at zero while the decoder powers on with 0x80 in register 20, so tests write
    // registers 18, 20 and 21 before running a procedure.
    std::uint8_t shadow_[128] = {};
};

struct Source {
    const char* name;
    std::optional<VideoStandard> standard; // on the composite socket; none: nothing plugged in
};

// Clears the default board's own composite source first, so that an empty standard really means an
// empty socket.
BoardConfig WithComposite(std::optional<VideoStandard> standard) {
    BoardConfig c = DefaultBoardConfig();
    c.composite.reset();
    if (standard)
        c.composite = LocalSource("CAMERA", *standard);
    return c;
}

TEST(VideoDecoder, StatusFollowsTheSourceOnTheSelectedInput) {
    struct Case {
        Source source;
        std::uint8_t saturation; // register 21
        std::uint8_t status;
        bool secam;
    };
    // The two NTSC rows differ only in saturation and so in status bit 3. PAL-I keeps 0x8F at zero
    // saturation, which shows that the bit depends on register 21 for NTSC alone.
    const Case cases[] = {
        {{"NTSC", VideoStandard::NtscM}, 0x10, 0x9F, false}, {{"NTSC", VideoStandard::NtscM}, 0x00, 0x97, false},
        {{"PAL-M", VideoStandard::PalM}, 0x10, 0x93, false}, {{"PAL", VideoStandard::PalBG}, 0x10, 0x8F, false},
        {{"PAL-I", VideoStandard::PalI}, 0x00, 0x8F, false}, {{"SECAM", VideoStandard::SecamL}, 0x10, 0x83, true},
        {{"none", std::nullopt}, 0x10, 0xA0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source.name) + " saturation " + std::to_string(c.saturation));
        Board board(WithComposite(c.source.standard));
        DriverBus bus(board);
        ASSERT_TRUE(bus.DecoderWrite(2, 0x42)); // composite (low nibble 2)
        ASSERT_TRUE(bus.DecoderWrite(21, c.saturation));
        ASSERT_TRUE(bus.DecoderWrite(20, 0x80));
        EXPECT_EQ(bus.DecoderRead(0), c.status);
        EXPECT_EQ((bus.DecoderRead(20) & 0x40) != 0, c.secam);
        // Bit 6 is masked out because the decoder computes it from the signal.
        EXPECT_EQ(bus.DecoderRead(20) & 0xBF, 0x80); // the other bits read back as written
        EXPECT_EQ(board.SelectedInputForTesting(), VideoSource::Composite);
    }
}

TEST(VideoDecoder, InputMultiplexerPicksTheSocketTunerOrNothing) {
    BoardConfig config = DefaultBoardConfig();
    config.svideo = LocalSource("DECK", VideoStandard::PalBG);
    Board board(config);
    DriverBus bus(board);
    struct Case {
        std::uint8_t reg2;
        VideoSource source;
        std::uint8_t status;
    };
    // The tuner is not programmed yet, so it carries nothing.
    const Case cases[] = {{0x02, VideoSource::Composite, 0x97}, {0x48, VideoSource::SVideo, 0x8F},
                          {0x08, VideoSource::SVideo, 0x8F},    {0x01, VideoSource::Tuner, 0xA0},
                          {0x00, VideoSource::None, 0xA0},      {0x06, VideoSource::None, 0xA0}};
    // Register 21 is not written here, so the composite NTSC source reads 0x97 and not 0x9F. Rows
    // 0x48 and 0x08 must pick the same input, as only the low nibble selects.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reg2);
        ASSERT_TRUE(bus.DecoderWrite(2, c.reg2));
        EXPECT_EQ(board.SelectedInputForTesting(), c.source);
        EXPECT_EQ(bus.DecoderRead(0), c.status);
    }
}

TEST(VideoDecoder, ProbeFindsEveryAnsweringAddressAndTheVariant) {
    for (int variant : {0, 1}) {
        BoardConfig config = DefaultBoardConfig();
        config.decoderAddresses = {0xD8, 0xDE};
        config.decoderVariant = variant;
        Board board(config);
        DriverBus bus(board);
        std::uint8_t last = 0;
        // Tries all four addresses and keeps the last that answers with status bit 7 set. That bit
        // is set even without a signal (0xA0), so the probe needs no source.
        for (std::uint8_t a : {0xD8, 0xDA, 0xDC, 0xDE}) {
            std::vector<std::uint8_t> b;
            if (bus.WriteRead(static_cast<std::uint8_t>(a + 1), {0x00}, &b, 1) && (b[0] & 0x80))
                last = a;
        }
        EXPECT_EQ(last, 0xDE);
        bus.SetDecoderAddress(0xDE);
        ASSERT_TRUE(bus.DecoderWrite(61, 0)); // the initialisation table writes 0 there
        // The zero just written must not show: the identification comes from the variant.
        EXPECT_EQ(bus.DecoderRead(61), variant == 1 ? 9 : 2);
        // A register past 127 is refused.
        EXPECT_FALSE(bus.Write(0xDE, {0x80, 0x00}));
    }
}

TEST(VideoDecoder, SettingTheStandardKeepsTheModeBitOnlyForAMatchingSignal) {
    struct Case {
        Source source;
        std::uint8_t saturation;
        int standard;
        std::uint8_t reg18; // after the check
        std::uint8_t reg20; // read back after the check
    };
    // The first row keeps bit 6, 0x22 becoming 0x62, while the next two fall back to 0x22. For
    // standard 1, PAL ends with bit 5 set and SECAM without it.
    const Case cases[] = {
        {{"NTSC", VideoStandard::NtscM}, 0x10, 0, 0x62, 0x80},   {{"NTSC", VideoStandard::NtscM}, 0x00, 0, 0x22, 0x80},
        {{"PAL-M", VideoStandard::PalM}, 0x10, 0, 0x22, 0x80},   {{"PAL", VideoStandard::PalBG}, 0x10, 1, 0x22, 0x00},
        {{"SECAM", VideoStandard::SecamL}, 0x10, 1, 0x02, 0x40}, {{"PAL", VideoStandard::PalBG}, 0x10, 2, 0x22, 0x0B},
        {{"SECAM", VideoStandard::SecamL}, 0x10, 2, 0x22, 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source.name) + " standard " + std::to_string(c.standard));
        Board board(WithComposite(c.source.standard));
        DriverBus bus(board);
        DecoderProcedures d(bus);
        d.Write(2, 0x02);
        d.Write(21, c.saturation);
        // Starts with the bit under trial clear, so finding it set afterwards proves that
        // SetStandard kept it.
        d.Write(18, c.standard == 0 ? 0x22 : 0x02);
        d.Write(20, c.standard == 0 ? 0x80 : 0x00);
        d.SetStandard(c.standard);
        EXPECT_EQ(d.Shadow(18), c.reg18);
        // Read from the decoder, not the shadow, so that the SECAM bit is part of the comparison.
        EXPECT_EQ(d.Read(20), c.reg20);
    }
}

TEST(VideoDecoder, StandardDetectionGivesTheSourcesStandardOnEveryPath) {
    struct Config {
        const char* name;
        std::uint8_t reg18, reg20;
    };
    // The set-ups differ in the bits Detect branches on: 0x2A has bit 5 of register 18, 0x6A has
    // bits 5 and 6, 0x0A has neither. Bit 7 of register 20 separates the 525-line set-ups from the
    // rest.
    const Config ntsc{"NTSC set-up", 0x2A, 0x80}, ntscMode{"NTSC set-up, mode bit", 0x6A, 0x80},
        ntscNoPal{"NTSC set-up, bit 5 clear", 0x0A, 0x80}, pal{"PAL set-up", 0x22, 0x00},
        secam{"SECAM set-up", 0x2A, 0x0B};
    struct Case {
        Source source;
        Config config;
        int request;
        int result;
    };
    // PAL-M shows how the set-up matters: with 0x6A its status 0x93 fails the 0x0F test, bit 6 is
    // dropped, and the answer is 3; with 0x2A the same source gives 0.
    const Case cases[] = {
        // detect (request without bit 7)
        {{"NTSC", VideoStandard::NtscM}, ntsc, 0, 0},
        {{"NTSC", VideoStandard::NtscM}, ntscMode, 0, 0},
        {{"NTSC", VideoStandard::NtscM}, pal, 1, 0},
        {{"PAL-M", VideoStandard::PalM}, ntscMode, 0, 3},
        {{"PAL-M", VideoStandard::PalM}, ntsc, 0, 0},
        {{"PAL", VideoStandard::PalBG}, pal, 0, 1},
        {{"PAL", VideoStandard::PalBG}, ntsc, 0, 1},
        {{"PAL", VideoStandard::PalBG}, ntscNoPal, 0, 0}, // the decoder keeps the request
        {{"PAL", VideoStandard::PalBG}, ntscNoPal, 1, 1},
        {{"SECAM", VideoStandard::SecamL}, pal, 0, 2},
        {{"SECAM", VideoStandard::SecamL}, ntsc, 0, 2},
        {{"SECAM", VideoStandard::SecamL}, secam, 1, 2},
        {{"none", std::nullopt}, ntsc, 0, 5},
        // check one standard (request with bit 7)
        {{"NTSC", VideoStandard::NtscM}, ntscMode, 128, 0},
        {{"NTSC", VideoStandard::NtscM}, ntsc, 129, 133},
        {{"NTSC", VideoStandard::NtscM}, ntsc, 130, 133},
        {{"PAL-M", VideoStandard::PalM}, ntsc, 128, 133},
        {{"PAL", VideoStandard::PalBG}, pal, 129, 1},
        {{"PAL", VideoStandard::PalBG}, pal, 128, 133},
        {{"PAL", VideoStandard::PalBG}, secam, 130, 133},
        {{"SECAM", VideoStandard::SecamL}, secam, 130, 2},
        {{"SECAM", VideoStandard::SecamL}, pal, 129, 133},
        {{"none", std::nullopt}, pal, 129, 5},
        {{"PAL", VideoStandard::PalBG}, pal, 131, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source.name) + " on " + c.config.name + ", request " + std::to_string(c.request));
        Board board(WithComposite(c.source.standard));
        DriverBus bus(board);
        DecoderProcedures d(bus);
        d.Write(2, 0x02);
        // Has to be non-zero, or the restore check at the end could not tell a restored register
        // from one left at 0.
        d.Write(21, 0x10); // a saturation the user set
        d.Write(18, c.config.reg18);
        d.Write(20, c.config.reg20);
        EXPECT_EQ(d.Detect(c.request), c.result);
        // Plain detection without a signal returns early and leaves register 21 at 0, so it is
        // left out; a check with bit 7 restores the register even when it answers 5.
        if (c.result != 5 || (c.request & 0x80)) {
            EXPECT_EQ(d.Read(21), 0x10); // restored
        }
    }
}

} // namespace
} // namespace telvio::sim
