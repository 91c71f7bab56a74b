// The JPEG codec chip's data path: at every field, in compression the field is coded into the code ring and
// code-ready is raised; in decompression one JPEG field is read from the ring and decoded, and code threshold
// is raised when the read position passes the host position.
#include "sim/board/Board.h"

#include "CodecLookahead.h"

#include "sim/signal/TestPicture.h"

#include <algorithm>
#include <cstring>

namespace telvio::sim {

namespace {

constexpr std::uint8_t kModeCompress = 0xA6;
constexpr std::uint8_t kModeDecompress = 0x00;
constexpr std::uint8_t kOutputOff = 0x10; // codec line, active low
constexpr std::uint8_t kMarkerHuffman = 0x08;
constexpr std::size_t kLargestField = 130000;
constexpr std::size_t kLargestPlayedField = 0x40000;

// Nearest-neighbour scaling of a YUY2 picture, by pixel pairs.
void ScaleYuy2(const std::uint8_t* in, int inWidth, int inLines, std::uint8_t* out, int outWidth, int outLines) {
    const int inPairs = inWidth / 2, outPairs = outWidth / 2;
    for (int y = 0; y < outLines; ++y) {
        const std::uint8_t* row = in + static_cast<std::size_t>(y * inLines / outLines) * inPairs * 4;
        std::uint8_t* o = out + static_cast<std::size_t>(y) * outPairs * 4;
        for (int x = 0; x < outPairs; ++x)
            std::memcpy(o + 4 * x, row + 4 * (x * inPairs / outPairs), 4);
    }
}

} // namespace

std::uint32_t Board::RunCodec(const FieldContext& field) {
    bool compress = false, decompress = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        compress = engine_.Compressing() && codec_.Register(JpegCodec::kMode) == kModeCompress &&
                   !(engine_.Lines() & kOutputOff);
        decompress = engine_.Decompressing() && codec_.Register(JpegCodec::kMode) == kModeDecompress;
    }
    if (!compress && !decompress)
        return 0;
    if (!coder_)
        coder_ = std::make_unique<MjpegCoder>();
    return compress ? Compress(field) : Decompress(field);
}

std::uint32_t Board::Compress(const FieldContext& field) {
    int rawWidth, rawLines, width, lines, scale;
    bool huffman;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The scaler window (vertical start, end, horizontal start, end) gives the raw side; SOF the coded size.
        rawLines = codec_.Word(0x044) - codec_.Word(0x042);
        rawWidth = codec_.Word(0x048) - codec_.Word(0x046);
        // SOF: FF C0, length, precision, then lines and width.
        lines = codec_.Word(0x065);
        width = codec_.Word(0x067);
        scale = codec_.Word(0x011) & 0x0FFF;
        huffman = (codec_.Register(0x006) & kMarkerHuffman) != 0;
    }
    rawWidth = std::clamp(rawWidth & ~1, 16, 720);
    rawLines = std::clamp(rawLines, 8, 288);
    if (width < 16 || width > rawWidth || lines < 8 || lines > rawLines) {
        width = rawWidth;
        lines = rawLines;
    }
    width &= ~1;
    if (scale == 0)
        scale = 1;

    bool coded = false;
    // The codec sees the picture as the video decoder sends it, with its brightness, contrast and colour: the
    // plain picture as planes, the rest by the decoder's tables.
    if (width == rawWidth && lines == rawLines && field.picture.Neutral()) {
        // Unscaled, the field goes to the coder as the planes it codes, its repeated rows not copied.
        const bool rendered =
            field.signal.HasPicture()
                ? TestPicture::RenderPlanes(*field.signal.station, field.time, PictureForm::Field, rawWidth, rawLines,
                                            &planes_, field.signal.noise)
                : TestPicture::RenderSnowPlanes(field.time.field, PictureForm::Field, rawWidth, rawLines, &planes_);
        coded = rendered && coder_->EncodePlanes(planes_.rows[0].data(), planes_.rows[1].data(), planes_.rows[2].data(),
                                                 width, lines, scale, huffman, &coded_);
    } else {
        rawPicture_.resize(static_cast<std::size_t>(rawWidth) * 2 * static_cast<std::size_t>(rawLines));
        PictureBuffer raw{rawPicture_.data(), rawWidth, rawLines, rawWidth * 2, PixelFormat::Yuy2};
        if (field.signal.HasPicture())
            TestPicture::Render(*field.signal.station, field.time, PictureForm::Field, raw, field.signal.noise);
        else
            TestPicture::RenderSnow(field.time.field, PictureForm::Field, raw);
        ApplyPictureControls(field.picture, raw);
        scaledPicture_.resize(static_cast<std::size_t>(width) * 2 * static_cast<std::size_t>(lines));
        ScaleYuy2(rawPicture_.data(), rawWidth, rawLines, scaledPicture_.data(), width, lines);
        coded = coder_->Encode(scaledPicture_.data(), width, lines, width * 2, scale, huffman, &coded_);
    }

    std::lock_guard<std::mutex> guard(lock_);
    if (!engine_.Compressing())
        return 0; // stopped meanwhile
    const bool overflow =
        !coded || coded_.bytes.size() > kLargestField || coded_.bytes.size() > engine_.RingLength() / 2;
    if (!overflow)
        engine_.WriteCode(coded_.bytes.data(), coded_.bytes.size());
    codec_.SetFieldResult(overflow ? 0 : static_cast<std::uint32_t>(coded_.entropyBytes * 8), 0, overflow ? 1 : 0);
    ++codedFields_;
    return kInterruptCodeReady;
}

std::uint32_t Board::Decompress(const FieldContext& field) {
    std::size_t total = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A codec short of data reads up to where the host wrote: it raises code threshold when the host
        // position lies in what it still needs (the driver then writes more), and the position stays.
        auto starved = [&](std::size_t needed) { return engine_.HostReached(needed) ? kInterruptCodeThreshold : 0u; };
        std::uint8_t head[16];
        if (!engine_.PeekCode(0, head, sizeof head))
            return 0;
        const std::size_t soi = (head[0] == 0xFF && head[1] == 0xD8)   ? 0
                                : (head[2] == 0xFF && head[3] == 0xD8) ? 2
                                                                       : 16;
        if (soi == 16)
            return starved(0);
        const std::size_t size = static_cast<std::size_t>(head[soi + 12]) << 24 | head[soi + 13] << 16 |
                                 head[soi + 14] << 8 | head[soi + 15];
        total = soi + size;
        if (size < 24 || total > kLargestPlayedField || total > engine_.RingLength() / 2)
            return 0;
        codeIn_.resize(total);
        if (!engine_.PeekCode(0, codeIn_.data(), total))
            return 0;
        const auto tail = codeIn_.begin() + static_cast<std::ptrdiff_t>(total - std::min<std::size_t>(10, size));
        bool eoi = false;
        for (auto it = tail; it + 1 < codeIn_.end(); ++it)
            eoi = eoi || (it[0] == 0xFF && it[1] == 0xD9);
        if (!eoi)
            return starved(total);
    }
    // Only this thread (and the look ahead, for it) decodes: the picture is made in decodeOut_ and trades places
    // with decoded_ under the lock.
    int width = 0, lines = 0;
    bool decoded = false;
    if (!lookahead_)
        lookahead_ = std::make_unique<CodecLookahead>();
    if (!lookahead_->Take(codeIn_.data(), total, &decodeOut_, &width, &lines, &decoded))
        decoded = lookahead_->Coder().Decode(codeIn_.data(), total, &decodeOut_, &width, &lines);
    const std::uint8_t* picture = nullptr;
    FieldSink* sink = nullptr;
    bool threshold = false;
    bool ahead = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!engine_.Decompressing())
            return 0;
        threshold = engine_.ConsumeCode(total);
        ahead = WholeFieldLocked(&nextIn_);
        sink = sink_;
        if (decoded) {
            decoded_.swap(decodeOut_);
            picture = decoded_.data();
            decodedWidth_ = width;
            decodedLines_ = lines;
            decodedParity_ = field.parity;
            ++decodedFields_;
        }
    }
    // The next field, when it is in the ring already, is decoded while the software serves this one.
    if (ahead)
        lookahead_->Start(&nextIn_);
    // The decoded field goes where the display takes the video from.
    if (decoded && sink != nullptr)
        sink->OnDecodedField(field, picture, width, lines);
    return threshold ? kInterruptCodeThreshold : 0;
}

bool Board::WholeFieldLocked(std::vector<std::uint8_t>* field) {
    std::uint8_t head[16];
    if (!engine_.PeekCode(0, head, sizeof head))
        return false;
    const std::size_t soi = (head[0] == 0xFF && head[1] == 0xD8) ? 0 : (head[2] == 0xFF && head[3] == 0xD8) ? 2 : 16;
    if (soi == 16)
        return false;
    const std::size_t size =
        static_cast<std::size_t>(head[soi + 12]) << 24 | head[soi + 13] << 16 | head[soi + 14] << 8 | head[soi + 15];
    const std::size_t total = soi + size;
    if (size < 24 || total > kLargestPlayedField || total > engine_.RingLength() / 2)
        return false;
    field->resize(total);
    if (!engine_.PeekCode(0, field->data(), total))
        return false;
    for (std::size_t at = total - std::min<std::size_t>(10, size); at + 1 < total; ++at) {
        if ((*field)[at] == 0xFF && (*field)[at + 1] == 0xD9)
            return true;
    }
    return false;
}

std::uint32_t Board::CodecEngineBaseForTesting() {
    std::lock_guard<std::mutex> guard(lock_);
    return engine_.Base();
}

std::uint64_t Board::CodedFieldsForTesting() {
    std::lock_guard<std::mutex> guard(lock_);
    return codedFields_;
}

std::uint64_t Board::DecodedFieldsForTesting() {
    std::lock_guard<std::mutex> guard(lock_);
    return decodedFields_;
}

bool Board::DecodedPictureForTesting(std::vector<std::uint8_t>* yuy2, int* width, int* lines, int* parity) {
    std::lock_guard<std::mutex> guard(lock_);
    if (decodedFields_ == 0)
        return false;
    *yuy2 = decoded_;
    *width = decodedWidth_;
    *lines = decodedLines_;
    *parity = decodedParity_;
    return true;
}

} // namespace telvio::sim
