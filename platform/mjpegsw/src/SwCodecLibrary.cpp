// The software MJPEG codec: one compressor or decompressor per handle, each driven through query, prepare, one
// or more images and stop. Handles and picture addresses travel in 32-bit fields as tokens.
//
// Pictures are 24-bit device-independent bitmaps as a still image holds them: bottom-up lines of blue, green,
// red. Widths must be multiples of 16 and heights multiples of 8, as the card's codec requires. The quality of
// the JPEG follows the compression value the caller writes into the state: 80000 gives the smallest files,
// 3000 the best pictures.
#include "win32/token32.h"
#include "win32/types.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

using telvio::win32::Token32;

namespace {

// The image descriptor: six 32-bit fields.
struct ImageDescriptor {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bytesPerLine;
    std::uint32_t size;
    std::uint32_t data; // token of the bytes
    std::uint32_t format;
};
static_assert(sizeof(ImageDescriptor) == 24);

constexpr std::uint32_t kFormatJpeg = 0;
constexpr std::uint32_t kFormat24Bit = 4;
constexpr std::uint32_t kLargestSide = 8192;

enum Result : int { kOk = 0, kBadHandle = 1, kBadFormat = 2, kNotPrepared = 3, kNoRoom = 4, kBadData = 5 };

// The state a handle addresses. The caller writes the compression value at byte 452.
struct CodecState {
    std::uint32_t magic;
    std::uint32_t prepared;
    ImageDescriptor input;
    ImageDescriptor output;
    std::uint8_t reserved[452 - 8 - 2 * sizeof(ImageDescriptor)];
    std::uint32_t compressionValue;
    std::uint32_t token;
    // The JPEG library's compressor or decompressor, made at the first image and kept until the handle goes.
    tjhandle codec;
};
static_assert(offsetof(CodecState, compressionValue) == 452);

constexpr std::uint32_t kCompressorMagic = 0x434A504Du;   // "MPJC"
constexpr std::uint32_t kDecompressorMagic = 0x444A504Du; // "MPJD"

CodecState* StateOf(std::uint32_t handle, std::uint32_t magic) {
    auto* state = Token32::ResolveAs<CodecState>(handle);
    return state && state->magic == magic ? state : nullptr;
}

int Create(std::uint32_t* handle, std::uint32_t magic) {
    if (!handle)
        return kBadHandle;
#ifdef SWC_FAULT_NO_HANDLE
    return kOk; // a faulty build that never hands out a handle
#endif
    auto* state = new (std::nothrow) CodecState{};
    if (!state)
        return kNoRoom;
    state->magic = magic;
    state->compressionValue = 30000;
    state->token = Token32::Register(state);
    *handle = state->token;
    return kOk;
}

void Kill(std::uint32_t handle, std::uint32_t magic) {
    CodecState* state = StateOf(handle, magic);
    if (!state)
        return;
    Token32::Release(state->token);
    if (state->codec)
        tjDestroy(state->codec);
    delete state;
}

bool Valid24Bit(const ImageDescriptor& d) {
    return d.format == kFormat24Bit && d.width > 0 && d.height > 0 && d.width <= kLargestSide &&
           d.height <= kLargestSide && d.width % 16 == 0 && d.height % 8 == 0 && d.bytesPerLine == d.width * 3 &&
           d.size >= d.bytesPerLine * d.height;
}

bool ValidJpeg(const ImageDescriptor& d) {
    return d.format == kFormatJpeg && d.width > 0 && d.height > 0 && d.width <= kLargestSide &&
           d.height <= kLargestSide && d.width % 16 == 0 && d.height % 8 == 0;
}

int Query(std::uint32_t handle, std::uint32_t magic, const ImageDescriptor* in, const ImageDescriptor* out) {
    if (!StateOf(handle, magic))
        return kBadHandle;
    if (!in || !out)
        return kBadFormat;
    const bool compress = magic == kCompressorMagic;
    const ImageDescriptor& pixels = compress ? *in : *out;
    const ImageDescriptor& jpeg = compress ? *out : *in;
    if (!Valid24Bit(pixels) || !ValidJpeg(jpeg) || pixels.width != jpeg.width || pixels.height != jpeg.height)
        return kBadFormat;
    return kOk;
}

int Prepare(std::uint32_t handle, std::uint32_t magic, const ImageDescriptor* in, const ImageDescriptor* out) {
    const int checked = Query(handle, magic, in, out);
    if (checked != kOk)
        return checked;
    CodecState* state = StateOf(handle, magic);
    state->input = *in;
    state->output = *out;
    state->prepared = 1;
    return kOk;
}

int Stop(std::uint32_t handle, std::uint32_t magic) {
    CodecState* state = StateOf(handle, magic);
    if (!state)
        return kBadHandle;
    if (!state->prepared)
        return kNotPrepared;
    state->prepared = 0;
    return kOk;
}

// The prepared formats must still hold for the images given.
bool SameShape(const ImageDescriptor& prepared, const ImageDescriptor& given) {
    return prepared.width == given.width && prepared.height == given.height && prepared.format == given.format;
}

int QualityOf(std::uint32_t compressionValue) {
    const long quality = 100 - static_cast<long>(compressionValue / 1000);
    return static_cast<int>(std::clamp(quality, 5L, 97L));
}

// The library's coder of the handle's kind, made once; null when the library has no memory for one.
tjhandle CodecOf(CodecState& state) {
    if (!state.codec)
        state.codec = state.magic == kCompressorMagic ? tjInitCompress() : tjInitDecompress();
    return state.codec;
}

// The bitmap's lines go in as they lie (bottom-up blue, green, red) and the JPEG straight into the caller's
// buffer, which the library never grows: a JPEG that does not fit fails with kNoRoom. Baseline, 4:2:0, the
// library's exact DCT: the same bytes cjpeg writes at the same quality.
int Compress(CodecState& state, const ImageDescriptor& in, ImageDescriptor& out) {
    auto* pixels = Token32::ResolveAs<std::uint8_t>(in.data);
    auto* target = Token32::ResolveAs<std::uint8_t>(out.data);
    if (!pixels || !target || out.size == 0)
        return kBadData;
    tjhandle codec = CodecOf(state);
    if (!codec)
        return kNoRoom;
    unsigned char* jpeg = target;
    unsigned long size = out.size;
    if (tjCompress2(codec, pixels, static_cast<int>(in.width), static_cast<int>(in.bytesPerLine),
                    static_cast<int>(in.height), TJPF_BGR, &jpeg, &size, TJSAMP_420, QualityOf(state.compressionValue),
                    TJFLAG_BOTTOMUP | TJFLAG_NOREALLOC | TJFLAG_ACCURATEDCT) != 0 ||
        jpeg != target) {
        // The library names a full buffer only in its text.
        return std::strstr(tjGetErrorStr2(codec), "too small") ? kNoRoom : kBadData;
    }
    out.size = static_cast<std::uint32_t>(size);
    return kOk;
}

// The JPEG's lines go straight into the bitmap's, bottom-up; a JPEG of another size than the prepared one is
// refused before anything is written.
int Decompress(CodecState& state, const ImageDescriptor& in, ImageDescriptor& out) {
    auto* jpeg = Token32::ResolveAs<std::uint8_t>(in.data);
    auto* pixels = Token32::ResolveAs<std::uint8_t>(out.data);
    if (!jpeg || !pixels || in.size == 0)
        return kBadData;
    tjhandle codec = CodecOf(state);
    if (!codec)
        return kNoRoom;
    int width = 0, height = 0, subsampling = 0, colours = 0;
    if (tjDecompressHeader3(codec, jpeg, in.size, &width, &height, &subsampling, &colours) != 0 ||
        static_cast<std::uint32_t>(width) != out.width || static_cast<std::uint32_t>(height) != out.height ||
        colours == TJCS_CMYK || colours == TJCS_YCCK)
        return kBadData;
    if (tjDecompress2(codec, jpeg, in.size, pixels, width, static_cast<int>(out.bytesPerLine), height, TJPF_BGR,
                      TJFLAG_BOTTOMUP | TJFLAG_ACCURATEDCT) != 0 &&
        tjGetErrorCode(codec) == TJERR_FATAL)
        return kBadData;
    return kOk;
}

int Image(std::uint32_t handle, std::uint32_t magic, const ImageDescriptor* in, ImageDescriptor* out) {
    CodecState* state = StateOf(handle, magic);
    if (!state)
        return kBadHandle;
    if (!state->prepared)
        return kNotPrepared;
    if (!in || !out || !SameShape(state->input, *in) || !SameShape(state->output, *out))
        return kBadFormat;
    const int checked = Query(handle, magic, in, out);
    if (checked != kOk)
        return checked;
    return magic == kCompressorMagic ? Compress(*state, *in, *out) : Decompress(*state, *in, *out);
}

} // namespace

#define SWC_EXPORT extern "C" __attribute__((visibility("default")))

SWC_EXPORT int CreateCompressor(std::uint32_t* handle) {
    return Create(handle, kCompressorMagic);
}
SWC_EXPORT int QueryCompression(std::uint32_t handle, const ImageDescriptor* in, const ImageDescriptor* out) {
    return Query(handle, kCompressorMagic, in, out);
}
SWC_EXPORT int PrepareToCompress(std::uint32_t handle, const ImageDescriptor* in, const ImageDescriptor* out) {
    return Prepare(handle, kCompressorMagic, in, out);
}
SWC_EXPORT int StopCompressing(std::uint32_t handle) {
    return Stop(handle, kCompressorMagic);
}
SWC_EXPORT int CompressImage(std::uint32_t handle, const ImageDescriptor* in, ImageDescriptor* out) {
    return Image(handle, kCompressorMagic, in, out);
}
SWC_EXPORT void KillCompressor(std::uint32_t handle) {
    Kill(handle, kCompressorMagic);
}
SWC_EXPORT int CreateDeCompressor(std::uint32_t* handle) {
    return Create(handle, kDecompressorMagic);
}
SWC_EXPORT int QueryDeCompression(std::uint32_t handle, const ImageDescriptor* in, const ImageDescriptor* out) {
    return Query(handle, kDecompressorMagic, in, out);
}
SWC_EXPORT int PrepareToDeCompress(std::uint32_t handle, const ImageDescriptor* in, const ImageDescriptor* out) {
    return Prepare(handle, kDecompressorMagic, in, out);
}
SWC_EXPORT int StopDeCompressing(std::uint32_t handle) {
    return Stop(handle, kDecompressorMagic);
}
SWC_EXPORT int DeCompressImage(std::uint32_t handle, const ImageDescriptor* in, ImageDescriptor* out) {
    return Image(handle, kDecompressorMagic, in, out);
}
#ifndef SWC_FAULT_NO_KILL_DECOMPRESSOR
SWC_EXPORT void KillDeCompressor(std::uint32_t handle) {
    Kill(handle, kDecompressorMagic);
}
#endif
