// The job's PDF through cairo: text as glyphs of the page's own FreeType faces, with the characters they stand
// for (so that a reader finds and copies the text), boxes, outlines and lines as paths, pictures as images.
#include "pdf.h"

#include "font.h"
#include "win32/codepage.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

namespace telvio::gdi {

namespace {

// Replays recorded pages into a PDF that grows in a ".part" file and takes its final name only
// when Finish succeeds. AddPage sizes the page, scales it so that one unit is one raster pixel,
// then draws the operations in their recorded order. Font faces are cached across pages and
// released by the destructor. A failure leaves ok_ false, which refuses later pages and makes
// Finish drop the partial file; Finish closes the surface, so it comes after the last AddPage.
FT_Library Library() {
    static FT_Library library = [] {
        FT_Library l = nullptr;
        FT_Init_FreeType(&l);
        return l;
    }();
    return library;
}

// Only the address matters: it names the slot that ties a FreeType face to its cairo face.
const cairo_user_data_key_t kFaceKey{};

void DoneFace(void* face) {
    FT_Done_Face(static_cast<FT_Face>(face));
}

void SetColor(cairo_t* cr, std::uint32_t pixel) {
    cairo_set_source_rgb(cr, ((pixel >> 16) & 0xFF) / 255.0, ((pixel >> 8) & 0xFF) / 255.0, (pixel & 0xFF) / 255.0);
}

// The clip narrows whatever clip is in force and lasts until the caller's cairo_restore. An
// inverted rectangle becomes an empty one, so nothing paints.
void ClipTo(cairo_t* cr, const RECT& r) {
    cairo_rectangle(cr, r.left, r.top, std::max<LONG>(0, r.right - r.left), std::max<LONG>(0, r.bottom - r.top));
    cairo_clip(cr);
}

// A round rectangle's path, the corners quarter ellipses of ew x eh.
void RoundBox(cairo_t* cr, double l, double t, double r, double b, double ew, double eh) {
    // Radii are half the ellipse, capped at half the box: ew = 20 on a box 12 wide gives rx = 6,
    // not 10.
    const double rx = std::min(ew / 2, (r - l) / 2), ry = std::min(eh / 2, (b - t) / 2);
    if (rx <= 0 || ry <= 0) {
        cairo_rectangle(cr, l, t, r - l, b - t);
        return;
    }
    cairo_new_sub_path(cr);
    const auto corner = [&](double cx, double cy, double from) {
        // A unit circle's quarter is stretched into the ellipse. The restore drops the scale but
        // keeps the path, so a later stroke has an even pen width.
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, from, from + M_PI / 2);
        cairo_restore(cr);
    };
    // With y pointing down the corners run clockwise from the top right; cairo_arc joins each to
    // the last with a straight edge, and closing the path adds the top one.
    corner(r - rx, t + ry, -M_PI / 2);
    corner(r - rx, b - ry, 0);
    corner(l + rx, b - ry, M_PI / 2);
    corner(l + rx, t + ry, M_PI);
    cairo_close_path(cr);
}

// The caller destroys the result, even when it is an error surface. RGB24 leaves the top byte
// unused, which fits 0x00RRGGBB pixels.
cairo_surface_t* ImageOf(const Surface& s) {
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, s.Width(), s.Height());
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS)
        return image;
    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < s.Height(); ++y)
        std::copy(s.Row(y), s.Row(y) + s.Width(), reinterpret_cast<std::uint32_t*>(data + y * stride));
    cairo_surface_mark_dirty(image);
    return image;
}

} // namespace

PdfDocument::PdfDocument(std::string pdfPath) : path_(std::move(pdfPath)) {
    // The size given here is provisional, as AddPage sets one for each page.
    pdf_ = cairo_pdf_surface_create((path_ + ".part").c_str(), 612, 792);
    ok_ = cairo_surface_status(pdf_) == CAIRO_STATUS_SUCCESS;
}

// Finish clears pdf_, so only a document that was never finished has its partial file removed
// here.
PdfDocument::~PdfDocument() {
    if (pdf_) {
        cairo_surface_finish(pdf_);
        cairo_surface_destroy(pdf_);
        std::error_code ec;
        std::filesystem::remove(path_ + ".part", ec);
    }
    for (auto& [key, face] : faces_)
        cairo_font_face_destroy(face);
}

// The cache owns the returned face, so callers must not destroy it. Null is cached too, and a font
// that failed to load is not tried again.
cairo_font_face_t* PdfDocument::FaceOf(FontInstance& font) {
    // Synthesis is set on the cairo face itself, so the same file with and without it needs
    // separate entries.
    const std::string key = font.SourcePath() + "#" + std::to_string(font.SourceIndex()) + "|" +
                            std::to_string(font.SynthBold()) + std::to_string(font.SynthItalic());
    if (auto it = faces_.find(key); it != faces_.end())
        return it->second;
    FT_Face face = nullptr;
    if (font.SourcePath().empty() || FT_New_Face(Library(), font.SourcePath().c_str(), font.SourceIndex(), &face) != 0)
        return faces_[key] = nullptr;
    cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(face, 0);
    // The FreeType face lives as long as cairo keeps the font face.
    if (cairo_font_face_set_user_data(cf, &kFaceKey, face, &DoneFace) != CAIRO_STATUS_SUCCESS) {
        // The callback was not attached, so the FreeType face must be freed by hand, after the
        // cairo face that uses it.
        cairo_font_face_destroy(cf);
        FT_Done_Face(face);
        return faces_[key] = nullptr;
    }
    unsigned synth = (font.SynthBold() ? static_cast<unsigned>(CAIRO_FT_SYNTHESIZE_BOLD) : 0u) |
                     (font.SynthItalic() ? static_cast<unsigned>(CAIRO_FT_SYNTHESIZE_OBLIQUE) : 0u);
    if (synth)
        cairo_ft_font_face_set_synthesize(cf, synth);
    return faces_[key] = cf;
}

bool PdfDocument::AddPage(const PageRecord& page, const Surface& raster, int dpiX, int dpiY) {
    if (!ok_ || dpiX <= 0 || dpiY <= 0)
        return ok_ = false;
    // PDF sizes are in points, 72 to the inch: 2550 pixels at 300 dpi give 612. This has to
    // precede any drawing on the page.
    cairo_pdf_surface_set_size(pdf_, raster.Width() * 72.0 / dpiX, raster.Height() * 72.0 / dpiY);
    cairo_t* cr = cairo_create(pdf_);
    cairo_scale(cr, 72.0 / dpiX, 72.0 / dpiY);
    if (page.unrecorded > 0) {
        // Drawing that is not kept as drawing: the page's own pixels, sharp, beneath the rest.
        cairo_surface_t* image = ImageOf(raster);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        cairo_surface_destroy(image);
    }
    for (const PageOp& op : page.ops) {
        cairo_save(cr);
        switch (op.kind) {
        case PageOp::Box:
            SetColor(cr, op.color);
            RoundBox(cr, op.box.left, op.box.top, op.box.right, op.box.bottom, op.ew, op.eh);
            cairo_fill(cr);
            break;
        case PageOp::Outline: {
            SetColor(cr, op.color);
            // A stroke is centred on its path, so the inset keeps it inside the box: edges 10 and
            // 20 with width 2 give a path from 11 to 19.
            const double half = op.width / 2.0;
            RoundBox(cr, op.box.left + half, op.box.top + half, op.box.right - half, op.box.bottom - half, op.ew,
                     op.eh);
            cairo_set_line_width(cr, op.width);
            cairo_stroke(cr);
            break;
        }
        case PageOp::Line: {
            SetColor(cr, op.color);
            // An odd pen is centred on the pixel: width 1 at x = 10 runs along 10.5 and covers 10
            // to 11.
            const double half = op.width % 2 ? 0.5 : 0;
            cairo_move_to(cr, op.box.left + half, op.box.top + half);
            cairo_line_to(cr, op.box.right + half, op.box.bottom + half);
            cairo_set_line_width(cr, op.width);
            cairo_stroke(cr);
            break;
        }
        case PageOp::Image: {
            if (!op.pixels || op.pixels->Width() <= 0 || op.pixels->Height() <= 0)
                break;
            // Clip first: op.clip is in page pixels, and the picture's own translation and scale
            // follow.
            ClipTo(cr, op.clip);
            cairo_surface_t* image = ImageOf(*op.pixels);
            cairo_translate(cr, op.box.left, op.box.top);
            cairo_scale(cr, static_cast<double>(op.box.right - op.box.left) / op.pixels->Width(),
                        static_cast<double>(op.box.bottom - op.box.top) / op.pixels->Height());
            cairo_set_source_surface(cr, image, 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
            cairo_paint(cr);
            cairo_surface_destroy(image);
            break;
        }
        case PageOp::Glyphs: {
            cairo_font_face_t* face = op.font ? FaceOf(*op.font) : nullptr;
            if (!face || op.text.empty())
                break;
            ClipTo(cr, op.clip);
            cairo_set_font_face(cr, face);
            cairo_matrix_t m;
            cairo_matrix_init_scale(&m, op.font->PpemX(), op.font->PpemY());
            cairo_set_font_matrix(cr, &m);
            SetColor(cr, op.color);
            std::vector<cairo_glyph_t> glyphs;
            std::vector<cairo_text_cluster_t> clusters;
            std::string utf8;
            // Text and positions share the index, so a skipped control character does not shift
            // the glyphs after it.
            for (std::size_t i = 0; i < op.text.size() && i < op.x.size(); ++i) {
                const auto c = static_cast<unsigned char>(op.text[i]);
                if (c < 0x20)
                    continue;
                const std::size_t before = utf8.size();
                utf8 += telvio::win32::Cp1252ToUtf8(std::string_view(&op.text[i], 1));
                glyphs.push_back(cairo_glyph_t{op.font->GlyphIndexOf(c), static_cast<double>(op.x[i]),
                                               static_cast<double>(op.baseline)});
                // Each cluster ties one glyph to its UTF-8 bytes, three for the euro sign;
                // together they must cover the whole string or cairo reports an error.
                clusters.push_back(cairo_text_cluster_t{static_cast<int>(utf8.size() - before), 1});
            }
            if (!glyphs.empty())
                cairo_show_text_glyphs(cr, utf8.data(), static_cast<int>(utf8.size()), glyphs.data(),
                                       static_cast<int>(glyphs.size()), clusters.data(),
                                       static_cast<int>(clusters.size()), cairo_text_cluster_flags_t(0));
            break;
        }
        }
        cairo_restore(cr);
    }
    cairo_show_page(cr);
    // Cairo keeps the first error in the context, so one check covers all the drawing above.
    ok_ = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    return ok_;
}

bool PdfDocument::Finish() {
    if (!pdf_)
        return false;
    // Finishing writes the remaining output, so the status is read only afterwards.
    cairo_surface_finish(pdf_);
    ok_ = ok_ && cairo_surface_status(pdf_) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(pdf_);
    pdf_ = nullptr;
    std::error_code ec;
    if (ok_)
        std::filesystem::rename(path_ + ".part", path_, ec);
    if (!ok_ || ec) {
        std::filesystem::remove(path_ + ".part", ec);
        return false;
    }
    return true;
}

} // namespace telvio::gdi
