// Converters from the desktop's pixel format in the frame-buffer block to the client's format: one per pair,
// each walking the block's lines top-down into a bottom-up client buffer, four pixels per step.
#include "vcap.h"

#include <cstring>
#include <vector>

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

// The loops are the frame worker's time while the card waits: let the compiler vectorise them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

namespace {

inline WORD Load16(const BYTE* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}
inline void Store16(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}

// 5:6:5 to 5:5:5: blue stays, red and the top five green bits move down one bit.
inline WORD From565(WORD p) {
    return static_cast<WORD>((p & 0x001F) | ((p >> 1) & 0x7FE0));
}
inline WORD FromBgr(const BYTE* p) {
    return static_cast<WORD>(((p[2] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[0] >> 3));
}
inline WORD From233(BYTE p) {
    const int r2 = (p >> 6) & 3, g3 = (p >> 3) & 7, b3 = p & 7;
    return static_cast<WORD>(((r2 << 3) << 10) | ((g3 << 2) << 5) | (b3 << 2));
}

template <int SourceBytes, int ClientBytes, typename Pixel>
inline void Walk(const VCAP_CONVERT* c, BYTE* destination, Pixel pixel) {
    if (c->width < 4 || c->height <= 0)
        return;
    const LONG count = (c->width / 4) * 4;
    for (LONG line = 0; line < c->height; ++line) {
        const BYTE* s = c->source + static_cast<ptrdiff_t>(line) * c->sourcePitch;
        BYTE* d = destination + c->startOffset - static_cast<ptrdiff_t>(line) * c->lineSize;
        const BYTE* inverse = c->inverse;
        for (LONG i = 0; i < count; ++i)
            pixel(s + i * SourceBytes, d + i * ClientBytes, inverse);
    }
}

void Copy8(const VCAP_CONVERT* c, BYTE* d) {
    Walk<1, 1>(c, d, [](const BYTE* s, BYTE* o, const BYTE*) { *o = *s; });
}
void From8To16(const VCAP_CONVERT* c, BYTE* d) {
    Walk<1, 2>(c, d, [](const BYTE* s, BYTE* o, const BYTE*) { Store16(o, From233(*s)); });
}
void From8To24(const VCAP_CONVERT* c, BYTE* d) {
    Walk<1, 3>(c, d, [](const BYTE* s, BYTE* o, const BYTE*) {
        const int r2 = (*s >> 6) & 3, g3 = (*s >> 3) & 7, b3 = *s & 7;
        o[0] = static_cast<BYTE>(b3 << 5);
        o[1] = static_cast<BYTE>(g3 << 5);
        o[2] = static_cast<BYTE>(r2 << 6);
    });
}
void From16To8(const VCAP_CONVERT* c, BYTE* d) {
    Walk<2, 1>(c, d, [](const BYTE* s, BYTE* o, const BYTE* table) { *o = table[From565(Load16(s))]; });
}
void From16To16(const VCAP_CONVERT* c, BYTE* d) {
    Walk<2, 2>(c, d, [](const BYTE* s, BYTE* o, const BYTE*) { Store16(o, From565(Load16(s))); });
}
template <int Bytes> void FromBgrTo8(const VCAP_CONVERT* c, BYTE* d) {
    Walk<Bytes, 1>(c, d, [](const BYTE* s, BYTE* o, const BYTE* table) { *o = table[FromBgr(s)]; });
}
template <int Bytes> void FromBgrTo16(const VCAP_CONVERT* c, BYTE* d) {
    Walk<Bytes, 2>(c, d, [](const BYTE* s, BYTE* o, const BYTE*) { Store16(o, FromBgr(s)); });
}
inline DWORD Load32(const BYTE* p) {
    DWORD v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(BYTE* p, DWORD v) {
    std::memcpy(p, &v, 4);
}

// Four-pixel steps over whole words: four source words in, three (or two) client words out.
template <typename Step>
void WalkSteps(const VCAP_CONVERT* c, BYTE* destination, int sourceStep, int clientStep, Step step) {
    if (c->width < 4 || c->height <= 0)
        return;
    const LONG steps = c->width / 4;
    for (LONG line = 0; line < c->height; ++line) {
        const BYTE* s = c->source + static_cast<ptrdiff_t>(line) * c->sourcePitch;
        BYTE* d = destination + c->startOffset - static_cast<ptrdiff_t>(line) * c->lineSize;
        for (LONG i = 0; i < steps; ++i)
            step(s + i * sourceStep, d + i * clientStep);
    }
}

void From32To24(const VCAP_CONVERT* c, BYTE* d) {
    WalkSteps(c, d, 16, 12, [](const BYTE* s, BYTE* o) {
        const DWORD p0 = Load32(s), p1 = Load32(s + 4), p2 = Load32(s + 8), p3 = Load32(s + 12);
        Store32(o, (p0 & 0xFFFFFF) | (p1 << 24));
        Store32(o + 4, ((p1 >> 8) & 0xFFFF) | (p2 << 16));
        Store32(o + 8, ((p2 >> 16) & 0xFF) | (p3 << 8));
    });
}

// Through libyuv's vector rows, a line at a time so that the line in between stays in the cache: the line to
// 32 bits, then to 1:5:5:5, whose top bit (the alpha bit, set) the client's 5:5:5 leaves clear.
void From24To16(const VCAP_CONVERT* c, BYTE* d) {
    if (c->width < 4 || c->height <= 0)
        return;
    const int count = static_cast<int>(c->width / 4) * 4;
    thread_local std::vector<uint8_t> line32;
    line32.resize(static_cast<std::size_t>(count) * 4);
    for (LONG line = 0; line < c->height; ++line) {
        const BYTE* s = c->source + static_cast<ptrdiff_t>(line) * c->sourcePitch;
        BYTE* o = d + c->startOffset - static_cast<ptrdiff_t>(line) * c->lineSize;
        libyuv::RGB24ToARGB(s, count * 3, line32.data(), count * 4, count, 1);
        libyuv::ARGBToARGB1555(line32.data(), count * 4, o, count * 2, count, 1);
        for (int i = 0; i < count; i += 2) // two pixels a word
            Store32(o + 2 * i, Load32(o + 2 * i) & 0x7FFF7FFF);
    }
}
// 5:6:5 to blue, green, red in the low three bytes, each component in the top bits of its byte.
inline DWORD From565ToBgr(DWORD p) {
    return ((p & 0x1F) << 3) | (((p >> 5) & 0x3F) << 10) | (((p >> 11) & 0x1F) << 19);
}

void From16To24(const VCAP_CONVERT* c, BYTE* d) {
    WalkSteps(c, d, 8, 12, [](const BYTE* s, BYTE* o) {
        const DWORD w0 = Load32(s), w1 = Load32(s + 4);
        const DWORD p0 = From565ToBgr(w0 & 0xFFFF), p1 = From565ToBgr(w0 >> 16);
        const DWORD p2 = From565ToBgr(w1 & 0xFFFF), p3 = From565ToBgr(w1 >> 16);
        Store32(o, p0 | (p1 << 24));
        Store32(o + 4, (p1 >> 8) | (p2 << 16));
        Store32(o + 8, (p2 >> 16) | (p3 << 8));
    });
}

// Same layout: each line's whole four-pixel steps copied at once.
void From24To24(const VCAP_CONVERT* c, BYTE* d) {
    if (c->width < 4 || c->height <= 0)
        return;
    const size_t bytes = static_cast<size_t>(c->width / 4) * 4 * 3;
    for (LONG line = 0; line < c->height; ++line)
        std::memcpy(d + c->startOffset - static_cast<ptrdiff_t>(line) * c->lineSize,
                    c->source + static_cast<ptrdiff_t>(line) * c->sourcePitch, bytes);
}

template <int ClientBytes> void Setup(VCAP_CONVERT* c) {
    c->lineSize = c->width * ClientBytes;
    c->startOffset = (c->height > 0 ? c->height - 1 : 0) * c->lineSize;
}

} // namespace

int VcapDesktopClass(DWORD depth) {
    switch (depth) {
    case 8:
        return 0;
    case 15:
        return 1;
    case 24:
        return 3;
    case 32:
        return 4;
    default:
        return 2;
    }
}

int VcapClientClass(WORD bitCount) {
    switch (bitCount) {
    case 8:
        return 0;
    case 24:
        return 3;
    case 32:
        return 4;
    default:
        return 1;
    }
}

// Rows: desktop 8, 15, 16, 24, 32. Columns: client 8, 16, (never), 24, 32. A 15-bit desktop and a 32-bit
// client have no converters: their buffers go back without picture data.
const VCAP_CONVERTER g_Converters[5][5] = {
    {Copy8, From8To16, nullptr, From8To24, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    {From16To8, From16To16, nullptr, From16To24, nullptr},
    {FromBgrTo8<3>, From24To16, nullptr, From24To24, nullptr},
    {FromBgrTo8<4>, FromBgrTo16<4>, nullptr, From32To24, nullptr},
};
const VCAP_SETUP g_ConverterSetups[5][5] = {
    {Setup<1>, Setup<2>, nullptr, Setup<3>, nullptr}, {nullptr, nullptr, nullptr, nullptr, nullptr},
    {Setup<1>, Setup<2>, nullptr, Setup<3>, nullptr}, {Setup<1>, Setup<2>, nullptr, Setup<3>, nullptr},
    {Setup<1>, Setup<2>, nullptr, Setup<3>, nullptr},
};
