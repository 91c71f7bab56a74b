// The audio decoder's core on a layer II stream that starts inside a frame (as after a seek): the bytes before
// the first header are dropped and every whole frame that follows decodes, fed whole or in uneven pieces.
#include "codeckit/MpegAudioDecode.h"

#include "testing/Prefix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using telvio::codeckit::MpegAudioDecode;

class MpegAudioDecodeTest : public telvio::testing::PrefixTest {
protected:
    // One second of a 1 kHz tone, stereo layer II at 48 kHz (1152 samples, 576 bytes a frame at 192 kbit/s).
    std::vector<std::uint8_t> Tone() {
        const std::string path = HostPath("tone.mp2");
        const std::string command = "ffmpeg -v error -y -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=1 "
                                    "-ac 2 -c:a mp2 -b:a 192k -f mp2 '" +
                                    path + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

struct Fed {
    size_t skip;  // bytes cut from the stream's start
    size_t piece; // bytes per Push (0: all at once)
};

TEST_F(MpegAudioDecodeTest, AStreamStartingInsideAFrameDecodesFromTheNextHeader) {
    const std::vector<std::uint8_t> tone = Tone();
    constexpr size_t kFrame = 576;
    ASSERT_GT(tone.size(), 40 * kFrame);
    ASSERT_EQ(tone.size() % kFrame, 0u);
    const size_t frames = tone.size() / kFrame;
    for (const Fed fed : {Fed{0, 0}, Fed{0, 7}, Fed{100, 0}, Fed{100, 7}, Fed{575, 333}, Fed{kFrame + 1, 4096}}) {
        SCOPED_TRACE("skip " + std::to_string(fed.skip) + ", pieces of " + std::to_string(fed.piece));
        MpegAudioDecode decode(2, 48000);
        ASSERT_TRUE(decode.ok());
        size_t decoded = 0;
        bool whole = true;
        auto sink = [&](const std::int16_t*, int samples, std::int64_t, std::int64_t) -> long {
            ++decoded;
            whole = whole && samples == 1152;
            return 0;
        };
        const std::uint8_t* data = tone.data() + fed.skip;
        const size_t size = tone.size() - fed.skip;
        const size_t piece = fed.piece ? fed.piece : size;
        for (size_t at = 0; at < size; at += piece)
            decode.Push(data + at, static_cast<int>(std::min(piece, size - at)), MpegAudioDecode::kNoTime, sink);
        decode.Drain(sink);
        // Every frame whose header is in what was fed.
        EXPECT_EQ(decoded, frames - (fed.skip + kFrame - 1) / kFrame);
        EXPECT_TRUE(whole);
    }
}

} // namespace
