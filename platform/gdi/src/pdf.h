// A print job's document: one PDF page for each printed page, with its text as text (the FreeType face the page
// was drawn with), its boxes, outlines and lines as vectors and its pictures as images.
#pragma once

#include "pagerecord.h"

#include "gdi/surface.h"

#include <map>
#include <string>

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_font_face cairo_font_face_t;

namespace telvio::gdi {

class PdfDocument {
public:
    // The document is written to pdfPath + ".part" and renamed to pdfPath by Finish.
    explicit PdfDocument(std::string pdfPath);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // Adds the page: its size is the raster's at the resolution; the raster's pixels go beneath the recorded
    // drawing only when the page drew something that was not recorded. False when the document cannot be written.
    bool AddPage(const PageRecord& page, const Surface& raster, int dpiX, int dpiY);
    // Writes the file out and puts it in place; false (nothing left behind) when it cannot be written.
    bool Finish();

private:
    cairo_font_face_t* FaceOf(FontInstance& font);

    std::string path_;
    cairo_surface_t* pdf_ = nullptr;
    bool ok_ = true;
    std::map<std::string, cairo_font_face_t*> faces_;
};

} // namespace telvio::gdi
