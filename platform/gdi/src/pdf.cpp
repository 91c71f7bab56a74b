// The job's PDF through cairo: every page image placed over its whole page, at the printer's resolution.
#include "pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <filesystem>

namespace telvio::gdi {

bool WritePdfFromPages(const std::vector<std::string>& pngPages, int dpiX, int dpiY, const std::string& pdfPath) {
    if (pngPages.empty() || dpiX <= 0 || dpiY <= 0)
        return false;
    const std::string temporary = pdfPath + ".part";
    cairo_surface_t* pdf = cairo_pdf_surface_create(temporary.c_str(), 612, 792);
    bool ok = cairo_surface_status(pdf) == CAIRO_STATUS_SUCCESS;
    for (const std::string& path : pngPages) {
        if (!ok)
            break;
        cairo_surface_t* page = cairo_image_surface_create_from_png(path.c_str());
        ok = cairo_surface_status(page) == CAIRO_STATUS_SUCCESS;
        if (ok) {
            const double width = cairo_image_surface_get_width(page) * 72.0 / dpiX;
            const double height = cairo_image_surface_get_height(page) * 72.0 / dpiY;
            cairo_pdf_surface_set_size(pdf, width, height);
            cairo_t* cr = cairo_create(pdf);
            cairo_scale(cr, 72.0 / dpiX, 72.0 / dpiY);
            cairo_set_source_surface(cr, page, 0, 0);
            // Print pixels stay sharp: text and rules are not smoothed between device pixels.
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
            cairo_paint(cr);
            cairo_show_page(cr);
            ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
            cairo_destroy(cr);
        }
        cairo_surface_destroy(page);
    }
    cairo_surface_finish(pdf);
    ok = ok && cairo_surface_status(pdf) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(pdf);
    std::error_code ec;
    if (ok)
        std::filesystem::rename(temporary, pdfPath, ec);
    if (!ok || ec) {
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

} // namespace telvio::gdi
