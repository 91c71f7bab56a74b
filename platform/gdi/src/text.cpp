// Text output, measurement and DrawText layout; font objects and font files.
#include "font.h"
#include "gdi/testhooks_gdi.h"
#include "objects.h"
#include "pagerecord.h"
#include "raster.h"
#include "win32/prefix.h"

#include <strings.h>

#include <cstring>

namespace telvio::gdi {

namespace {

// Realises the DC's selected font on first use, and again once FontGeneration has moved on. The
// instance is stored in the font object for later calls; a null result is tried again next time.
// The returned pointer is borrowed and must not be kept past the next realisation.
FontInstance* CurrentFont(DCObj* dc) {
    FontObj* f = FindFont(dc->st.font);
    if (!f)
        return nullptr;
    if (!f->realized || f->generation != FontGeneration()) {
        f->realized = RealizeFont(f->lf);
        f->generation = FontGeneration();
    }
    return f->realized.get();
}

std::uint32_t TextPixel(const DCObj* dc) {
    std::uint32_t p = PixelFromColor(dc->st.textColor);
    return dc->Mono() ? MonoPixel(p) : p;
}

// A non-null dx replaces the font's own advances and must hold n entries; with n at 0 neither s
// nor dx is read.
int RunWidth(FontInstance* f, const char* s, int n, const INT* dx) {
    int w = 0;
    for (int i = 0; i < n; ++i)
        w += dx ? dx[i] : f->Advance(static_cast<unsigned char>(s[i]));
    return w;
}

// The realised font a run is drawn with, for a printed page's record.
std::shared_ptr<FontInstance> RealizedFont(DCObj* dc) {
    // Realises nothing itself, so CurrentFont must have run for this DC first.
    FontObj* f = FindFont(dc->st.font);
    return f ? f->realized : nullptr;
}

// A printed page keeps a run of glyphs at their pen positions (surface coordinates) as text.
void RecordRun(DCObj* dc, const Painter& painter, const std::string& text, const std::vector<int>& x, int baseline,
               const RECT* limit) {
    PageRecord* page = RecordingPage(dc);
    if (!page)
        return;
    PageOp g;
    g.kind = PageOp::Glyphs;
    g.font = RealizedFont(dc);
    g.text = text;
    g.x = x;
    g.baseline = baseline;
    g.color = TextPixel(dc);
    g.clip = PageClip(painter.Clip().Box(), limit);
    page->ops.push_back(std::move(g));
}

// Fills rows t up to but not including b, in surface coordinates. On a recording page the box is
// also appended as an op, so a background must be filled before its text is recorded.
void FillBox(Painter& painter, const DCObj* dc, int l, int t, int r, int b, COLORREF color) {
    Paint p = SolidPaint(dc, color);
    if (PageRecord* page = RecordingPage(const_cast<DCObj*>(dc))) {
        const RECT box{l, t, r, b};
        PageOp op;
        op.box = PageClip(painter.Clip().Box(), &box);
        op.color = p.color;
        page->ops.push_back(std::move(op));
    }
    for (int y = t; y < b; ++y)
        painter.Span(y, l, r, p, R2_COPYPEN);
}

// One glyph at pen position x on `baseline` (surface coordinates).
void DrawGlyph(Painter& painter, const Glyph& g, int x, int baseline, std::uint32_t color, const RECT* limit) {
    // top counts up from the baseline to the glyph's first row: with baseline 50 and top 12, row 0
    // lands on y 38. A glyph without rows never has its coverage indexed.
    for (int row = 0; row < g.rows; ++row)
        painter.Coverage(baseline - g.top + row, x + g.left, &g.coverage[static_cast<size_t>(row * g.width)], g.width,
                         color, limit);
}

// Draws the underline and strikeout bars the font's metrics ask for, cut to the limit. They are
// not added to the page record.
void DrawLines(Painter& painter, FontInstance* f, int x0, int x1, int baseline, std::uint32_t color,
               const RECT* limit) {
    Paint p;
    p.none = false;
    p.color = color;
    const TEXTMETRICA& tm = f->Metrics();
    auto bar = [&](int top, int thickness) {
        for (int y = top; y < top + thickness; ++y) {
            if (limit && (y < limit->top || y >= limit->bottom))
                continue;
            int a = limit ? std::max<int>(x0, limit->left) : x0, b = limit ? std::min<int>(x1, limit->right) : x1;
            painter.Span(y, a, b, p, R2_COPYPEN);
        }
    };
    if (tm.tmUnderlined)
        bar(baseline + f->UnderlinePos(), f->UnderlineThickness());
    if (tm.tmStruckOut)
        bar(baseline - f->StrikeoutPos(), f->UnderlineThickness());
}

// The bars come last because they need the final pen position as their right end. A dx array
// therefore changes the length of the underline too.
void DrawRun(Painter& painter, FontInstance* f, int x, int baseline, const char* s, int n, const INT* dx,
             std::uint32_t color, const RECT* limit) {
    int pen = x;
    for (int i = 0; i < n; ++i) {
        const Glyph& g = f->GlyphOf(static_cast<unsigned char>(s[i]));
        DrawGlyph(painter, g, pen, baseline, color, limit);
        pen += dx ? dx[i] : g.advance;
    }
    DrawLines(painter, f, x, pen, baseline, color, limit);
}

// Shared body of TextOutA and ExtTextOutA. It fills the opaque rectangle, places the run from the
// alignment flags, moves the current position, paints background, glyphs and bars, and then
// records the run for a printed page. x and y are logical; box, sl and sb are surface coordinates.
BOOL TextOutCore(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCSTR s, int n, const INT* dx) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return FALSE;
    if (n < 0 || (n > 0 && !s))
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    DrawScope scope(dc);
    Painter painter(dc);
    // `rect` in surface coordinates, whichever order its corners come in.
    RECT box{};
    if (rect && painter.Ready())
        box = RECT{painter.X(std::min(rect->left, rect->right)), painter.Y(std::min(rect->top, rect->bottom)),
                   painter.X(std::max(rect->left, rect->right)), painter.Y(std::max(rect->top, rect->bottom))};
    // This comes before the return for n == 0, so ETO_OPAQUE with an empty string still fills the
    // rectangle.
    if ((options & ETO_OPAQUE) && rect && painter.Ready())
        FillBox(painter, dc, box.left, box.top, box.right, box.bottom, dc->st.bkColor);
    if (n == 0)
        return TRUE;
    FontInstance* f = CurrentFont(dc);
    if (!f)
        return Fail<BOOL>(ERROR_FILE_NOT_FOUND, FALSE);
    const TEXTMETRICA& tm = f->Metrics();
    UINT align = dc->st.textAlign;
    if (align & TA_UPDATECP) {
        x = dc->st.current.x;
        y = dc->st.current.y;
    }
    int width = RunWidth(f, s, n, dx);
    int left = x;
    // TA_CENTER includes the TA_RIGHT bit, so it also serves as the mask. For x 100 and width 31
    // the left edge is 69 with TA_RIGHT, 85 with TA_CENTER and 100 otherwise.
    switch (align & TA_CENTER) {
    case TA_RIGHT:
        left = x - width;
        break;
    case TA_CENTER:
        left = x - width / 2;
        break;
    default:
        break;
    }
    int baseline = y + tm.tmAscent;
    // TA_BASELINE includes the TA_BOTTOM bit, so it is compared in full and tested first. For y
    // 50, ascent 12 and descent 3 the baseline is 50, 47 with TA_BOTTOM, or 62 with top alignment.
    if ((align & TA_BASELINE) == TA_BASELINE)
        baseline = y;
    else if (align & TA_BOTTOM)
        baseline = y - tm.tmDescent;
    // The position moves before the Ready check below, so it advances even when nothing can be
    // painted. Centred text leaves it where it was.
    if (align & TA_UPDATECP) {
        if ((align & TA_CENTER) == TA_LEFT)
            dc->st.current.x = x + width;
        else if ((align & TA_CENTER) == TA_RIGHT)
            dc->st.current.x = x - width;
    }
    if (!painter.Ready())
        return TRUE;
    const RECT* limit = (options & ETO_CLIPPED) && rect ? &box : nullptr;
    int sl = painter.X(left), sb = painter.Y(baseline);
    // Opaque mode paints the cell behind the run, from ascent to descent and cut to the limit. It
    // must precede DrawRun, or it would cover the glyphs.
    if (dc->st.bkMode == OPAQUE && !(options & ETO_OPAQUE)) {
        int t = sb - tm.tmAscent, b = sb + tm.tmDescent, l = sl, r = sl + width;
        if (limit) {
            l = std::max<int>(l, limit->left);
            r = std::min<int>(r, limit->right);
            t = std::max<int>(t, limit->top);
            b = std::min<int>(b, limit->bottom);
        }
        FillBox(painter, dc, l, t, r, b, dc->st.bkColor);
    }
    DrawRun(painter, f, sl, sb, s, n, dx, TextPixel(dc), limit);
    // Pen positions are rebuilt the way DrawRun moves its pen, one per byte. Fonts with bars are
    // left out, as the glyph record holds no bars.
    if (RecordingPage(dc) && !tm.tmUnderlined && !tm.tmStruckOut) {
        std::vector<int> pens;
        for (int i = 0, pen = sl; i < n; ++i) {
            pens.push_back(pen);
            pen += dx ? dx[i] : f->Advance(static_cast<unsigned char>(s[i]));
        }
        RecordRun(dc, painter, std::string(s, static_cast<size_t>(n)), pens, sb, limit);
        Recorded(dc);
    }
    return TRUE;
}

// ---- DrawText layout

struct DtChar {
    unsigned char c;
    int src; // index in the caller's text, -1 for inserted characters (ellipses)
};

struct DtLine {
    std::vector<DtChar> chars;
    int srcEnd = 0;     // where the next line starts in the caller's text
    int underline = -1; // index in chars of the prefix-underlined character
};

// Measures text with tabs taken into account. Positions count from the line's left edge, since a
// tab's width depends on where it starts; DrawTextCore draws with the same Advance, so measured
// and drawn positions agree.
class Layout {
public:
    Layout(FontInstance* f, int tabWidth, bool expandTabs) : f_(f), tab_(tabWidth), expand_(expandTabs) {}

    // Measures [a, b) as if a started a line, so with expanded tabs the widths of two parts may
    // not add up to the whole.
    int Width(const std::vector<DtChar>& cs, size_t a, size_t b) const {
        int x = 0;
        for (size_t i = a; i < b; ++i)
            x = Advance(cs[i].c, x);
        return x;
    }
    int Width(const std::vector<DtChar>& cs) const { return Width(cs, 0, cs.size()); }
    // Returns the new x, not a width. A tab goes to the next multiple of tab_, even from an exact
    // stop: with tab_ 40, x 37 gives 40 and x 40 gives 80. A tab_ of 0 or less makes expanded tabs
    // take no room.
    int Advance(unsigned char c, int x) const {
        if (c == '\t' && expand_)
            return tab_ > 0 ? (x / tab_ + 1) * tab_ : x;
        return x + f_->Advance(c);
    }

private:
    FontInstance* f_;
    int tab_;
    bool expand_;
};

void TrimTrailingSpaces(std::vector<DtChar>& cs) {
    while (!cs.empty() && cs.back().c == ' ')
        cs.pop_back();
}

// Shortens a line wider than avail to head, three dots and tail. The tail is used only for
// DT_PATH_ELLIPSIS, where it starts at the last backslash: C:\dir\file.txt can become
// C:\d...\file.txt. Without a backslash the text is cut at its end.
void Ellipsize(DtLine& line, const Layout& lay, int avail, UINT fmt) {
    if (lay.Width(line.chars) <= avail)
        return;
    const std::vector<DtChar> dots{{'.', -1}, {'.', -1}, {'.', -1}};
    auto fits = [&](const std::vector<DtChar>& head, const std::vector<DtChar>& tail) {
        std::vector<DtChar> all = head;
        all.insert(all.end(), dots.begin(), dots.end());
        all.insert(all.end(), tail.begin(), tail.end());
        return lay.Width(all) <= avail;
    };
    std::vector<DtChar> head = line.chars, tail;
    if (fmt & DT_PATH_ELLIPSIS) {
        for (size_t i = head.size(); i-- > 0;)
            if (head[i].c == '\\') {
                tail.assign(head.begin() + static_cast<std::ptrdiff_t>(i), head.end());
                head.resize(i);
                break;
            }
    }
    while (!head.empty() && !fits(head, tail)) {
        // Whole words go at a time: "one two three" becomes "one two", then "one", then nothing.
        // Trimming lets the dots follow the word directly.
        if (fmt & DT_WORD_ELLIPSIS) {
            while (!head.empty() && head.back().c != ' ')
                head.pop_back();
            TrimTrailingSpaces(head);
        } else {
            head.pop_back();
        }
    }
    if (head.empty() && !tail.empty() && !fits(head, tail)) {
        // Even the last path element is too long: cut it at its end instead.
        head = tail;
        tail.clear();
        while (!head.empty() && !fits(head, tail))
            head.pop_back();
    }
    // The underlined character is found again by its source index, since its place in the line may
    // change. The dots have src -1 and cannot match; if the character was cut away, underline
    // stays -1.
    int underlineSrc = line.underline >= 0 ? line.chars[static_cast<size_t>(line.underline)].src : -1;
    line.chars = head;
    line.chars.insert(line.chars.end(), dots.begin(), dots.end());
    line.chars.insert(line.chars.end(), tail.begin(), tail.end());
    line.underline = -1;
    for (size_t i = 0; i < line.chars.size(); ++i)
        if (underlineSrc >= 0 && line.chars[i].src == underlineSrc)
            line.underline = static_cast<int>(i);
}

} // namespace

// Works in stages: strip prefixes into disp, split disp into lines, shorten them if an ellipsis
// flag is set, then either report the size or draw. Returns the text height, or 0 on failure or
// when no line is drawn.
int DrawTextCore(HDC hdc, const char* text, int n, LPRECT rc, UINT fmt, LPDRAWTEXTPARAMS params) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return 0;
    if (!text || !rc)
        return Fail<int>(ERROR_INVALID_PARAMETER, 0);
    if (n < 0)
        n = static_cast<int>(std::strlen(text));
    if (params && params->cbSize != sizeof(DRAWTEXTPARAMS))
        return Fail<int>(ERROR_INVALID_PARAMETER, 0);
    FontInstance* f = CurrentFont(dc);
    if (!f)
        return Fail<int>(ERROR_FILE_NOT_FOUND, 0);
    const TEXTMETRICA& tm = f->Metrics();
    int tabChars = 8;
    // With DT_TABSTOP, bits 8 to 15 hold the tab size instead of flags: 0x0480 means a tab of 4.
    // They must be cleared, or that 4 would be read as DT_CALCRECT below.
    if (fmt & DT_TABSTOP) {
        tabChars = static_cast<int>((fmt >> 8) & 0xFF);
        fmt &= ~0xFF00u; // those bits carried the tab size
    }
    if (params && params->iTabLength > 0)
        tabChars = params->iTabLength;
    int lm = params ? params->iLeftMargin : 0, rm = params ? params->iRightMargin : 0;
    Layout lay(f, tabChars * tm.tmAveCharWidth, (fmt & DT_EXPANDTABS) != 0);
    const bool single = fmt & DT_SINGLELINE;
    const int avail = rc->right - rc->left - lm - rm;

    // Prefix characters: "&x" underlines x, "&&" is one "&".
    std::vector<DtChar> disp;
    // An index into disp, not into text; a later prefix replaces an earlier one. "Save &As" gives
    // "Save As" with underlineAt 5, while the src of that A is 6.
    int underlineAt = -1;
    for (int i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '&' && !(fmt & DT_NOPREFIX)) {
            if (i + 1 >= n)
                break;
            ++i;
            if (text[i] != '&' && !(fmt & DT_HIDEPREFIX))
                underlineAt = static_cast<int>(disp.size());
            disp.push_back(DtChar{static_cast<unsigned char>(text[i]), i});
            continue;
        }
        disp.push_back(DtChar{c, i});
    }

    // Lines.
    std::vector<DtLine> lines;
    // Copies disp[a, b) into a new line and rebases underlineAt to it. An underline outside the
    // range, or -1, leaves the line without one.
    auto push = [&](size_t a, size_t b, int srcEnd) {
        DtLine line;
        line.chars.assign(disp.begin() + static_cast<std::ptrdiff_t>(a), disp.begin() + static_cast<std::ptrdiff_t>(b));
        line.srcEnd = srcEnd;
        if (underlineAt >= static_cast<int>(a) && underlineAt < static_cast<int>(b))
            line.underline = underlineAt - static_cast<int>(a);
        lines.push_back(std::move(line));
    };
    // Line breaks are dropped, which shifts later characters, so the underline index is rebuilt
    // along with the text. Empty text yields no line at all.
    if (single) {
        std::vector<DtChar> kept;
        int u = -1;
        for (size_t i = 0; i < disp.size(); ++i) {
            if (disp[i].c == '\r' || disp[i].c == '\n')
                continue;
            if (static_cast<int>(i) == underlineAt)
                u = static_cast<int>(kept.size());
            kept.push_back(disp[i]);
        }
        disp = std::move(kept);
        underlineAt = u;
        if (!disp.empty())
            push(0, disp.size(), n);
    } else {
        // start and end bound one paragraph, and next is the first character after its break. CR,
        // LF and CR LF each count as one break; two LFs in a row give an empty line.
        size_t start = 0;
        while (start < disp.size()) {
            size_t end = start;
            while (end < disp.size() && disp[end].c != '\r' && disp[end].c != '\n')
                ++end;
            size_t next = end;
            if (next < disp.size() && disp[next].c == '\r')
                ++next;
            if (next < disp.size() && disp[next].c == '\n' && (next == end || disp[end].c == '\r'))
                ++next;
            int paraEnd = next < disp.size() ? disp[next].src : n;
            if (!(fmt & DT_WORDBREAK)) {
                push(start, end, paraEnd);
            } else {
                size_t i = start;
                // A do loop, so an empty paragraph still produces a line. In each pass p is the
                // next word's start, q its end, lineEnd the end of the last accepted word and
                // resume the start of the following line. With 10 units per character and avail
                // 50, "aaa bbb cc" gives "aaa", "bbb" and "cc".
                do {
                    size_t p = i, lineEnd = i, resume = end;
                    bool broke = false;
                    while (p < end) {
                        size_t q = p;
                        while (q < end && disp[q].c != ' ')
                            ++q;
                        if (lay.Width(disp, i, q) > avail) {
                            if (lineEnd > i) {
                                broke = true;
                                break;
                            }
                            // One word wider than the line: an edit control breaks it, DrawText lets it run on.
                            if (fmt & DT_EDITCONTROL) {
                                // Takes as many characters as fit but at least one, or the loop
                                // would never advance. At 10 units each and avail 35, "abcdefgh"
                                // is cut after "abc".
                                size_t m = i + 1;
                                while (m < q && lay.Width(disp, i, m + 1) <= avail)
                                    ++m;
                                lineEnd = m;
                                resume = m;
                                broke = true;
                                break;
                            }
                        }
                        // Spaces after a word stay outside lineEnd until another word is accepted,
                        // so those at a break neither widen the line nor open the next one.
                        lineEnd = q;
                        while (q < end && disp[q].c == ' ')
                            ++q;
                        p = q;
                        resume = q;
                    }
                    if (!broke)
                        resume = end;
                    // After a forced character break resume equals lineEnd. Spaces that come next,
                    // as after a one-character word wider than avail, are skipped here.
                    if (broke && resume == lineEnd)
                        while (resume < end && disp[resume].c == ' ')
                            ++resume;
                    int srcEnd = resume < end ? disp[resume].src : paraEnd;
                    push(i, lineEnd, srcEnd);
                    TrimTrailingSpaces(lines.back().chars);
                    i = resume;
                } while (i < end);
            }
            start = next;
            if (start == disp.size() && next > end)
                break; // a trailing line break starts no further line
        }
    }
    if (fmt & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS))
        for (DtLine& line : lines)
            Ellipsize(line, lay, avail, fmt);

    const int lineH = tm.tmHeight + ((fmt & DT_EXTERNALLEADING) ? tm.tmExternalLeading : 0);
    int count = static_cast<int>(lines.size());
    int maxW = 0;
    for (const DtLine& line : lines)
        maxW = std::max(maxW, lay.Width(line.chars));
    // Changes only right and bottom, and draws nothing. With left 10, margins 2 and 3 and a widest
    // line of 50, right becomes 65. Ellipses are already in place, so they count in the width.
    if (fmt & DT_CALCRECT) {
        rc->right = rc->left + lm + maxW + rm;
        rc->bottom = rc->top + count * lineH;
        if (params)
            params->uiLengthDrawn = static_cast<UINT>(n);
        return count * lineH;
    }
    int top = rc->top;
    // Vertical alignment applies to single lines only. In a rectangle 40 high, a line of 16 starts
    // 12 down with DT_VCENTER and 24 down with DT_BOTTOM.
    if (single && (fmt & DT_VCENTER))
        top = rc->top + (rc->bottom - rc->top - lineH) / 2;
    else if (single && (fmt & DT_BOTTOM))
        top = rc->bottom - lineH;
    int drawn = count;
    if (fmt & DT_EDITCONTROL) {
        // An edit control shows no partly visible last line.
        drawn = 0;
        // With a height of 40 and lines of 16 two are drawn, as a third would end at 48.
        while (drawn < count && top + (drawn + 1) * lineH <= rc->bottom)
            ++drawn;
    }
    // Reports how much source text was consumed: all of it if every line is drawn, else up to
    // where the first undrawn line starts.
    if (params)
        params->uiLengthDrawn = drawn == count
                                    ? static_cast<UINT>(n)
                                    : static_cast<UINT>(drawn > 0 ? lines[static_cast<size_t>(drawn - 1)].srcEnd : 0);

    DrawScope scope(dc);
    Painter painter(dc);
    if (painter.Ready()) {
        RECT limitRect{painter.X(rc->left), painter.Y(rc->top), painter.X(rc->right), painter.Y(rc->bottom)};
        const RECT* limit = (fmt & DT_NOCLIP) ? nullptr : &limitRect;
        std::uint32_t color = TextPixel(dc);
        bool underlined = false; // a prefix underline is not kept as drawing
        for (int k = 0; k < drawn; ++k) {
            const DtLine& line = lines[static_cast<size_t>(k)];
            int w = lay.Width(line.chars);
            int x = rc->left + lm;
            // Alignment works between the margins: from 0 to 100 with a left margin of 10 and a
            // line of 30, DT_CENTER starts at 40 and DT_RIGHT at 70.
            if (fmt & DT_CENTER)
                x = rc->left + lm + (avail - w) / 2;
            else if (fmt & DT_RIGHT)
                x = rc->right - rm - w;
            int y = top + k * lineH;
            int sx = painter.X(x), sb = painter.Y(y) + tm.tmAscent;
            if (dc->st.bkMode == OPAQUE && !(fmt & DT_PREFIXONLY)) {
                int l = sx, r = sx + w, t = painter.Y(y), b = painter.Y(y) + tm.tmHeight;
                if (limit) {
                    l = std::max<int>(l, limit->left);
                    r = std::min<int>(r, limit->right);
                    t = std::max<int>(t, limit->top);
                    b = std::min<int>(b, limit->bottom);
                }
                FillBox(painter, dc, l, t, r, b, dc->st.bkColor);
            }
            int pen = 0;
            for (size_t i = 0; i < line.chars.size(); ++i) {
                unsigned char c = line.chars[i].c;
                // pen counts from the line's left edge, as Layout expects, and sx is added only
                // for drawing. Surface positions passed to Advance would misplace the tab stops.
                int next = lay.Advance(c, pen);
                if (!(fmt & DT_PREFIXONLY) && !(c == '\t' && (fmt & DT_EXPANDTABS)))
                    DrawGlyph(painter, f->GlyphOf(c), sx + pen, sb, color, limit);
                // The prefix underline is one row high and spans this character's advance. It is
                // drawn even with DT_PREFIXONLY, which suppresses glyphs, background and font
                // bars.
                if (static_cast<int>(i) == line.underline) {
                    Paint p;
                    p.none = false;
                    p.color = color;
                    int uy = sb + f->UnderlinePos();
                    if (!limit || (uy >= limit->top && uy < limit->bottom))
                        painter.Span(uy, limit ? std::max<int>(sx + pen, limit->left) : sx + pen,
                                     limit ? std::min<int>(sx + next, limit->right) : sx + next, p, R2_COPYPEN);
                }
                pen = next;
            }
            if (!(fmt & DT_PREFIXONLY))
                DrawLines(painter, f, sx, sx + w, sb, color, limit);
            if (RecordingPage(dc) && !(fmt & DT_PREFIXONLY)) {
                std::string text;
                std::vector<int> pens;
                for (size_t i = 0, pen = 0; i < line.chars.size(); ++i) {
                    text += static_cast<char>(line.chars[i].c);
                    pens.push_back(sx + static_cast<int>(pen));
                    pen = static_cast<size_t>(lay.Advance(line.chars[i].c, static_cast<int>(pen)));
                }
                RecordRun(dc, painter, text, pens, sb, limit);
            }
            if (line.underline >= 0)
                underlined = true;
        }
        if (!underlined && !tm.tmUnderlined && !tm.tmStruckOut)
            Recorded(dc);
    }
    if (drawn == 0)
        return 0;
    // For an aligned single line the result runs from the rectangle's top to the line's bottom: 12
    // down and 16 high returns 28.
    if (single && (fmt & (DT_VCENTER | DT_BOTTOM)))
        return top + lineH - rc->top;
    return drawn * lineH;
}

} // namespace telvio::gdi

using namespace telvio::gdi;

namespace {

// Font files are named by Windows paths; a host path (starting with '/') is taken as it is.
std::string HostPathOf(const char* path, DWORD& error) {
    // Reads path[0], so callers must reject a null pointer first. error is written only when a
    // path is mapped, and callers take an empty result as failure.
    if (path[0] == '/')
        return path;
    std::string host;
    unsigned mapError = 0;
    telvio::win32::HostPathFromWindows(path, host, mapError);
    error = mapError;
    return host;
}

} // namespace

namespace {
std::string g_failingFace; // under the GDI lock
}

// Makes CreateFontIndirectA, and through it CreateFontA, fail for this face name in any letter
// case. An empty string turns this off.
void telvio::gdi::FailFontCreationForTesting(const std::string& faceName) {
    GDI_LOCK;
    g_failingFace = faceName;
}

// Stores a copy of the description and realises nothing. CurrentFont does that at first use, so a
// font that cannot be realised is reported there.
HFONT CreateFontIndirectA(const LOGFONTA* lplf) {
    GDI_LOCK;
    if (!lplf)
        return Fail<HFONT>(ERROR_INVALID_PARAMETER, nullptr);
    if (!g_failingFace.empty() && strncasecmp(g_failingFace.c_str(), lplf->lfFaceName, LF_FACESIZE) == 0)
        return Fail<HFONT>(ERROR_INVALID_PARAMETER, nullptr);
    auto f = std::make_shared<FontObj>();
    f->lf = *lplf;
    // The caller's face name may fill the whole array, so the last byte is forced to 0.
    f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
    return static_cast<HFONT>(AddObject(f));
}

HFONT CreateFontA(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                  DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                  DWORD iQuality, DWORD iPitchAndFamily, LPCSTR pszFaceName) {
    LOGFONTA lf{};
    lf.lfHeight = cHeight;
    lf.lfWidth = cWidth;
    lf.lfEscapement = cEscapement;
    lf.lfOrientation = cOrientation;
    lf.lfWeight = cWeight;
    lf.lfItalic = static_cast<BYTE>(bItalic != 0);
    lf.lfUnderline = static_cast<BYTE>(bUnderline != 0);
    lf.lfStrikeOut = static_cast<BYTE>(bStrikeOut != 0);
    lf.lfCharSet = static_cast<BYTE>(iCharSet);
    lf.lfOutPrecision = static_cast<BYTE>(iOutPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(iClipPrecision);
    lf.lfQuality = static_cast<BYTE>(iQuality);
    lf.lfPitchAndFamily = static_cast<BYTE>(iPitchAndFamily);
    // lf was zeroed and its last byte is not copied over, so the name stays terminated. A null
    // name leaves the face empty.
    if (pszFaceName)
        std::strncpy(lf.lfFaceName, pszFaceName, LF_FACESIZE - 1);
    return CreateFontIndirectA(&lf);
}

int AddFontResourceA(LPCSTR lpFileName) {
    GDI_LOCK;
    if (!lpFileName || !*lpFileName)
        return Fail<int>(ERROR_INVALID_PARAMETER, 0);
    DWORD error = 0;
    std::string host = HostPathOf(lpFileName, error);
    // ERROR_INVALID_NAME is used when the path came back empty without an error code.
    if (host.empty())
        return Fail<int>(error ? error : ERROR_INVALID_NAME, 0);
    return AddFontFile(host);
}

BOOL RemoveFontResourceA(LPCSTR lpFileName) {
    GDI_LOCK;
    if (!lpFileName || !*lpFileName)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    DWORD error = 0;
    std::string host = HostPathOf(lpFileName, error);
    if (host.empty())
        return Fail<BOOL>(error ? error : ERROR_INVALID_NAME, FALSE);
    return RemoveFontFile(host) ? TRUE : FALSE;
}

BOOL TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c) {
    return TextOutCore(hdc, x, y, 0, nullptr, lpString, c, nullptr);
}

// A count above the int range turns negative in the cast, and TextOutCore rejects it.
BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCSTR lpString, UINT c, const INT* lpDx) {
    return TextOutCore(hdc, x, y, options, lprect, lpString, static_cast<int>(c), lpDx);
}

int DrawTextA(HDC hdc, LPCSTR lpchText, int cchText, LPRECT lprc, UINT format) {
    return DrawTextCore(hdc, lpchText, cchText, lprc, format, nullptr);
}

int DrawTextExA(HDC hdc, LPSTR lpchText, int cchText, LPRECT lprc, UINT format, LPDRAWTEXTPARAMS lpdtp) {
    return DrawTextCore(hdc, lpchText, cchText, lprc, format, lpdtp);
}

// Adds up the font's own advances, so text drawn with lpDx may have another width. An empty string
// gives cx 0 and still the full height.
BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR lpString, int c, LPSIZE psizl) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return FALSE;
    if (!psizl || c < 0 || (c > 0 && !lpString))
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    FontInstance* f = CurrentFont(dc);
    if (!f)
        return Fail<BOOL>(ERROR_FILE_NOT_FOUND, FALSE);
    psizl->cx = RunWidth(f, lpString, c, nullptr);
    psizl->cy = f->Metrics().tmHeight;
    return TRUE;
}

BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRICA lptm) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return FALSE;
    if (!lptm)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    FontInstance* f = CurrentFont(dc);
    if (!f)
        return Fail<BOOL>(ERROR_FILE_NOT_FOUND, FALSE);
    *lptm = f->Metrics();
    return TRUE;
}

BOOL GetCharWidth32A(HDC hdc, UINT iFirst, UINT iLast, LPINT lpBuffer) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return FALSE;
    if (!lpBuffer || iLast < iFirst)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    FontInstance* f = CurrentFont(dc);
    if (!f)
        return Fail<BOOL>(ERROR_FILE_NOT_FOUND, FALSE);
    // The range includes iLast, so 65 to 67 fills three entries. Codes above 0xFF get the width of
    // the font's default character.
    for (UINT c = iFirst; c <= iLast; ++c)
        lpBuffer[c - iFirst] = f->Advance(static_cast<unsigned char>(c <= 0xFF ? c : f->Metrics().tmDefaultChar));
    return TRUE;
}

int GetTextFaceA(HDC hdc, int c, LPSTR lpName) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return 0;
    FontInstance* f = CurrentFont(dc);
    if (!f)
        return Fail<int>(ERROR_FILE_NOT_FOUND, 0);
    const std::string& name = f->Family();
    // A null buffer asks for the size needed, terminator included.
    if (!lpName)
        return static_cast<int>(name.size()) + 1;
    if (c <= 0)
        return Fail<int>(ERROR_INVALID_PARAMETER, 0);
    // Leaves room for the terminator: "Arial" with c 5 copies "Aria" and returns 5.
    size_t n = std::min(name.size(), static_cast<size_t>(c - 1));
    std::memcpy(lpName, name.data(), n);
    lpName[n] = 0;
    return static_cast<int>(n) + 1;
}
