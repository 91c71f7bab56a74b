// The rich-edit library: its load registers the "RICHEDIT" class, its unload takes the class away. The control
// holds one document read by the RTF reader and paints it paragraph by paragraph, each run in its own font,
// size, weight and colour, words wrapped to the client width.
#include "rtf.h"

#include "gdi/wingdi.h"
#include "user/winuser.h"
#include "win32/win32.h"

#include "user/richedit.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace rtf = telvio::user::rtf;

// Allows for markup on top of the text that the readers keep; StreamIn stops asking for data here.
constexpr std::size_t kMaxStream = 4 * rtf::kMaxText; // bytes taken from one EM_STREAMIN
constexpr int kMargin = 2;
constexpr int kTabWidth = 48; // half an inch at 96 dots per inch
const char kDefaultFace[] = "MS Sans Serif";

// State of one window. WM_NCCREATE makes it, the window's extra bytes hold the pointer, and
// WM_NCDESTROY deletes it.
struct Control {
    rtf::Document document = rtf::FromPlainText("");
    bool readOnly = false;
    bool systemBackground = true;
    COLORREF background = 0;
    // Positions count through PlainText(), where a paragraph end takes two. The values are kept as
    // the caller gave them and are clamped when read; a negative cpMax means up to the end.
    CHARRANGE selection{0, 0};
    int firstLine = 0; // lines scrolled off the top
    // Only Paint refreshes this and pageLines, so scroll bounds always come from the last paint.
    // Until the first one, 1 and 1 allow no scrolling.
    int lineCount = 1; // of the last layout
    int pageLines = 1; // lines that fitted in the last paint
    // Keyed by face, half points, bold, italic and underline. Colour is left out because it is set
    // on the device context, so runs that differ only in colour share a font. The map owns the
    // handles.
    std::map<std::tuple<std::string, int, bool, bool, bool>, HFONT> fonts;

    ~Control() {
        for (auto& [key, font] : fonts)
            DeleteObject(font);
    }

    HFONT FontOf(const rtf::Format& f) {
        const std::string face = f.face.empty() ? kDefaultFace : f.face;
        auto key = std::make_tuple(face, f.halfPoints, f.bold, f.italic, f.underline);
        auto it = fonts.find(key);
        if (it != fonts.end())
            return it->second;
        // Half points to pixels at 96 dots per inch.
        const int height = -std::max(1, (f.halfPoints * 96 + 72) / 144);
        // A negative height asks for character height instead of cell height. Adding 72 rounds to
        // the nearest pixel: 24 half points give (2304 + 72) / 144 = 16. The lower bound of 1
        // matters because a height of 0 would select a default size.
        HFONT font = CreateFontA(height, 0, 0, 0, f.bold ? FW_BOLD : FW_NORMAL, f.italic, f.underline, 0,
                                 DEFAULT_CHARSET, 0, 0, 0, 0, face.c_str());
        fonts.emplace(key, font);
        return font;
    }
};

// Returns null before WM_NCCREATE has stored the pointer and after WM_NCDESTROY has cleared it, so
// the window procedure has to check.
Control* Of(HWND hwnd) {
    return reinterpret_cast<Control*>(GetWindowLongPtrA(hwnd, 0));
}

// One piece of a laid-out line: text of one run that fits.
struct Piece {
    // Points into the control's document, so a layout must not outlive a change of document. Paint
    // builds a new one each time.
    const rtf::Run* run;
    std::string text;
    // Counted from the left edge of the text; Paint adds the margin.
    int x;
    int width;
};

// Height and ascent are the largest among the fonts met on the line, which lets runs of different
// sizes stand on one baseline.
struct Line {
    std::vector<Piece> pieces;
    int height = 0;
    int ascent = 0;
};

// Breaks the document into lines no wider than `width`; words wider than a line are cut where they overflow.
std::vector<Line> Layout(HDC hdc, Control& c, int width) {
    // Every paragraph ends in a flush and so gives at least one line. Tabs leave no piece, only a
    // gap between the x values of their neighbours.
    std::vector<Line> lines;
    for (const rtf::Paragraph& p : c.document.paragraphs) {
        Line line;
        int x = 0;
        // Leaves the run's font selected in the device context; the caller has to put the old one
        // back.
        auto measure = [&](const rtf::Run& run, const std::string& s) {
            SelectObject(hdc, c.FontOf(run.format));
            SIZE size{};
            GetTextExtentPoint32A(hdc, s.data(), static_cast<int>(s.size()), &size);
            TEXTMETRICA tm{};
            GetTextMetricsA(hdc, &tm);
            return std::make_tuple(static_cast<int>(size.cx), static_cast<int>(tm.tmHeight),
                                   static_cast<int>(tm.tmAscent));
        };
        // Height and ascent belong to the font and not to the string, so a single blank is enough
        // to measure.
        auto fit = [&](const rtf::Run& run, int& h, int& a) {
            auto [w, height, ascent] = measure(run, " ");
            (void)w;
            h = std::max(h, height);
            a = std::max(a, ascent);
        };
        auto flush = [&] {
            // Still zero only if no run has been fitted, which means that the paragraph has no
            // runs.
            if (line.height == 0) {
                // An empty paragraph is as high as the default font.
                rtf::Format f;
                rtf::Run probe{f, {}};
                fit(probe, line.height, line.ascent);
            }
            lines.push_back(std::move(line));
            // The new line starts with height 0. A flush in the middle of a run must therefore be
            // followed by fit, or the continued line would take the default font's height.
            line = Line{};
            x = 0;
        };
        for (const rtf::Run& run : p.runs) {
            fit(run, line.height, line.ascent);
            std::size_t i = 0;
            while (i < run.text.size()) {
                if (run.text[i] == '\t') {
                    // Moves to the next multiple of the tab width, always by at least one pixel: x
                    // = 50 goes to 96, and x = 48 also goes to 96.
                    x = (x / kTabWidth + 1) * kTabWidth;
                    ++i;
                    continue;
                }
                // A word with the blanks after it.
                std::size_t end = i;
                // The character at i is no tab, so one of these two loops moves on and the outer
                // loop cannot stall. Leading blanks form a word of blanks alone.
                while (end < run.text.size() && run.text[end] != ' ' && run.text[end] != '\t')
                    ++end;
                while (end < run.text.size() && run.text[end] == ' ')
                    ++end;
                std::string word = run.text.substr(i, end - i);
                auto [w, h, a] = measure(run, word);
                (void)h;
                (void)a;
                // The test on x keeps a word that is too wide from leaving an empty line before it
                // when it already stands at the start.
                if (x + w > width && x > 0) {
                    flush();
                    fit(run, line.height, line.ascent);
                }
                // At this point x is 0, since a word this wide has just forced a flush if anything
                // stood before it. With 7 pixels a character and a width of 50, a word of 20 is
                // cut into 7, 7 and 6. At least one character is taken each time, even if it does
                // not fit, so the loop ends.
                while (w > width && word.size() > 1) {
                    // Cut a word that is wider than the whole line.
                    std::size_t n = word.size() - 1;
                    while (n > 1 && std::get<0>(measure(run, word.substr(0, n))) > width)
                        --n;
                    const std::string head = word.substr(0, n);
                    line.pieces.push_back(Piece{&run, head, x, std::get<0>(measure(run, head))});
                    flush();
                    fit(run, line.height, line.ascent);
                    word = word.substr(n);
                    w = std::get<0>(measure(run, word));
                }
                // What remains of a cut word stays on the open line, and the next word can follow
                // it.
                line.pieces.push_back(Piece{&run, word, x, w});
                x += w;
                i = end;
            }
        }
        flush();
    }
    return lines;
}

// Lays the document out afresh and from that renews the line count, the page size and the scroll
// bar. Other code only changes state and invalidates the window.
void Paint(HWND hwnd, Control& c) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    if (!hdc)
        return;
    RECT client;
    GetClientRect(hwnd, &client);
    HBRUSH back = CreateSolidBrush(c.systemBackground ? GetSysColor(COLOR_WINDOW) : c.background);
    FillRect(hdc, &client, back);
    DeleteObject(back);
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    // Remembered because layout and drawing select cached fonts, and a font must not be deleted
    // while it is selected in a device context.
    HGDIOBJ oldFont = SelectObject(hdc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(hdc, TRANSPARENT);
    const std::vector<Line> lines = Layout(hdc, c, std::max(1, static_cast<int>(client.right) - 2 * kMargin));
    c.lineCount = static_cast<int>(lines.size());
    // A wider window or a shorter document can leave fewer lines than before, so the old position
    // may lie past the end.
    c.firstLine = std::clamp(c.firstLine, 0, std::max(0, c.lineCount - 1));
    int y = kMargin;
    int fitted = 0;
    for (std::size_t i = static_cast<std::size_t>(std::max(0, c.firstLine)); i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (y >= client.bottom)
            break;
        if (y + line.height <= client.bottom)
            ++fitted;
        for (const Piece& piece : line.pieces) {
            SelectObject(hdc, c.FontOf(piece.run->format));
            TEXTMETRICA tm{};
            GetTextMetricsA(hdc, &tm);
            SetTextColor(hdc, enabled ? piece.run->format.color : GetSysColor(COLOR_GRAYTEXT));
            // Lowers smaller fonts to the common baseline: with a line ascent of 20 and a font
            // ascent of 13, the piece starts 7 pixels below the line's top.
            TextOutA(hdc, kMargin + piece.x, y + line.ascent - tm.tmAscent, piece.text.data(),
                     static_cast<int>(piece.text.size()));
        }
        y += line.height;
    }
    SelectObject(hdc, oldFont);
    EndPaint(hwnd, &ps);
    c.pageLines = std::max(1, fitted);
    if (GetWindowLongA(hwnd, GWL_STYLE) & WS_VSCROLL) {
        // The bar stays, greyed when all fits, so that the client width and the layout do not change with it.
        SCROLLINFO si{sizeof si,
                      SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL,
                      0,
                      c.lineCount - 1,
                      static_cast<UINT>(c.pageLines),
                      c.firstLine,
                      0};
        // The furthest thumb position is maximum - page + 1, which equals the bound in ScrollTo:
        // 50 lines and a page of 12 give 49 - 12 + 1 = 38.
        SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
    }
}

// Takes any line number and clamps it so that the last page stays full. The bar itself is moved by
// the Paint that follows.
void ScrollTo(HWND hwnd, Control& c, int first) {
    first = std::clamp(first, 0, std::max(0, c.lineCount - c.pageLines));
    if (first == c.firstLine)
        return;
    c.firstLine = first;
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Selection and scroll position refer to the old text, so both go back to the start along with the
// change.
void SetDocument(HWND hwnd, Control& c, rtf::Document document) {
    c.document = std::move(document);
    c.selection = CHARRANGE{0, 0};
    c.firstLine = 0;
    InvalidateRect(hwnd, nullptr, TRUE);
}

LRESULT StreamIn(HWND hwnd, Control& c, WPARAM format, EDITSTREAM* stream) {
    if (!stream || !stream->pfnCallback)
        return 0;
    std::string bytes;
    BYTE buffer[4096];
    // Cleared first, so that a value left by the caller is not taken for a failure.
    stream->dwError = 0;
    while (bytes.size() < kMaxStream) {
        LONG got = 0;
        const DWORD error = stream->pfnCallback(stream->dwCookie, buffer, static_cast<LONG>(sizeof buffer), &got);
        // An error ends the reading, but what arrived before it is still loaded and counted.
        if (error != 0) {
            stream->dwError = error;
            break;
        }
        if (got <= 0)
            break;
        // The reported count is limited to the buffer size, so a callback that claims more cannot
        // cause a read past the buffer.
        bytes.append(reinterpret_cast<const char*>(buffer),
                     static_cast<std::size_t>(std::min<LONG>(got, static_cast<LONG>(sizeof buffer))));
    }
    // The last block may carry the total past the bound by less than one buffer.
    if (bytes.size() > kMaxStream)
        bytes.resize(kMaxStream);
    rtf::Document document = (format & SF_RTF) ? rtf::Parse(bytes) : rtf::FromPlainText(bytes);
    // Taken before the move below empties the document. It counts characters of plain text, not
    // bytes of the stream.
    const LRESULT count = static_cast<LRESULT>(document.PlainText().size());
    SetDocument(hwnd, c, std::move(document));
    return count;
}

// The format of each character position, "\r\n" of a paragraph's end taking the format of its last run.
std::vector<const rtf::Format*> Formats(const rtf::Document& d) {
    // Static because the returned pointers may refer to it after the call. The others point into
    // the document and hold only until it changes.
    static const rtf::Format plain;
    std::vector<const rtf::Format*> out;
    for (std::size_t i = 0; i < d.paragraphs.size(); ++i) {
        const rtf::Format* last = &plain;
        for (const rtf::Run& r : d.paragraphs[i].runs) {
            out.insert(out.end(), r.text.size(), &r.format);
            last = &r.format;
        }
        // The last paragraph has no line end, just as in PlainText(), so indexes agree: paragraphs
        // "ab" and "c" give 2 + 2 + 1 = 5 entries.
        if (i + 1 < d.paragraphs.size())
            out.insert(out.end(), 2, last);
    }
    return out;
}

void FillFormat(const rtf::Format& f, CHARFORMATA& cf) {
    cf.dwEffects = (f.bold ? CFE_BOLD : 0) | (f.italic ? CFE_ITALIC : 0) | (f.underline ? CFE_UNDERLINE : 0);
    // One half point is 10 twips, so 24 half points become 240.
    cf.yHeight = f.halfPoints * 10; // twips
    cf.yOffset = 0;
    cf.crTextColor = f.color;
    cf.bCharSet = 0;
    cf.bPitchAndFamily = 0;
    const std::string face = f.face.empty() ? kDefaultFace : f.face;
    // Zeroing the field and copying one byte less than its size keeps a long name terminated.
    std::memset(cf.szFaceName, 0, sizeof cf.szFaceName);
    std::strncpy(cf.szFaceName, face.c_str(), sizeof cf.szFaceName - 1);
}

// The selection's format: the first character's, the mask left without what varies over the range.
LRESULT GetCharFormat(Control& c, WPARAM which, CHARFORMATA* cf) {
    if (!cf || cf->cbSize != sizeof(CHARFORMATA))
        return 0;
    cf->dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_SIZE | CFM_COLOR | CFM_FACE;
    const auto formats = Formats(c.document);
    // The default format also answers for an empty document, which has no character to take one
    // from.
    if (which != SCF_SELECTION || formats.empty()) {
        FillFormat(rtf::Format{}, *cf);
        return static_cast<LRESULT>(cf->dwMask);
    }
    const LONG size = static_cast<LONG>(formats.size());
    const LONG from = std::clamp<LONG>(c.selection.cpMin, 0, size - 1);
    // An empty selection is widened to one character: {3, 3} in a text of 5 reads position 3
    // alone. As from is at most size - 1, the lower bound never passes the upper one.
    const LONG to = c.selection.cpMax < 0 ? size : std::clamp<LONG>(c.selection.cpMax, from + 1, size);
    const rtf::Format& first = *formats[static_cast<std::size_t>(from)];
    FillFormat(first, *cf);
    // Only mask bits are cleared; the values stay those of the first character.
    for (LONG i = from + 1; i < to; ++i) {
        const rtf::Format& f = *formats[static_cast<std::size_t>(i)];
        if (f.bold != first.bold)
            cf->dwMask &= ~static_cast<DWORD>(CFM_BOLD);
        if (f.italic != first.italic)
            cf->dwMask &= ~static_cast<DWORD>(CFM_ITALIC);
        if (f.underline != first.underline)
            cf->dwMask &= ~static_cast<DWORD>(CFM_UNDERLINE);
        if (f.halfPoints != first.halfPoints)
            cf->dwMask &= ~static_cast<DWORD>(CFM_SIZE);
        if (f.color != first.color)
            cf->dwMask &= ~static_cast<DWORD>(CFM_COLOR);
        if (f.face != first.face)
            cf->dwMask &= ~static_cast<DWORD>(CFM_FACE);
    }
    return static_cast<LRESULT>(cf->dwMask);
}

// The first switch handles creation and destruction, when the pointer may be null; the second runs
// only with a control in place.
LRESULT CALLBACK RichEditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Control* c = Of(hwnd);
    switch (msg) {
    case WM_NCCREATE: {
        auto made = std::make_unique<Control>();
        SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(made.release()));
        // Read again through Of, because c was fetched before the pointer was stored.
        if (auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam); cs && cs->lpszName && *cs->lpszName)
            Of(hwnd)->document = rtf::Parse(cs->lpszName);
        return TRUE;
    }
    case WM_NCDESTROY:
        delete c;
        // Messages that still arrive after this find null and go to the default procedure.
        SetWindowLongPtrA(hwnd, 0, 0);
        return 0;
    default:
        break;
    }
    if (!c)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_PAINT:
        Paint(hwnd, *c);
        return 0;
    // Claims the erasing as done, since Paint fills the whole client area itself.
    case WM_ERASEBKGND:
        return 1;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETTEXT:
        SetDocument(hwnd, *c, rtf::Parse(lParam ? reinterpret_cast<LPCSTR>(lParam) : ""));
        return TRUE;
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(c->document.PlainText().size());
    case WM_GETTEXT: {
        if (wParam == 0 || !lParam)
            return 0;
        const std::string text = c->document.PlainText();
        // The size in wParam includes the terminator: 10 leaves room for 9 characters.
        const std::size_t n = std::min(text.size(), static_cast<std::size_t>(wParam) - 1);
        std::memcpy(reinterpret_cast<char*>(lParam), text.data(), n);
        reinterpret_cast<char*>(lParam)[n] = '\0';
        return static_cast<LRESULT>(n);
    }
    // Enabling switches between run colours and grey, and a new size changes the wrapping.
    case WM_ENABLE:
    case WM_SIZE:
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_LBUTTONDOWN:
        SetFocus(hwnd);
        return 0;
    // A notch is 120, and 120 / 40 = 3. Turning the wheel forward gives a positive value and moves
    // towards the top, hence the subtraction.
    case WM_MOUSEWHEEL:
        // Three lines a notch.
        ScrollTo(hwnd, *c, c->firstLine - static_cast<short>(HIWORD(wParam)) / 40);
        return 0;
    case WM_VSCROLL:
        switch (LOWORD(wParam)) {
        case SB_LINEUP:
            ScrollTo(hwnd, *c, c->firstLine - 1);
            break;
        case SB_LINEDOWN:
            ScrollTo(hwnd, *c, c->firstLine + 1);
            break;
        case SB_PAGEUP:
            ScrollTo(hwnd, *c, c->firstLine - c->pageLines);
            break;
        case SB_PAGEDOWN:
            ScrollTo(hwnd, *c, c->firstLine + c->pageLines);
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            ScrollTo(hwnd, *c, static_cast<short>(HIWORD(wParam)));
            break;
        case SB_TOP:
            ScrollTo(hwnd, *c, 0);
            break;
        case SB_BOTTOM:
            // Past the end on purpose: ScrollTo brings it back to the last full page.
            ScrollTo(hwnd, *c, c->lineCount);
            break;
        default:
            break;
        }
        return 0;
    case EM_LINESCROLL:
        ScrollTo(hwnd, *c, c->firstLine + static_cast<int>(lParam));
        return TRUE;
    case EM_STREAMIN:
        return StreamIn(hwnd, *c, wParam, reinterpret_cast<EDITSTREAM*>(lParam));
    case EM_EXSETSEL: {
        if (const auto* r = reinterpret_cast<const CHARRANGE*>(lParam))
            c->selection = *r;
        return c->selection.cpMax;
    }
    case EM_EXGETSEL:
        if (auto* r = reinterpret_cast<CHARRANGE*>(lParam))
            *r = c->selection;
        return 0;
    case EM_GETCHARFORMAT:
        return GetCharFormat(*c, wParam, reinterpret_cast<CHARFORMATA*>(lParam));
    case EM_SETBKGNDCOLOR: {
        // Worked out before the fields change, because the caller gets the previous colour back.
        const COLORREF old = c->systemBackground ? GetSysColor(COLOR_WINDOW) : c->background;
        c->systemBackground = wParam != 0;
        c->background = static_cast<COLORREF>(lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return static_cast<LRESULT>(old);
    }
    case EM_SETREADONLY:
        c->readOnly = wParam != 0;
        return TRUE;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace

extern "C" BOOL DllMain(HMODULE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        // The global style lets other modules in the process create windows of this class.
        wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
        wc.lpfnWndProc = RichEditProc;
        // Room for the Control pointer that Of reads at offset 0.
        wc.cbWndExtra = sizeof(LONG_PTR);
        wc.hInstance = module;
        wc.hCursor = LoadCursorA(nullptr, IDC_IBEAM);
        wc.lpszClassName = RICHEDIT_CLASSA;
        // A class left from an earlier load of the library in this process is taken over.
        UnregisterClassA(RICHEDIT_CLASSA, module);
        return RegisterClassExA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }
    // The class points to a procedure inside this library and must not outlast it.
    if (reason == DLL_PROCESS_DETACH)
        UnregisterClassA(RICHEDIT_CLASSA, module);
    return TRUE;
}
