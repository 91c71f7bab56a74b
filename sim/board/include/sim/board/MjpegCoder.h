// The coding core of the JPEG codec chip: one video field to one JPEG field in the card's field format, and
// back.
//
// A field is baseline JPEG, 8-bit, three components: Y sampled 2x1 with quantisation table 0, Cb and Cr 1x1
// with table 1 (4:2:2). The stream is laid out as the codec emits it:
//   FF D8; APP0 FF E0 00 10 "AVI1" and ten zero bytes (polarity, sizes: the driver patches them);
//   DQT (one segment, both tables, 134 bytes); DHT (the four standard tables, 420 bytes) when asked for;
//   DRI (interval 0); SOF0; SOS; the entropy-coded data; 0xFF fill bytes; FF D9, so that the field is a
//   multiple of 4 bytes with the whole EOI in its last dword.
// The field's samples are full range (black 0, white 255), as JPEG readers take them; the pictures coded and
// decoded are at video levels (luma 16-235, chroma 16-240).
// The quantisers are the standard luminance and chrominance tables scaled by scale / 1024 (rounded, kept
// within 1-255), so the size falls steadily as the scale factor rises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace telvio::sim {

struct CodedField {
    std::vector<std::uint8_t> bytes; // the whole field, padded
    std::size_t headerBytes = 0;     // everything but the entropy-coded data
    std::size_t entropyBytes = 0;
};

class MjpegCoder {
public:
    static constexpr int kMaxWidth = 768;
    static constexpr int kMaxLines = 576;

    MjpegCoder();
    ~MjpegCoder();
    MjpegCoder(const MjpegCoder&) = delete;
    MjpegCoder& operator=(const MjpegCoder&) = delete;

    // Encodes a YUY2 picture (width even, 16-2048 pixels; 8-2048 lines). False on bad sizes.
    bool Encode(const std::uint8_t* yuy2, int width, int lines, std::ptrdiff_t pitch, int scale, bool huffman,
                CodedField* out);

    // Encodes the same picture given as rows of its planes: y[r] holds row r's width luma bytes, u[r] and v[r]
    // its width / 2 chroma bytes (rows may share bytes). The field is byte for byte the one Encode makes of
    // the YUY2 picture with these samples.
    bool EncodePlanes(const std::uint8_t* const* y, const std::uint8_t* const* u, const std::uint8_t* const* v,
                      int width, int lines, int scale, bool huffman, CodedField* out);

    // Decodes one JPEG field (SOI at byte 0 or 2) into YUY2 rows of its own size; false when it is not a field
    // this coder can read. Sizes are bounded (kMaxWidth x kMaxLines).
    bool Decode(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>* yuy2, int* width, int* lines);

    // The quantiser of one table entry at a scale factor.
    static int Quantiser(int base, int scale);

private:
    // Codes the padded planes whose rows State holds.
    bool EncodeRows(int width, int lines, int scale, bool huffman, CodedField* out);
    // The library's planes of a 4:2:2 field, started in raw mode, into YUY2 rows.
    void DecodePlanes(std::vector<std::uint8_t>* yuy2, int* width, int* lines);

    struct State;
    std::unique_ptr<State> state_;
};

} // namespace telvio::sim
