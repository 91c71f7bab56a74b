// Printer DCs: each page becomes a PNG in prefix/printer, and the finished job one PDF of all its pages there
// (its text, boxes, lines and pictures kept as drawing);
// and the escape interface of the display driver.
#include "print.h"

#include "objects.h"
#include "pdf.h"

#include "win32/prefix.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace telvio::gdi {

namespace {

PrinterPageSetup& Setup() {
    static PrinterPageSetup s;
    return s;
}

int& NextJob() {
    static int id = 1;
    return id;
}

// Guards Hook() alone and is separate from GDI_LOCK, so installing a hook never waits for drawing.
std::mutex& HookMutex() {
    static std::mutex m;
    return m;
}

DisplayEscapeHook& Hook() {
    static DisplayEscapeHook h;
    return h;
}

// Makes a document title usable as part of one file name. A null or empty title becomes
// "Document", and a character outside the accepted set becomes an underscore, so "a/b:c" gives
// "a_b_c" and cannot add a folder to the path.
std::string SafeName(const char* name) {
    std::string s = name && *name ? name : "Document";
    // isalnum is undefined for negative values, hence the cast for bytes above 127.
    for (char& c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '.' || c == '_' || c == '-'))
            c = '_';
    return s;
}

std::string PagePath(const PrintJob& job, int page) {
    return PrinterOutputFolder() + "/" + job.docName + "-" + std::to_string(page) + ".png";
}

DCObj* PrinterDC(HDC hdc) {
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return nullptr;
    if (dc->kind != DCKind::Printer)
        return Fail<DCObj*>(ERROR_INVALID_PARAMETER, nullptr);
    return dc;
}

} // namespace

// Defined here, where pdf.h has made PdfDocument complete; print.h only declares it, and
// unique_ptr needs the full type to delete it.
PrintJob::PrintJob() = default;
PrintJob::~PrintJob() = default;

// Null except on a printer DC between StartPage and EndPage. The pointer leads into the job, so it
// must not be kept past EndDoc or AbortDoc, which destroy it.
PageRecord* RecordingPage(DCObj* dc) {
    return dc && dc->kind == DCKind::Printer && dc->print && dc->print->inPage ? &dc->print->page : nullptr;
}

// Without an overlap the result is inverted, not zeroed: 100..200 cut by 300..400 gives left 300
// and right 200. Callers must treat right <= left as empty.
RECT PageClip(const RECT& clipBounds, const RECT* limit) {
    RECT r = clipBounds;
    if (limit) {
        r.left = std::max(r.left, limit->left);
        r.top = std::max(r.top, limit->top);
        r.right = std::min(r.right, limit->right);
        r.bottom = std::min(r.bottom, limit->bottom);
    }
    return r;
}

// Takes one off the page's unrecorded count, which PdfDocument::AddPage goes by when it decides
// whether the raster is needed beneath the drawing. Does nothing outside a page.
void Recorded(DCObj* dc) {
    if (PageRecord* page = RecordingPage(dc))
        --page->unrecorded;
}

void SetPrinterPageSetupForTesting(const PrinterPageSetup& setup) {
    GDI_LOCK;
    Setup() = setup;
}

PrinterPageSetup GetPrinterPageSetupForTesting() {
    GDI_LOCK;
    return Setup();
}

const char* DefaultPrinterName() {
    return "Telvio Printer";
}

std::string PrinterOutputFolder() {
    return win32::PrefixRoot() + "/printer";
}

void SetDisplayEscapeHook(DisplayEscapeHook hook) {
    std::lock_guard<std::mutex> lock(HookMutex());
    Hook() = std::move(hook);
}

} // namespace telvio::gdi

using namespace telvio::gdi;

// Opens the one job a DC can have at a time and returns its id; a second call before EndDoc or
// AbortDoc fails with ERROR_BUSY. No file is created yet, only the folder.
int StartDocA(HDC hdc, const DOCINFOA* lpdi) {
    GDI_LOCK;
    DCObj* dc = PrinterDC(hdc);
    if (!dc)
        return SP_ERROR;
    if (dc->print)
        return Fail<int>(ERROR_BUSY, SP_ERROR);
    std::error_code ec;
    std::filesystem::create_directories(PrinterOutputFolder(), ec);
    if (ec)
        return Fail<int>(ERROR_PATH_NOT_FOUND, SP_ERROR);
    auto job = std::make_unique<PrintJob>();
    job->id = NextJob()++;
    job->docName = SafeName(lpdi ? lpdi->lpszDocName : nullptr);
    // A document of the same name printed before keeps its pages and its PDF.
    if (std::filesystem::exists(PagePath(*job, 1), ec) ||
        std::filesystem::exists(PrinterOutputFolder() + "/" + job->docName + ".pdf", ec))
        job->docName += " (" + std::to_string(job->id) + ")";
    // Read before the move, which leaves job null.
    int id = job->id;
    dc->print = std::move(job);
    return id;
}

int StartPage(HDC hdc) {
    GDI_LOCK;
    DCObj* dc = PrinterDC(hdc);
    if (!dc)
        return SP_ERROR;
    if (!dc->print || dc->print->inPage)
        return Fail<int>(ERROR_INVALID_PARAMETER, SP_ERROR);
    const PrinterPageSetup& pg = dc->page;
    // Each page gets a new surface of the full paper size, margins included, filled with white.
    dc->surface = std::make_shared<Surface>(pg.physicalWidth, pg.physicalHeight);
    dc->surface->Fill(0x00FFFFFF);
    // Moves the drawing origin to the corner of the printable area. The visible region starts at
    // 0, 0 and loses the margin on both sides: a width of 1000 with an offset of 50 leaves 900.
    dc->origin = POINT{pg.offsetX, pg.offsetY};
    dc->visible = Region(RECT{0, 0, pg.physicalWidth - 2 * pg.offsetX, pg.physicalHeight - 2 * pg.offsetY});
    dc->print->inPage = true;
    dc->print->page = PageRecord{};
    // Counted up at the start, so the first page is number 1, the one StartDocA looks for when it
    // checks whether a name is taken.
    ++dc->print->pages;
    return 1;
}

int EndPage(HDC hdc) {
    GDI_LOCK;
    DCObj* dc = PrinterDC(hdc);
    if (!dc)
        return SP_ERROR;
    if (!dc->print || !dc->print->inPage)
        return Fail<int>(ERROR_INVALID_PARAMETER, SP_ERROR);
    std::string path = PagePath(*dc->print, dc->print->pages);
    // The PNG comes first, and the PDF gets the page only when that was written. Both need the
    // surface, which is released further down.
    bool ok = WritePng(*dc->surface, path);
    PrintJob& job = *dc->print;
    if (ok) {
        // Created with the first page, so a job without pages makes no PDF.
        if (!job.pdf)
            job.pdf = std::make_unique<PdfDocument>(PrinterOutputFolder() + "/" + job.docName + ".pdf");
        ok = job.pdf->AddPage(job.page, *dc->surface, dc->page.dpiX, dc->page.dpiY);
    }
    // The page is closed whether or not it was written, so that a failure does not block the next
    // StartPage.
    job.page = PageRecord{};
    dc->print->inPage = false;
    dc->surface.reset();
    if (!ok)
        return Fail<int>(ERROR_WRITE_FAULT, SP_OUTOFDISK);
    dc->print->written.push_back(path);
    return 1;
}

int EndDoc(HDC hdc) {
    GDI_LOCK;
    DCObj* dc = PrinterDC(hdc);
    if (!dc)
        return SP_ERROR;
    if (!dc->print)
        return Fail<int>(ERROR_INVALID_PARAMETER, SP_ERROR);
    int result = 1;
    // A page left open is finished first. EndPage takes GDI_LOCK again on the same thread, so the
    // lock has to be re-entrant.
    if (dc->print->inPage && EndPage(hdc) <= 0)
        result = SP_ERROR;
    // A document with no written page skips the PDF and still succeeds.
    if (result > 0 && !dc->print->written.empty() && (!dc->print->pdf || !dc->print->pdf->Finish()))
        result = Fail<int>(ERROR_WRITE_FAULT, SP_OUTOFDISK);
    // The job goes even after a failure, which frees the DC for another StartDocA.
    dc->print.reset();
    return result;
}

int AbortDoc(HDC hdc) {
    GDI_LOCK;
    DCObj* dc = PrinterDC(hdc);
    if (!dc)
        return SP_ERROR;
    if (!dc->print)
        return Fail<int>(ERROR_INVALID_PARAMETER, SP_ERROR);
    // A cancelled job leaves nothing behind.
    std::error_code ec;
    // Removal errors are ignored, as a page file may already be gone.
    for (const std::string& path : dc->print->written)
        std::filesystem::remove(path, ec);
    dc->print.reset();
    dc->surface.reset();
    return 1;
}

int ExtEscape(HDC hdc, int iEscape, int cjInput, LPCSTR lpInData, int cjOutput, LPSTR lpOutData) {
    std::string device;
    {
        GDI_LOCK;
        DCObj* dc = FindDC(hdc);
        if (!dc)
            return 0;
        if (dc->printerCaps)
            return 0; // the printer driver supports no escapes
        device = dc->deviceName;
    }
    // The device name and the hook are copied under their locks and the hook is called with
    // neither held by this function, so it may call GDI or replace itself without a deadlock.
    DisplayEscapeHook hook;
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        hook = Hook();
    }
    if (!hook)
        return 0;
    return hook(device.c_str(), iEscape, cjInput, lpInData, cjOutput, lpOutData);
}
