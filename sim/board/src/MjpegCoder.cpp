/*
 * Converts between YUY2 or planar pictures at video levels and full-range JPEG fields, using
 * libjpeg. Encode and EncodePlanes both leave padded, full-range rows in the shared state's
 * encodeRows, and EncodeRows turns those into the marker segments, the coded data and the final
 * fill. Decode checks the header, then sends 4:2:2 fields through DecodePlanes and other layouts
 * through the library's scanlines. The library objects and buffers are reused from call to call,
 * so calls on one coder must not overlap. Library errors return by longjmp to the setjmp in
 * EncodeRows or Decode, which then give false.
 */
#include "sim/board/MjpegCoder.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace telvio::sim {

namespace {

// The standard quantisation tables (luminance, chrominance), natural order.
constexpr unsigned kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                     14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                     18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr unsigned kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                       24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                       99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                       99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Zig-zag position k -> natural index.
constexpr int kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// Four tables, each with a class byte and 16 counts, then the values: 4 * 17 + 2 * 12 for DC + 2 *
// 162 for AC = 416.
constexpr std::size_t kDhtData = 416;
// Two tables of one id byte and 64 steps each.
constexpr std::size_t kDqtData = 130;

// The manager must stay the first member: the library only knows its address, and OnError casts
// that back to the whole trap.
struct ErrorTrap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// The library requires that error_exit does not return, and its default ends the process. The jump
// is valid only while the function that called setjmp is still running, which is why EncodeRows
// and Decode set it anew on each call.
void OnError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorTrap*>(info->err)->jump, 1);
}

// Takes the place of the default message handler, so warnings about damaged data print nothing and
// decoding carries on.
void Quiet(j_common_ptr, int) {}

// The decoder's source: one field in memory; running past its end gives an end of image.
struct FieldSource {
    jpeg_source_mgr manager;
    const std::uint8_t* data;
    std::size_t size;
};

void SourceInit(j_decompress_ptr) {}
// The whole field is in the buffer from the start, so a call here means the data has run out.
// Returning TRUE with an end marker lets the library finish a cut-off field instead of suspending;
// it may be called again and gives the same two bytes.
boolean SourceFill(j_decompress_ptr info) {
    static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
    info->src->next_input_byte = kEnd;
    info->src->bytes_in_buffer = 2;
    return TRUE;
}
void SourceSkip(j_decompress_ptr info, long n) {
    if (n <= 0)
        return;
    // A segment length that points past the end of the field must not move the pointer out of the
    // buffer, so it is treated as the end of the data. A skip of exactly the bytes left is still
    // allowed and leaves zero, and the next read calls SourceFill.
    if (static_cast<std::size_t>(n) > info->src->bytes_in_buffer) {
        SourceFill(info);
        return;
    }
    info->src->next_input_byte += n;
    info->src->bytes_in_buffer -= static_cast<std::size_t>(n);
}
void SourceTerm(j_decompress_ptr) {}

// The encoder's destination: the coded field's own bytes, grown as the library fills them (the capacity stays
// from field to field, so a field is written once, in place).
struct FieldDestination {
    jpeg_destination_mgr manager;
    std::vector<std::uint8_t>* bytes;
};

constexpr std::size_t kFirstDestination = 64 * 1024;

void DestinationInit(j_compress_ptr info) {
    auto* d = reinterpret_cast<FieldDestination*>(info->dest);
    // The vector is opened up to its full capacity, so that a buffer grown for an earlier field is
    // used again without another allocation. The size is only a working size until DestinationTerm
    // cuts it to what was written.
    d->bytes->resize(std::max(d->bytes->capacity(), kFirstDestination));
    d->manager.next_output_byte = d->bytes->data();
    d->manager.free_in_buffer = d->bytes->size();
}
boolean DestinationEmpty(j_compress_ptr info) {
    auto* d = reinterpret_cast<FieldDestination*>(info->dest);
    // Called with the whole buffer full.
    const std::size_t used = d->bytes->size();
    // Growing may move the bytes, so the write pointer is set again from data(). A full 65536-byte
    // buffer becomes 131072 bytes, and writing goes on at offset 65536 with 65536 free.
    d->bytes->resize(used * 2);
    d->manager.next_output_byte = d->bytes->data() + used;
    d->manager.free_in_buffer = d->bytes->size() - used;
    return TRUE;
}
void DestinationTerm(j_compress_ptr info) {
    auto* d = reinterpret_cast<FieldDestination*>(info->dest);
    // Cuts off the part the library did not fill: 65536 bytes with 60000 free leaves a field of
    // 5536. It runs from jpeg_finish_compress, so after an error the vector keeps its working size
    // and holds no finished field.
    d->bytes->resize(d->bytes->size() - d->manager.free_in_buffer);
}

// Each pair's chroma from a plane of `chroma` samples (more than two): the mean of the two samples the
// library's upsampling gives it, 3/4 of the nearer and 1/4 of the further one, the plane's edges kept.
void PairChroma(const std::uint8_t* __restrict c, int pairs, int chroma, std::uint8_t* __restrict out) {
    // The rounding terms differ, 1 on the left and 2 on the right, to match the library's own
    // upsampling. For samples 10, 20, 30 the middle pair gets left (60 + 10 + 1) >> 2 = 17, right
    // (60 + 30 + 2) >> 2 = 23 and the mean (17 + 23 + 1) >> 1 = 20.
    auto left = [&](int i) { return i == 0 ? c[0] : static_cast<unsigned>(c[i] * 3u + c[i - 1] + 1u) >> 2; };
    auto right = [&](int i) { return i == chroma - 1 ? c[i] : static_cast<unsigned>(c[i] * 3u + c[i + 1] + 2u) >> 2; };
    out[0] = static_cast<std::uint8_t>((static_cast<unsigned>(left(0)) + right(0) + 1u) >> 1);
    // Pairs below this index have a neighbour on both sides. With 360 pairs and 360 samples it is
    // 359, and the last pair takes the edge rule in the tail loop; an odd picture width leaves one
    // sample more than pairs, so there the last pair has a right neighbour too.
    const int inner = pairs < chroma ? pairs : chroma - 1;
    int i = 1;
#ifdef __SSE2__
    // Eight pairs at a time in 16-bit lanes: the same sums and shifts as below.
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1), two = _mm_set1_epi16(2);
    // The furthest byte read is c[i + 8], which the bound keeps inside the plane. The largest sum,
    // 4 * 255 + 2 = 1022, fits a 16-bit lane with room to spare.
    for (; i + 8 <= inner; i += 8) {
        auto load = [&](int at) {
            return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + at)), zero);
        };
        const __m128i here = load(i);
        const __m128i nearer = _mm_add_epi16(_mm_add_epi16(here, here), here);
        const __m128i left = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(nearer, load(i - 1)), one), 2);
        const __m128i right = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(nearer, load(i + 1)), two), 2);
        const __m128i mean = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(left, right), one), 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(mean, zero));
    }
#endif
    for (; i < inner; ++i) {
        const unsigned nearer = c[i] * 3u;
        out[i] =
            static_cast<std::uint8_t>((((nearer + c[i - 1] + 1u) >> 2) + ((nearer + c[i + 1] + 2u) >> 2) + 1u) >> 1);
    }
    // Starts at 1 at the least, because out[0] is already written above.
    for (i = inner > 1 ? inner : 1; i < pairs; ++i)
        out[i] = static_cast<std::uint8_t>((static_cast<unsigned>(left(i)) + right(i) + 1u) >> 1);
}

// The field's samples carry the full range (black 0, white 255), as JPEG readers take them; the picture on the
// chip's video side carries video levels (luma 16-235, chroma 16-240). Coding expands them, decoding brings
// them back.
struct Levels {
    std::uint8_t fullLuma[256], fullChroma[256], videoLuma[256], videoChroma[256];
    Levels() {
        auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp<long>(std::lround(v), 0, 255)); };
        for (int v = 0; v < 256; ++v) {
            // 16 gives 0 and 235 gives 219 * 255 / 219 = 255. Luma outside that range is clamped,
            // so 10 also becomes 0 and decodes as 16: a round trip does not bring such levels
            // back.
            fullLuma[v] = byte((v - 16) * 255.0 / 219);
            // 128 stays 128, the colourless value. 240 comes to 255.5, which rounds to 256, so the
            // clamp is needed even inside the nominal range.
            fullChroma[v] = byte((v - 128) * 255.0 / 224 + 128);
            videoLuma[v] = byte(v * 219.0 / 255 + 16);
            videoChroma[v] = byte((v - 128) * 224.0 / 255 + 128);
        }
    }
};
// Filled during static initialisation, so no coder may run before this unit's statics are built.
const Levels kLevels;

// The two ranges' maps as (v * factor + 64 * offset) >> 14, clamped: for each of the 256 bytes the table's value.
struct FullMap {
    const std::uint8_t* table;
    std::int16_t factor, offset;
};
// The factor is 255 / 219 in 14-bit fixed point, and the offset holds the -16 shift plus one half
// for rounding: 64 * -4642 / 16384 = -18.13 = -16 * 1.1644 + 0.5. For 235 this gives 4186007 >> 14
// = 255, as the table does.
const FullMap kFullLuma{kLevels.fullLuma, 19077, -4642};
const FullMap kFullChroma{kLevels.fullChroma, 18650, -4404};

// The input and output may be the same buffer, as in Encode, because a block is loaded before it
// is stored at the same place. The vector part uses the formula and the tail the table; they must
// agree for each byte value, or a sample's result would depend on its column.
void ToFull(const std::uint8_t* in, std::uint8_t* out, int n, const FullMap& map) {
    int i = 0;
#ifdef __SSE2__
    // Sixteen samples at a time: every row of every field goes through here before the coder sees it.
    const __m128i zero = _mm_setzero_si128(), words = _mm_set1_epi32(64 << 16);
    // Factor in the low half and offset in the high half of a lane, to match the sample and the
    // constant 64 beside it. One multiply-add then gives v * factor + 64 * offset in 32 bits.
    const __m128i factors = _mm_set1_epi32(static_cast<int>(static_cast<std::uint16_t>(map.factor)) |
                                           static_cast<int>(static_cast<std::uint32_t>(map.offset) << 16));
    auto scale = [&](__m128i v16) {
        const __m128i lo = _mm_madd_epi16(_mm_or_si128(_mm_unpacklo_epi16(v16, zero), words), factors);
        const __m128i hi = _mm_madd_epi16(_mm_or_si128(_mm_unpackhi_epi16(v16, zero), words), factors);
        // Negative results survive this signed pack and are clamped to 0 by the unsigned pack at
        // the store, which also limits the top to 255.
        return _mm_packs_epi32(_mm_srai_epi32(lo, 14), _mm_srai_epi32(hi, 14));
    };
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(scale(_mm_unpacklo_epi8(bytes, zero)),
                                                                               scale(_mm_unpackhi_epi8(bytes, zero))));
    }
#endif
    for (; i < n; ++i)
        out[i] = map.table[in[i]];
}

// A YUY2 row back to video levels, in place.
void ToVideo(std::uint8_t* row, int pairs) {
    int x = 0;
#ifdef __SSE2__
    // Four pairs at a time: each byte v becomes ((v * a + b) >> 15) + 16, with a and b of luma or chroma, which
    // is the table's value for each of the 256 bytes.
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1), sixteen = _mm_set1_epi32(16);
    // YUY2 bytes alternate luma and chroma, so the factor pairs do too. Luma 255 gives (7175700 +
    // 16608) >> 15 = 219, plus 16 = 235; chroma 128 gives 112 + 16 = 128. The 16 is added after
    // the shift because 16 << 15 would not fit a 16-bit factor.
    const __m128i factors = _mm_setr_epi16(28140, 16608, 28783, 2165, 28140, 16608, 28783, 2165);
    auto map = [&](__m128i words) {
        const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(words, one), factors);
        const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(words, one), factors);
        return _mm_packs_epi32(_mm_add_epi32(_mm_srli_epi32(lo, 15), sixteen),
                               _mm_add_epi32(_mm_srli_epi32(hi, 15), sixteen));
    };
    // The row pointer moves along with x, so the tail loop goes on from where this one stops.
    for (; x + 4 <= pairs; x += 4, row += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row),
                         _mm_packus_epi16(map(_mm_unpacklo_epi8(bytes, zero)), map(_mm_unpackhi_epi8(bytes, zero))));
    }
#endif
    for (; x < pairs; ++x, row += 4) {
        row[0] = kLevels.videoLuma[row[0]];
        row[1] = kLevels.videoChroma[row[1]];
        row[2] = kLevels.videoLuma[row[2]];
        row[3] = kLevels.videoChroma[row[3]];
    }
}

// Reads 2 * pairs luma samples and one U and V per pair, and writes 4 * pairs bytes. The output
// must not overlap the planes, as __restrict promises the compiler.
void Interleave(const std::uint8_t* __restrict y, const std::uint8_t* __restrict u, const std::uint8_t* __restrict v,
                int pairs, std::uint8_t* __restrict out) {
    int x = 0;
#ifdef __SSE2__
    // Y0 Y1 .. with U0 V0 ..: the byte-wise interleave of the two gives Y0 U0 Y1 V0, eight pairs at a time.
    for (; x + 8 <= pairs; x += 8) {
        const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 2 * x));
        const __m128i colour = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_unpacklo_epi8(luma, colour));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x + 16), _mm_unpackhi_epi8(luma, colour));
    }
#endif
    for (; x < pairs; ++x) {
        out[4 * x] = y[2 * x];
        out[4 * x + 1] = u[x];
        out[4 * x + 2] = y[2 * x + 1];
        out[4 * x + 3] = v[x];
    }
}

} // namespace

// The library objects hold pointers into this struct (their error managers and the destination),
// so it must keep one address for life; state_ holds it on the heap.
struct MjpegCoder::State {
    ErrorTrap encodeErrors;
    jpeg_compress_struct encoder{};
    ErrorTrap decodeErrors;
    jpeg_decompress_struct decoder{};
    std::uint8_t dht[kDhtData] = {};
    // The encoder's planes at full range. encodeRows points into them, so they must have their
    // final size before row pointers are taken.
    std::vector<std::uint8_t> planes[3];
    std::vector<std::uint8_t> decoded[3];
    std::vector<std::uint8_t> row; // kept here: a decoding error leaves by longjmp, past any local's destructor
    // One row of blocks per component, eight sample rows deep, refilled by each raw read in
    // DecodePlanes.
    std::vector<std::uint8_t> rawRows[3];
    // One decoded row of chroma, brought to one sample per pixel pair.
    std::vector<std::uint8_t> pairU, pairV;
    std::vector<JSAMPROW> encodeRows[3]; // the padded planes' rows, for the encoder
    FieldDestination destination{};
};

// A scale of 1024 keeps the base step and 512 halves it: (16 * 512 + 512) / 1024 = 8. The limits
// matter at both ends, since a step of 0 is not valid and the table holds 8-bit steps: 99 at scale
// 4096 would be 396 and becomes 255.
int MjpegCoder::Quantiser(int base, int scale) {
    int q = (base * scale + 512) / 1024;
    return q < 1 ? 1 : q > 255 ? 255 : q;
}

MjpegCoder::MjpegCoder() : state_(std::make_unique<State>()) {
    State& s = *state_;
    // The error manager must be in place before jpeg_create_compress, because the library reports
    // even creation errors through it; the same goes for the decoder below.
    s.encoder.err = jpeg_std_error(&s.encodeErrors.manager);
    s.encodeErrors.manager.error_exit = OnError;
    s.encodeErrors.manager.emit_message = Quiet;
    jpeg_create_compress(&s.encoder);
    s.decoder.err = jpeg_std_error(&s.decodeErrors.manager);
    s.decodeErrors.manager.error_exit = OnError;
    s.decodeErrors.manager.emit_message = Quiet;
    jpeg_create_decompress(&s.decoder);

    // The DHT data: the library's default tables are the standard ones.
    s.encoder.in_color_space = JCS_YCbCr;
    s.encoder.input_components = 3;
    // Needs the colour space and component count set above, and fills in the Huffman tables that
    // are copied next.
    jpeg_set_defaults(&s.encoder);
    JHUFF_TBL* tables[4] = {s.encoder.dc_huff_tbl_ptrs[0], s.encoder.dc_huff_tbl_ptrs[1], s.encoder.ac_huff_tbl_ptrs[0],
                            s.encoder.ac_huff_tbl_ptrs[1]};
    // The high digit is the class, 0 for DC and 1 for AC, and the low digit the table number. The
    // order must match that of tables above.
    const std::uint8_t classes[4] = {0x00, 0x01, 0x10, 0x11};
    std::size_t at = 0;
    for (int t = 0; t < 4; ++t) {
        s.dht[at++] = classes[t];
        int count = 0;
        for (int i = 1; i <= 16; ++i) {
            // The library leaves bits[0] unused, so the counts for code lengths 1 to 16 sit at the
            // same indexes. Their sum is the number of values that follow.
            s.dht[at++] = tables[t]->bits[i];
            count += tables[t]->bits[i];
        }
        for (int i = 0; i < count && at < kDhtData; ++i)
            s.dht[at++] = tables[t]->huffval[i];
    }
}

// Frees the library's own memory while the structs that refer to it still exist; State has no
// destructor that would do it.
MjpegCoder::~MjpegCoder() {
    jpeg_destroy_compress(&state_->encoder);
    jpeg_destroy_decompress(&state_->decoder);
}

// Splits the YUY2 rows into planes, pads them and expands the levels, then leaves the coding to
// EncodeRows. The width must be even, since two pixels share one U and V. The pitch is signed, so
// a bottom-up picture works with a pointer to its top row and a negative pitch.
bool MjpegCoder::Encode(const std::uint8_t* yuy2, int width, int lines, std::ptrdiff_t pitch, int scale, bool huffman,
                        CodedField* out) {
    if (yuy2 == nullptr || out == nullptr || width < 16 || width > 2048 || (width & 1) || lines < 8 || lines > 2048)
        return false;
    State& s = *state_;
    // Planes padded to whole blocks: 16 x 8 luma, 8 x 8 chroma.
    const int paddedWidth = (width + 15) & ~15;
    // 724 x 243 becomes 736 x 248, with chroma rows of 368 samples.
    const int paddedLines = (lines + 7) & ~7;
    const int chromaWidth = paddedWidth / 2;
    s.planes[0].resize(static_cast<std::size_t>(paddedWidth) * static_cast<std::size_t>(paddedLines));
    s.planes[1].resize(static_cast<std::size_t>(chromaWidth) * static_cast<std::size_t>(paddedLines));
    s.planes[2].resize(s.planes[1].size());
    for (int y = 0; y < paddedLines; ++y) {
        // Rows below the picture repeat its last one, so the source is not read past its end: with
        // 243 lines, rows 243 to 247 read row 242 again.
        const std::uint8_t* row = yuy2 + (y < lines ? y : lines - 1) * pitch;
        std::uint8_t* py = s.planes[0].data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(paddedWidth);
        std::uint8_t* pu = s.planes[1].data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(chromaWidth);
        std::uint8_t* pv = s.planes[2].data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(chromaWidth);
        const int pairs = width / 2;
        int x = 0;
#ifdef __SSE2__
        // Eight pairs at a time: the even bytes are luma, the odd ones U and V by turns.
        const __m128i low = _mm_set1_epi16(0x00FF), zero = _mm_setzero_si128();
        for (; x + 8 <= pairs; x += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x + 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(py + 2 * x),
                             _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
            // The odd bytes of both blocks, now U and V by turns; the low byte of each word is U
            // and the high byte V.
            const __m128i colour = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(pu + x), _mm_packus_epi16(_mm_and_si128(colour, low), zero));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(pv + x), _mm_packus_epi16(_mm_srli_epi16(colour, 8), zero));
        }
#endif
        for (; x < pairs; ++x) {
            py[2 * x] = row[4 * x];
            pu[x] = row[4 * x + 1];
            py[2 * x + 1] = row[4 * x + 2];
            pv[x] = row[4 * x + 3];
        }
        // Repeats the last pixel to the right up to the block edge: a width of 724 has 362 pairs,
        // and pairs 362 to 367 are filled. This comes before the level change, so the padding is
        // expanded with the rest.
        for (int x = pairs; x < chromaWidth; ++x) {
            py[2 * x] = py[2 * x + 1] = py[2 * pairs - 1];
            pu[x] = pu[pairs - 1];
            pv[x] = pv[pairs - 1];
        }
        ToFull(py, py, paddedWidth, kFullLuma);
        ToFull(pu, pu, chromaWidth, kFullChroma);
        ToFull(pv, pv, chromaWidth, kFullChroma);
    }

    for (int p = 0; p < 3; ++p) {
        const std::size_t stride = static_cast<std::size_t>(p == 0 ? paddedWidth : chromaWidth);
        s.encodeRows[p].resize(static_cast<std::size_t>(paddedLines));
        for (int y = 0; y < paddedLines; ++y)
            s.encodeRows[p][static_cast<std::size_t>(y)] = s.planes[p].data() + static_cast<std::size_t>(y) * stride;
    }
    return EncodeRows(width, lines, scale, huffman, out);
}

// Takes one array of row pointers per plane, with width luma samples and width / 2 chroma samples
// in a row. The source rows are only read; the expanded copies go to the state's planes, so
// several lines may share one source row.
bool MjpegCoder::EncodePlanes(const std::uint8_t* const* y, const std::uint8_t* const* u, const std::uint8_t* const* v,
                              int width, int lines, int scale, bool huffman, CodedField* out) {
    if (y == nullptr || u == nullptr || v == nullptr || out == nullptr || width < 16 || width > 2048 || (width & 1) ||
        lines < 8 || lines > 2048)
        return false;
    State& s = *state_;
    const int paddedWidth = (width + 15) & ~15;
    const int paddedLines = (lines + 7) & ~7;
    const int chromaWidth = paddedWidth / 2;
    const int pairs = width / 2;
    for (int p = 0; p < 3; ++p)
        s.encodeRows[p].resize(static_cast<std::size_t>(paddedLines));
    // Rows at full range and padded to whole blocks by repeating their last samples, as Encode pads; a shared
    // row once.
    s.planes[0].resize(static_cast<std::size_t>(paddedWidth) * static_cast<std::size_t>(lines));
    s.planes[1].resize(static_cast<std::size_t>(chromaWidth) * static_cast<std::size_t>(lines));
    s.planes[2].resize(s.planes[1].size());
    for (int r = 0; r < lines; ++r) {
        const std::size_t at = static_cast<std::size_t>(r);
        // Compares the pointers, not the samples. All three must match, because a line is reused
        // as a whole; in a longer run the later lines end up pointing at the first one's converted
        // row.
        if (r > 0 && y[r] == y[r - 1] && u[r] == u[r - 1] && v[r] == v[r - 1]) {
            for (int p = 0; p < 3; ++p)
                s.encodeRows[p][at] = s.encodeRows[p][at - 1];
            continue;
        }
        std::uint8_t* py = s.planes[0].data() + at * static_cast<std::size_t>(paddedWidth);
        std::uint8_t* pu = s.planes[1].data() + at * static_cast<std::size_t>(chromaWidth);
        std::uint8_t* pv = s.planes[2].data() + at * static_cast<std::size_t>(chromaWidth);
        ToFull(y[r], py, width, kFullLuma);
        ToFull(u[r], pu, pairs, kFullChroma);
        ToFull(v[r], pv, pairs, kFullChroma);
        for (int x = pairs; x < chromaWidth; ++x) {
            py[2 * x] = py[2 * x + 1] = py[2 * pairs - 1];
            pu[x] = pu[pairs - 1];
            pv[x] = pv[pairs - 1];
        }
        s.encodeRows[0][at] = py;
        s.encodeRows[1][at] = pu;
        s.encodeRows[2][at] = pv;
    }
    // The padding lines are only more pointers to the last row, so the planes need room for the
    // real lines alone, where Encode fills padded ones.
    for (int p = 0; p < 3; ++p)
        for (int r = lines; r < paddedLines; ++r)
            s.encodeRows[p][static_cast<std::size_t>(r)] = s.encodeRows[p][static_cast<std::size_t>(lines - 1)];
    return EncodeRows(width, lines, scale, huffman, out);
}

// Expects encodeRows to hold the padded number of rows, each at full range and padded in width.
// Both public encoders prepare this first.
bool MjpegCoder::EncodeRows(int width, int lines, int scale, bool huffman, CodedField* out) {
    State& s = *state_;
    jpeg_compress_struct& c = s.encoder;
    const int paddedLines = (lines + 7) & ~7;
    // A library error anywhere below comes back here. The abort drops the unfinished field but
    // keeps the encoder usable for the next call. No local with a destructor may be added after
    // this point, as the jump would pass it by.
    if (setjmp(s.encodeErrors.jump)) {
        jpeg_abort_compress(&c);
        return false;
    }
    s.destination.manager.init_destination = DestinationInit;
    s.destination.manager.empty_output_buffer = DestinationEmpty;
    s.destination.manager.term_destination = DestinationTerm;
    s.destination.bytes = &out->bytes;
    c.dest = &s.destination.manager;
    // The header carries the real size, though the rows fed in are padded: 243 lines are declared
    // and 248 given.
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(lines);
    c.input_components = 3;
    c.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, JCS_YCbCr);
    // The library's own JFIF segment would come ahead of the AVI1 segment written below and upset
    // the header length worked out at the end.
    c.write_JFIF_header = FALSE;
    c.write_Adobe_marker = FALSE;
    // The rows are already separate 4:2:2 planes, so the library's colour conversion and
    // downsampling are passed over. The sampling factors below must describe exactly those planes.
    c.raw_data_in = TRUE;
    c.dct_method = JDCT_ISLOW;
    c.optimize_coding = FALSE;
    c.restart_interval = 0;
    c.comp_info[0].h_samp_factor = 2;
    c.comp_info[0].v_samp_factor = 1;
    c.comp_info[0].quant_tbl_no = 0;
    for (int i = 1; i < 3; ++i) {
        c.comp_info[i].h_samp_factor = 1;
        c.comp_info[i].v_samp_factor = 1;
        c.comp_info[i].quant_tbl_no = 1;
        c.comp_info[i].dc_tbl_no = 1;
        c.comp_info[i].ac_tbl_no = 1;
    }
    unsigned luminance[64], chrominance[64];
    std::uint8_t dqt[kDqtData];
    dqt[0] = 0x00;
    dqt[65] = 0x01;
    for (int i = 0; i < 64; ++i) {
        luminance[i] = static_cast<unsigned>(Quantiser(static_cast<int>(kLuminance[i]), scale));
        chrominance[i] = static_cast<unsigned>(Quantiser(static_cast<int>(kChrominance[i]), scale));
    }
    for (int k = 0; k < 64; ++k) {
        // The segment lists the steps in zig-zag order, while jpeg_add_quant_table takes them in
        // natural order. At scale 1024, dqt[3] is the step at kZigZag[2] = 8, which is 12. Both
        // must come from the same arrays, or readers would use other steps than the coder did.
        dqt[1 + k] = static_cast<std::uint8_t>(luminance[kZigZag[k]]);
        dqt[66 + k] = static_cast<std::uint8_t>(chrominance[kZigZag[k]]);
    }
    // 100 is a percentage that leaves the steps as they are, since Quantiser has already scaled
    // them.
    jpeg_add_quant_table(&c, 0, luminance, 100, TRUE);
    jpeg_add_quant_table(&c, 1, chrominance, 100, TRUE);
    // The tables go out as the codec's own segments, below; the library writes SOF and SOS only.
    jpeg_suppress_tables(&c, TRUE);
    // FALSE keeps the suppression set above; TRUE would clear it and write the tables twice. SOI
    // goes out here, and SOF and SOS only with the first raw rows, so the markers written in
    // between land ahead of them.
    jpeg_start_compress(&c, FALSE);
    static const JOCTET kApp0[14] = {'A', 'V', 'I', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    static const JOCTET kDri[2] = {0, 0};
    jpeg_write_marker(&c, JPEG_APP0, kApp0, sizeof kApp0);
    jpeg_write_marker(&c, 0xDB, dqt, sizeof dqt);
    // Without this segment the field is still coded with the same standard tables, and a reader
    // has to supply them itself.
    if (huffman)
        jpeg_write_marker(&c, 0xC4, s.dht, sizeof s.dht);
    jpeg_write_marker(&c, 0xDD, kDri, sizeof kDri);

    for (int y = 0; y < paddedLines; y += 8) {
        const auto at = static_cast<std::size_t>(y);
        JSAMPARRAY planes[3] = {s.encodeRows[0].data() + at, s.encodeRows[1].data() + at, s.encodeRows[2].data() + at};
        // With vertical sampling factors of 1, one row of blocks is 8 lines, and the library takes
        // at least that many in a raw call. 243 lines take 31 calls, the last with rows 240 to
        // 247.
        jpeg_write_raw_data(&c, planes, 8);
    }
    jpeg_finish_compress(&c);

    // SOI, APP0 18, DQT 134, DHT 420, DRI 6, SOF 19, SOS 14 ... EOI.
    const std::size_t header = 2 + 18 + 134 + (huffman ? 420 : 0) + 6 + 19 + 14;
    out->headerBytes = header + 2;
    // Measured before the fill below, so that is not counted. headerBytes is 2 above the segments'
    // sum, which balances the two EOI bytes in the total: a 1000-byte field with DHT has 615 and
    // 385 bytes.
    out->entropyBytes = out->bytes.size() > out->headerBytes ? out->bytes.size() - out->headerBytes : 0;
    // Fill bytes before EOI bring the field to a multiple of 4 with FF D9 whole in its last dword.
    if (out->bytes.size() >= 2 && out->bytes[out->bytes.size() - 2] == 0xFF && out->bytes.back() == JPEG_EOI) {
        // EOI is taken off, fill is added and EOI put back. From 1001 bytes, 999 remain, three FF
        // bytes make 1002, and EOI ends the field at 1004. JPEG allows extra FF bytes before a
        // marker, so readers pass over them.
        out->bytes.resize(out->bytes.size() - 2);
        while ((out->bytes.size() + 2) % 4 != 0)
            out->bytes.push_back(0xFF);
        out->bytes.push_back(0xFF);
        out->bytes.push_back(JPEG_EOI);
    }
    // Adds nothing after the step above; it serves a field that does not end in EOI.
    while (out->bytes.size() % 4 != 0)
        out->bytes.push_back(0xFF);
    return true;
}

// Runs inside Decode after jpeg_start_decompress with raw output on. A library error here jumps
// straight to Decode's setjmp, so this function must own nothing that needs a destructor; its
// buffers live in State. An odd width loses its last column.
void MjpegCoder::DecodePlanes(std::vector<std::uint8_t>* yuy2, int* width, int* lines) {
    State& s = *state_;
    jpeg_decompress_struct& d = s.decoder;
    const int w = static_cast<int>(d.output_width), h = static_cast<int>(d.output_height);
    const std::size_t pitch = static_cast<std::size_t>(w & ~1) * 2;
    yuy2->resize(pitch * static_cast<std::size_t>(h));
    JSAMPROW rows[3][DCTSIZE];
    JSAMPARRAY planes[3] = {rows[0], rows[1], rows[2]};
    for (int c = 0; c < 3; ++c) {
        // Raw reads write whole blocks, so rows must be wider than the picture where it ends
        // inside a block: 724 pixels need 91 luma blocks, or 728 samples.
        const std::size_t stride = static_cast<std::size_t>(d.comp_info[c].width_in_blocks) * DCTSIZE;
        s.rawRows[c].resize(stride * DCTSIZE);
        for (int r = 0; r < DCTSIZE; ++r)
            rows[c][r] = s.rawRows[c].data() + static_cast<std::size_t>(r) * stride;
    }
    // The chroma each pair gets is what the library's general path gives: the mean of its two upsampled
    // samples (3/4 of the nearer, 1/4 of the further one; the edges kept; a plane of two or fewer not blended).
    const int chroma = static_cast<int>(d.comp_info[1].downsampled_width);
    // The library blends chroma only in planes of more than two samples, and PairChroma relies on
    // that too.
    const bool fancy = d.do_fancy_upsampling && chroma > 2;
    auto pairChroma = [&](const std::uint8_t* c, int i) {
        if (!fancy)
            return c[i];
        const int nearer = c[i] * 3;
        const int left = i == 0 ? c[i] : (nearer + c[i - 1] + 1) >> 2;
        const int right = i == chroma - 1 ? c[i] : (nearer + c[i + 1] + 2) >> 2;
        return static_cast<std::uint8_t>((left + right + 1) / 2);
    };
    const int pairs = w / 2;
    s.pairU.resize(static_cast<std::size_t>(pairs) + 1);
    s.pairV.resize(static_cast<std::size_t>(pairs) + 1);
    int y = 0;
    while (d.output_scanline < d.output_height) {
        const JDIMENSION got = jpeg_read_raw_data(&d, planes, DCTSIZE);
        // Stops the loop when no rows come, as output_scanline would then no longer move.
        if (got == 0)
            break;
        // A read brings eight rows even at the bottom, so y is checked as well: with 243 lines the
        // last read has only three rows to keep.
        for (int r = 0; r < DCTSIZE && y < h; ++r, ++y) {
            const std::uint8_t* py = rows[0][r];
            const std::uint8_t* pu = rows[1][r];
            const std::uint8_t* pv = rows[2][r];
            std::uint8_t* o = yuy2->data() + static_cast<std::size_t>(y) * pitch;
            if (fancy && pairs > 2) {
                PairChroma(pu, pairs, chroma, s.pairU.data());
                PairChroma(pv, pairs, chroma, s.pairV.data());
            } else {
                for (int x = 0; x < pairs; ++x) {
                    s.pairU[static_cast<std::size_t>(x)] = pairChroma(pu, x);
                    s.pairV[static_cast<std::size_t>(x)] = pairChroma(pv, x);
                }
            }
            Interleave(py, s.pairU.data(), s.pairV.data(), pairs, o);
            ToVideo(o, pairs);
        }
    }
    // The vector is reused and may still hold an earlier picture, so rows that were not decoded
    // are cleared.
    if (y < h)
        std::memset(yuy2->data() + static_cast<std::size_t>(y) * pitch, 0, static_cast<std::size_t>(h - y) * pitch);
    *width = w & ~1;
    *lines = h;
}

// Accepts only three-component fields within the size limits. The width and lines pointers must be
// valid, as they are written without a test. A failure part way can leave yuy2 already resized.
bool MjpegCoder::Decode(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>* yuy2, int* width,
                        int* lines) {
    if (data == nullptr || yuy2 == nullptr || size < 4)
        return false;
    std::size_t start = 0;
    if (!(data[0] == 0xFF && data[1] == 0xD8)) {
        // The start marker may also come two bytes in; those bytes are then skipped. The size
        // check above makes data[3] readable.
        if (!(data[2] == 0xFF && data[3] == 0xD8))
            return false;
        start = 2;
    }
    State& s = *state_;
    jpeg_decompress_struct& d = s.decoder;
    // Lives on the stack, so the decoder's src is valid only during this call and is set again on
    // the next.
    FieldSource source{};
    source.manager.init_source = SourceInit;
    source.manager.fill_input_buffer = SourceFill;
    source.manager.skip_input_data = SourceSkip;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = SourceTerm;
    source.manager.next_input_byte = data + start;
    source.manager.bytes_in_buffer = size - start;
    source.data = data + start;
    source.size = size - start;
    if (setjmp(s.decodeErrors.jump)) {
        jpeg_abort_decompress(&d);
        return false;
    }
    d.src = &source.manager;
    // The size is checked before any picture buffer is sized from it. The header read leaves the
    // decoder in the middle of a field, so a rejected one must be aborted before the next call.
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK || d.num_components != 3 || d.image_width < 2 ||
        d.image_width > kMaxWidth || d.image_height < 1 || d.image_height > kMaxLines) {
        jpeg_abort_decompress(&d);
        return false;
    }
    d.out_color_space = JCS_YCbCr;
    d.dct_method = JDCT_ISLOW;
    // The codec's own 4:2:2 fields come out of the library as planes, skipping its upsampling, colour copy
    // and the interleaved row; anything else takes the general path below.
    const bool native = d.jpeg_color_space == JCS_YCbCr && d.max_v_samp_factor == 1 && d.max_h_samp_factor == 2 &&
                        d.comp_info[0].h_samp_factor == 2 && d.comp_info[0].v_samp_factor == 1 &&
                        d.comp_info[1].h_samp_factor == 1 && d.comp_info[1].v_samp_factor == 1 &&
                        d.comp_info[2].h_samp_factor == 1 && d.comp_info[2].v_samp_factor == 1;
    if (native) {
        // Must be set after the header is read, which resets the decoding parameters, and before
        // the start, which picks the output path by it.
        d.raw_data_out = TRUE;
        jpeg_start_decompress(&d);
        DecodePlanes(yuy2, width, lines);
        jpeg_finish_decompress(&d);
        return true;
    }
    d.raw_data_out = FALSE;
    jpeg_start_decompress(&d);
    const int w = static_cast<int>(d.output_width), h = static_cast<int>(d.output_height);
    std::vector<std::uint8_t>& row = s.row;
    row.resize(static_cast<std::size_t>(w) * 3);
    // Cleared up front, so rows left out by an early end of the loop stay zero.
    yuy2->assign(static_cast<std::size_t>(w & ~1) * 2 * static_cast<std::size_t>(h), 0);
    const std::size_t pitch = static_cast<std::size_t>(w & ~1) * 2;
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = row.data();
        // Read before the call below, which moves output_scanline on to the next row.
        const int y = static_cast<int>(d.output_scanline);
        if (jpeg_read_scanlines(&d, &r, 1) != 1)
            break;
        std::uint8_t* o = yuy2->data() + static_cast<std::size_t>(y) * pitch;
        // Takes two pixels of three bytes at a time and gives both luma samples the rounded mean
        // of their chroma: U of 100 and 103 gives (100 + 103 + 1) / 2 = 102. The last pixel of an
        // odd row has no partner and is dropped.
        for (int x = 0; x + 1 < w; x += 2) {
            const std::uint8_t* a = row.data() + 3 * x;
            o[2 * x] = a[0];
            o[2 * x + 1] = static_cast<std::uint8_t>((a[1] + a[4] + 1) / 2);
            o[2 * x + 2] = a[3];
            o[2 * x + 3] = static_cast<std::uint8_t>((a[2] + a[5] + 1) / 2);
        }
        ToVideo(o, w / 2);
    }
    // Ends the field and releases its memory, leaving the decoder ready for another. An error here
    // still goes to the setjmp above and gives false.
    jpeg_finish_decompress(&d);
    *width = w & ~1;
    *lines = h;
    return true;
}

} // namespace telvio::sim
