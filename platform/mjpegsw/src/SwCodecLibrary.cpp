// The software MJPEG codec: one compressor or decompressor per handle, each driven through query, prepare, one
// or more images and stop. Handles and picture addresses travel in 32-bit fields as tokens.
//
// Pictures are 24-bit device-independent bitmaps as a still image holds them: bottom-up lines of blue, green,
// red. Widths must be multiples of 16 and heights multiples of 8, as the card's codec requires. The quality of
// the JPEG follows the compression value the caller writes into the state: 80000 gives the smallest files,
// 3000 the best pictures.
#include "win32/token32.h"
#include "win32/types.h"

#include <cstdio> // before the JPEG library, which uses FILE

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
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

struct ErrorTrap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1);
}

void Quiet(j_common_ptr, int) {}

// The JPEG goes straight into the caller's buffer; what does not fit is counted and dropped, and the
// compression then fails with kNoRoom.
struct BufferDestination {
    jpeg_destination_mgr manager;
    std::uint8_t* target;
    std::size_t size;
    bool overflowed = false;
    std::uint8_t spill[4096]; // takes the bytes past the end while the library finishes
};

void StartBuffer(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<BufferDestination*>(cinfo->dest);
    d->manager.next_output_byte = d->target;
    d->manager.free_in_buffer = d->size;
}

boolean SpillBuffer(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<BufferDestination*>(cinfo->dest);
    d->overflowed = true;
    d->manager.next_output_byte = d->spill;
    d->manager.free_in_buffer = sizeof d->spill;
    return TRUE;
}

void EndBuffer(j_compress_ptr) {}

int Compress(const CodecState& state, const ImageDescriptor& in, ImageDescriptor& out) {
    auto* pixels = Token32::ResolveAs<std::uint8_t>(in.data);
    auto* target = Token32::ResolveAs<std::uint8_t>(out.data);
    if (!pixels || !target || out.size == 0)
        return kBadData;
    jpeg_compress_struct cinfo{};
    ErrorTrap trap{};
    cinfo.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = OnJpegError;
    trap.manager.emit_message = Quiet;
    BufferDestination destination{};
    destination.manager.init_destination = StartBuffer;
    destination.manager.empty_output_buffer = SpillBuffer;
    destination.manager.term_destination = EndBuffer;
    destination.target = target;
    destination.size = out.size;
    if (setjmp(trap.jump)) {
        jpeg_destroy_compress(&cinfo);
        return kBadData;
    }
    jpeg_create_compress(&cinfo);
    cinfo.dest = &destination.manager;
    cinfo.image_width = in.width;
    cinfo.image_height = in.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR; // the bitmap's own byte order, read as it lies
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, QualityOf(state.compressionValue), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // The bitmap's lines bottom-up: the picture's top is its last line.
    JSAMPROW rows[16];
    while (cinfo.next_scanline < cinfo.image_height) {
        JDIMENSION count = 0;
        for (; count < 16 && cinfo.next_scanline + count < cinfo.image_height; ++count)
            rows[count] = pixels + static_cast<size_t>(in.height - 1 - (cinfo.next_scanline + count)) * in.bytesPerLine;
        jpeg_write_scanlines(&cinfo, rows, count);
    }
    jpeg_finish_compress(&cinfo);
    const std::size_t written = destination.size - destination.manager.free_in_buffer;
    const bool fits = !destination.overflowed;
    jpeg_destroy_compress(&cinfo);
    if (fits)
        out.size = static_cast<std::uint32_t>(written);
    return fits ? kOk : kNoRoom;
}

int Decompress(const ImageDescriptor& in, ImageDescriptor& out) {
    auto* jpeg = Token32::ResolveAs<std::uint8_t>(in.data);
    auto* pixels = Token32::ResolveAs<std::uint8_t>(out.data);
    if (!jpeg || !pixels || in.size == 0)
        return kBadData;
    jpeg_decompress_struct cinfo{};
    ErrorTrap trap{};
    cinfo.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = OnJpegError;
    trap.manager.emit_message = Quiet;
    if (setjmp(trap.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return kBadData;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg, in.size);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.image_width != out.width ||
        cinfo.image_height != out.height) {
        jpeg_destroy_decompress(&cinfo);
        return kBadData;
    }
    cinfo.out_color_space = JCS_EXT_BGR; // straight into the bitmap's lines
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        return kBadData;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels + static_cast<size_t>(out.height - 1 - cinfo.output_scanline) * out.bytesPerLine;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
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
    return magic == kCompressorMagic ? Compress(*state, *in, *out) : Decompress(*in, *out);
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
