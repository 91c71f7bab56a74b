/*
 * Encodes and decodes single JPEG images with libjpeg, entirely in memory, and reads an image's
 * size from its markers. Both coders address picture lines by a first line and a step, so a step
 * of 2 codes one field of an interlaced frame, and a negative stride needs no special case. Output
 * is appended to a vector that grows as the library fills it, while input is one block followed by
 * a made-up EOI. Library errors jump back to the setjmp in the running coder, which destroys the
 * codec object and returns false.
 */
#include "jpegcodec.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace telvio::vfw {

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return. The cast works because pub is the first
// member, so cinfo->err also points to the whole ErrorManager.
void OnError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
// Silences warnings too, so damage that libjpeg can get past does not fail the call.
void OnMessage(j_common_ptr) {}

struct VectorDestination {
    jpeg_destination_mgr pub;
    std::vector<std::uint8_t>* out;
    std::size_t base;
};

void InitDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
    d->out->resize(d->base + 65536);
    d->pub.next_output_byte = d->out->data() + d->base;
    d->pub.free_in_buffer = 65536;
}
// libjpeg calls this when the buffer is full, so every byte in out is used. Doubling takes 65536
// to 131072 and leaves 65536 free, and the write pointer is set again because resize may move the
// data.
boolean EmptyBuffer(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
    std::size_t used = d->out->size();
    d->out->resize(used * 2);
    d->pub.next_output_byte = d->out->data() + used;
    d->pub.free_in_buffer = d->out->size() - used;
    return TRUE;
}
void TermDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
    d->out->resize(d->out->size() - d->pub.free_in_buffer);
}

void InitSource(j_decompress_ptr) {}
boolean FillInput(j_decompress_ptr cinfo) {
    // Past the end: an EOI, so a cut-short image ends instead of reading on.
    static const JOCTET eoi[2] = {0xFF, JPEG_EOI};
    cinfo->src->next_input_byte = eoi;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}
void SkipInput(j_decompress_ptr cinfo, long count) {
    if (count <= 0)
        return;
    // A skip past the end goes straight to the EOI; a skip of exactly what is left leaves an empty
    // buffer, and the next read calls FillInput.
    if (static_cast<std::size_t>(count) > cinfo->src->bytes_in_buffer) {
        FillInput(cinfo);
        return;
    }
    cinfo->src->next_input_byte += count;
    cinfo->src->bytes_in_buffer -= static_cast<std::size_t>(count);
}
void TermSource(j_decompress_ptr) {}

// YUY2 carries video levels (luma 16-235, chroma 16-240); a JPEG file carries the full range, as its readers
// take it.
struct FullRange {
    std::uint8_t luma[256], chroma[256];
    FullRange() {
        for (int v = 0; v < 256; ++v) {
            luma[v] = static_cast<std::uint8_t>(std::clamp<long>(std::lround((v - 16) * 255.0 / 219), 0, 255));
            // 240 gives 255.5, which rounds to 256, hence the clamp; 128 stays 128, so grey stays
            // grey.
            chroma[v] = static_cast<std::uint8_t>(std::clamp<long>(std::lround((v - 128) * 255.0 / 224 + 128), 0, 255));
        }
    }
};

void Yuy2ToYcc(const std::uint8_t* in, std::uint8_t* out, int width) {
    static const FullRange full;
    // Four bytes Y U Y V make two pixels that share U and V, so 235 128 16 128 becomes 255 128 128
    // and 0 128 128.
    for (int x = 0; x + 1 < width; x += 2, in += 4) {
        const std::uint8_t u = full.chroma[in[1]], v = full.chroma[in[3]];
        out[0] = full.luma[in[0]];
        out[1] = u;
        out[2] = v;
        out[3] = full.luma[in[2]];
        out[4] = u;
        out[5] = v;
        out += 6;
    }
}

} // namespace

bool EncodeJpeg(const Picture& picture, int firstLine, int lineStep, int quality, const std::uint8_t* app0,
                std::vector<std::uint8_t>& out) {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    VectorDestination dest;
    std::vector<std::uint8_t> line;
    if (picture.width <= 0 || picture.height <= 0 || lineStep <= 0 || firstLine < 0)
        return false;
    int lines = (picture.height - firstLine + lineStep - 1) / lineStep;
    if (lines <= 0)
        return false;
    // Sized before setjmp, so that a jump passes over no vector's construction and the buffer is
    // freed on return.
    if (picture.pixels == Pixels::Yuy2)
        line.resize(static_cast<std::size_t>(picture.width) * 3);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    err.pub.output_message = OnMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    dest.pub.init_destination = InitDestination;
    dest.pub.empty_output_buffer = EmptyBuffer;
    dest.pub.term_destination = TermDestination;
    dest.out = &out;
    dest.base = out.size();
    cinfo.dest = &dest.pub;
    cinfo.image_width = static_cast<JDIMENSION>(picture.width);
    cinfo.image_height = static_cast<JDIMENSION>(lines);
    cinfo.input_components = 3;
    switch (picture.pixels) {
    case Pixels::Bgr24:
        cinfo.in_color_space = JCS_EXT_BGR;
        break;
    case Pixels::Bgrx32:
        cinfo.in_color_space = JCS_EXT_BGRX;
        cinfo.input_components = 4;
        break;
    case Pixels::Yuy2:
        cinfo.in_color_space = JCS_YCbCr;
        break;
    }
    // Needs in_color_space and resets the sampling and header flags, so the overrides must come
    // after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // 4:2:2, as the card codes its fields.
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 1;
    if (app0)
        cinfo.write_JFIF_header = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    // Must come after jpeg_start_compress, which writes SOI, and before the first scanline.
    if (app0)
        jpeg_write_marker(&cinfo, JPEG_APP0, app0, 14);
    for (int y = 0; y < lines; ++y) {
        std::uint8_t* src = picture.TopLine() + (firstLine + y * lineStep) * picture.stride;
        JSAMPROW row = src;
        if (picture.pixels == Pixels::Yuy2) {
            Yuy2ToYcc(src, line.data(), picture.width);
            row = line.data();
        }
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

bool DecodeJpeg(const std::uint8_t* data, std::size_t size, const Picture& picture, int firstLine, int lineStep,
                bool doubleLines, int* imageHeight) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_source_mgr src;
    if (picture.pixels == Pixels::Yuy2 || size < 4 || lineStep <= 0)
        return false;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    err.pub.output_message = OnMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    src.init_source = InitSource;
    src.fill_input_buffer = FillInput;
    src.skip_input_data = SkipInput;
    src.resync_to_restart = jpeg_resync_to_restart;
    src.term_source = TermSource;
    src.next_input_byte = data;
    src.bytes_in_buffer = size;
    cinfo.src = &src;
    // Colour or greyscale: the library widens a single component into grey BGR rows.
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || (cinfo.num_components != 3 && cinfo.num_components != 1)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    int room = (picture.height - firstLine + lineStep - 1) / lineStep;
    int perLine = doubleLines ? 2 : 1;
    // This check must pass before any row is written: with 48 lines of room a 96-line image is
    // refused, and a 240-line one with doubled lines needs 480.
    if (static_cast<int>(cinfo.image_width) != picture.width || static_cast<int>(cinfo.image_height) * perLine > room) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (imageHeight)
        *imageHeight = static_cast<int>(cinfo.image_height);
    cinfo.out_color_space = picture.pixels == Pixels::Bgr24 ? JCS_EXT_BGR : JCS_EXT_BGRX;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    std::size_t lineBytes = static_cast<std::size_t>(picture.width) * (picture.pixels == Pixels::Bgr24 ? 3 : 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[16];
        int y0 = static_cast<int>(cinfo.output_scanline);
        int want = std::min<int>(16, static_cast<int>(cinfo.output_height) - y0);
        for (int i = 0; i < want; ++i)
            rows[i] = picture.TopLine() + (firstLine + (y0 + i) * perLine * lineStep) * picture.stride;
        // May return fewer rows than asked, so only got rows are copied and the next pass starts
        // from output_scanline.
        int got = static_cast<int>(jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(want)));
        if (got <= 0)
            break;
        if (doubleLines)
            for (int i = 0; i < got; ++i)
                std::memcpy(rows[i] + lineStep * picture.stride, rows[i], lineBytes);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool JpegSize(const std::uint8_t* data, std::size_t size, int* width, int* height) {
    // Walk the marker segments to the first SOF.
    std::size_t at = 0;
    if (size >= 4 && data[0] == 0xFF && data[1] == 0xD8)
        at = 2;
    else
        return false;
    while (at + 4 <= size) {
        if (data[at] != 0xFF)
            return false;
        std::uint8_t marker = data[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        std::size_t length = (static_cast<std::size_t>(data[at + 2]) << 8) | data[at + 3];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (at + 9 > size)
                return false;
            *height = (data[at + 5] << 8) | data[at + 6];
            *width = (data[at + 7] << 8) | data[at + 8];
            return true;
        }
        // Scan data before a frame header, or a length too short to count itself, ends the search
        // with the outputs untouched.
        if (marker == 0xDA || length < 2)
            return false;
        // The length counts its own two bytes but not the marker, so a segment at 2 with length 16
        // leads to 20.
        at += 2 + length;
    }
    return false;
}

} // namespace telvio::vfw
