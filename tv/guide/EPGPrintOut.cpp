/*
 * Lays out and prints a programme guide page by page. PrintGuide opens a printer DC and calls
 * DrawPage until it returns false; DrawPage fills its columns through DrawEntry, which draws or
 * skips one programme and moves on with NextChannel and, after the last channel, AdvanceTimeStep.
 * The position (step, channel, match index, leftover description) is kept in members, so a column
 * or page can stop when full and the next one resumes there. SetTimeRange rewinds that position
 * and has to come before another run, because a finished run leaves m_done set.
 */
#include "guide/EPGPrintOut.h"

#include "channels/Channel.h"
#include "channels/ChannelList.h"
#include "resources/ResourceManager.h"

#include "mfc/CBitmap.h"
#include "mfc/CBrush.h"
#include "mfc/CFont.h"
#include "mfc/CPrintDialog.h"
#include "mfc/CWaitCursor.h"

#include <algorithm>
#include <vector>

namespace {

constexpr UINT kDocumentNameId = 1;
constexpr UINT kTitleId = 1280;
constexpr UINT kStereoBitmap = 151;
constexpr UINT kRerunBitmap = 152;
constexpr UINT kCaptionBitmap = 153;

// Height of text drawn with format in (left, top, right, top + 1) as DT_CALCRECT measures it.
int Measure(CDC* pDC, const CString& text, int left, int top, int right, UINT format) {
    CRect r(left, top, right, top + 1);
    pDC->DrawText(text, -1, &r, format | DT_CALCRECT);
    return r.Height();
}

// The text cut at a word and ended with "..." so that it takes at most `height` in the column, or the whole text
// when it fits. The cut is found by halving: a long text costs a few dozen measurements, not one per character.
CString Shortened(CDC* pDC, const CString& text, int left, int right, int height) {
    // A word wider than the column widens the measured box: that too does not fit.
    const auto fits = [&](const CString& t) {
        CRect r(left, 0, right, 1);
        // Same break flags as the calls that draw the result, and the caller has the drawing font
        // selected, so lines break here as they will on paper.
        pDC->DrawText(t, -1, &r, DT_WORDBREAK | DT_EDITCONTROL | DT_CALCRECT);
        return r.Height() <= height && r.right <= right;
    };
    if (fits(text))
        return text;
    int low = 0, high = text.GetLength();
    while (low < high) {
        // Rounded up so that the range shrinks each time: low 4 and high 5 give 5, whereas
        // rounding down would give 4 and low = mid would loop for ever.
        const int mid = (low + high + 1) / 2;
        if (fits(text.Left(mid) + "..."))
            low = mid;
        else
            high = mid - 1;
    }
    // The search for a space goes back no further than half the length, so a very long word is cut
    // inside rather than dropped. In "Evening news at ten" with low 14 the space at index 12 is
    // found, which gives "Evening news...".
    int cut = low;
    // At a word's end where there is one.
    for (int i = low; i > low / 2; --i)
        if (text[i - 1] == ' ') {
            cut = i - 1;
            break;
        }
    CString head = text.Left(cut);
    head.TrimRight();
    // When not even one character fits, low is 0 and the dots alone remain.
    return head + "...";
}

} // namespace

// The span starts as the two hours from now. PSD_MARGINS makes the page setup dialog open with the
// margins that SetupPrinter puts in rtMargin. Without a tuned channel m_done is set at once.
CEPGPrintOut::CEPGPrintOut(CEPGDatabase* database, CChannelList* channelList, bool favoritesOnly)
    : m_database(database), m_channelList(channelList), m_pageSetup(PSD_MARGINS, nullptr),
      m_favoritesOnly(favoritesOnly) {
    m_from = COleDateTime::GetCurrentTime();
    m_to = m_from + COleDateTimeSpan(0, 2, 0, 0);
    m_currentStep = m_from;
    m_nextStep = m_to;
    m_currentChannel = m_channelList ? m_channelList->GetFirstTunedChannel() : nullptr;
    m_done = m_currentChannel == nullptr;
}

CEPGPrintOut::~CEPGPrintOut() = default;

// Rewinds the whole print position, not just the span. m_nextStep begins at the end of the span,
// and DrawEntry pulls it earlier as it finds programmes.
void CEPGPrintOut::SetTimeRange(const COleDateTime& from, const COleDateTime& to) {
    m_from = from;
    m_to = to;
    m_done = false;
    m_pageNumber = 1;
    m_currentChannel = m_channelList ? m_channelList->GetFirstTunedChannel() : nullptr;
    m_nextStep = to;
    m_currentStep = from;
    m_matchIndex = 0;
    m_bandDrawn = false;
    m_continuation.Empty();
}

void CEPGPrintOut::GetTimeRange(COleDateTime& from, COleDateTime& to) const {
    from = m_from;
    to = m_to;
}

void CEPGPrintOut::SetupPrinter() {
    const CRect margins = m_settings.GetIncludeMargins();
    const bool metric = (m_pageSetup.m_psd.Flags & PSD_INHUNDREDTHSOFMILLIMETERS) != 0;
    // The dialog works in hundredths of a millimetre or thousandths of an inch: a stored 50, half
    // an inch, becomes 50 * 254 / 10 = 1270 or 50 * 10 = 500.
    const auto out = [metric](LONG v) { return metric ? v * 254 / 10 : v * 10; };
    m_pageSetup.m_psd.rtMargin = {out(margins.left), out(margins.top), out(margins.right), out(margins.bottom)};
    if (m_pageSetup.DoModal() != IDOK)
        return;
    // The dialog may have changed the unit: read the margins back in the unit it answered in.
    const bool metricNow = (m_pageSetup.m_psd.Flags & PSD_INHUNDREDTHSOFMILLIMETERS) != 0;
    // Whole-number division drops the remainder: 1000, ten millimetres, comes back as 10000 / 254
    // = 39 hundredths of an inch.
    const auto backNow = [metricNow](LONG v) { return metricNow ? v * 10 / 254 : v / 10; };
    const RECT& m = m_pageSetup.m_psd.rtMargin;
    m_settings.SetIncludeMargins(CRect(backNow(m.left), backNow(m.top), backNow(m.right), backNow(m.bottom)));
}

// Prints from the current position to the end of the span. A page is drawn before the loop asks
// for more, so a span without entries still gives one page with title and page number.
void CEPGPrintOut::PrintGuide() {
    CWaitCursor wait;
    HDC dc = m_pageSetup.CreatePrinterDC();
    if (!dc) {
        CPrintDialog setup(TRUE,
                           PD_ALLPAGES | PD_USEDEVMODECOPIES | PD_NOPAGENUMS | PD_HIDEPRINTTOFILE | PD_NOSELECTION);
        // GetDefaults takes the default printer without showing anything; the dialog opens only
        // when that fails.
        if (!setup.GetDefaults() && setup.DoModal() != IDOK)
            return;
        dc = setup.CreatePrinterDC();
        if (!dc)
            return;
    }
    // Attached for the run: the printing mark comes with the document.
    m_printer.Attach(dc);
    m_printer.StartDoc(CResourceManager::LibraryString(kDocumentNameId));
    bool more;
    do {
        m_printer.StartPage();
        more = DrawPage(&m_printer);
        m_printer.EndPage();
    } while (more);
    m_printer.EndDoc();
    // Detached before it is deleted: m_printer outlives this call and would otherwise keep the
    // handle of a deleted DC.
    DeleteDC(m_printer.Detach());
}

// The title and page number come first, since their measured heights bound the columns. The
// columns are then filled from left to right, each by calling DrawEntry until the column is full,
// the page ends or m_done is set.
bool CEPGPrintOut::DrawPage(CDC* pDC) {
    const int dpiX = pDC->GetDeviceCaps(LOGPIXELSX);
    const int dpiY = pDC->GetDeviceCaps(LOGPIXELSY);
    const CRect margins = m_settings.GetIncludeMargins();
    // Margins in hundredths of an inch become device pixels: 50 at 600 dpi is 300. With a HORZRES
    // of 4800, left is 300 and right 4500.
    const int left = dpiX * margins.left / 100;
    const int top = dpiY * margins.top / 100;
    const int right = pDC->GetDeviceCaps(HORZRES) - dpiX * margins.right / 100;
    const int bottom = pDC->GetDeviceCaps(VERTRES) - dpiY * margins.bottom / 100;
    const int columns = m_settings.GetColumns();
    const int spacing = m_settings.GetColumnsSpacing() * dpiX / 100;
    // Three columns have two gaps: with 4200 pixels between the margins and a spacing of 72, each
    // is (4200 - 144) / 3 = 1352 wide. GetColumns gives at least 1, so this does not divide by
    // zero.
    const int columnWidth = (right - left - (columns - 1) * spacing) / columns;

    CFont normal, bold, italic;
    normal.CreatePointFont(100, "Arial", pDC);
    LOGFONT lf;
    normal.GetLogFont(&lf);
    lf.lfWeight = 700;
    bold.CreateFontIndirect(&lf);
    // Read afresh from the normal font, or the italic one would inherit the weight of 700.
    normal.GetLogFont(&lf);
    lf.lfItalic = TRUE;
    italic.CreateFontIndirect(&lf);
    CFont* oldFont = pDC->SelectObject(&normal);
    CGdiObject* oldBrush = pDC->SelectStockObject(NULL_BRUSH);

    // The date of the step the page starts at. It holds for the whole page because AdvanceTimeStep
    // ends the page when the day changes.
    CString title = CResourceManager::LibraryString(kTitleId) + " - " + m_currentStep.Format("%#x");
    // Twice the text height, so that a blank strip separates the title from the columns.
    const int titleBand = 2 * Measure(pDC, title, left, 0, right, DT_CENTER);
    CRect titleRect(left, top, right, top + titleBand);
    pDC->DrawText(title, -1, &titleRect, DT_WORDBREAK | DT_CENTER);
    CString pageText;
    pageText.Format("- %d -", m_pageNumber);
    const int pageBand = 2 * Measure(pDC, pageText, left, 0, right, DT_CENTER);
    CRect pageRect(left, bottom - pageBand, right, bottom);
    pDC->DrawText(pageText, -1, &pageRect, DT_WORDBREAK | DT_CENTER);

    bool pageEnded = false;
    bool last = false;
    // A full column leaves only the inner loop and printing goes on in the next column; pageEnded
    // leaves both loops.
    for (int i = 0; i < columns && !m_done && !pageEnded; ++i) {
        Column column;
        column.left = left + i * (columnWidth + spacing);
        column.right = column.left + columnWidth;
        column.top = top + titleBand;
        column.bottom = bottom - pageBand;
        int y = column.top;
        if (!m_continuation.IsEmpty()) {
            CRect r(column.left, y, column.right, column.bottom);
            // A description longer than a whole column ends in this one, shortened.
            const int unit = Measure(pDC, "125 MMGI", column.left, y, column.right, DT_WORDBREAK);
            // One line is held back for the blank line drawn below the text.
            const CString rest =
                Shortened(pDC, m_continuation, column.left, column.right, column.bottom - column.top - unit);
            y += pDC->DrawText(rest, -1, &r, DT_WORDBREAK | DT_EDITCONTROL);
            CRect blank(column.left, y, column.right, column.bottom);
            y += pDC->DrawText(" ", -1, &blank, DT_WORDBREAK);
            m_continuation.Empty();
        }
        while (!m_done && !pageEnded) {
            // SetTimeRange clears m_done even when no channel is tuned. This test keeps DrawEntry
            // from using a null channel, and `last` keeps PrintGuide from asking for pages without
            // end.
            if (!m_currentChannel) {
                last = true;
                pageEnded = true;
                break;
            }
            const Entry entry = DrawEntry(pDC, column, y, bold, italic);
            if (entry == Entry::kPageEnd)
                pageEnded = true;
            if (entry == Entry::kColumnFull)
                break;
        }
    }
    ++m_pageNumber;
    // The next page repeats the time band above its first entry, even when it starts in the middle
    // of a step.
    m_bandDrawn = false;
    // GDI does not delete a font that is still selected, so the old objects go back before the
    // local fonts are destroyed.
    pDC->SelectObject(oldBrush);
    pDC->SelectObject(oldFont);
    return !m_done && !last;
}

// Skips, draws or puts off the current channel's programme, and moves y below what was drawn. When
// kColumnFull is returned before drawing, channel and step are unchanged and the next column tries
// the same entry; after drawing, the position has already moved on.
CEPGPrintOut::Entry CEPGPrintOut::DrawEntry(CDC* pDC, const Column& column, int& y, CFont& bold, CFont& italic) {
    // The fit test measures in the page's normal font, which is selected here.
    const int number = m_currentChannel->GetChannelNumber();
    CEPGProgram program;
    // Without a database nothing is found, and the function returns before the unchecked uses of
    // m_database further down.
    const bool found = m_database && m_database->GetProgram(number, m_currentStep, program, m_matchIndex);
    // The next step is the earliest end among the programmes found at this one: ends of 20:30,
    // 21:00 and 22:00 give 20:30. This stands before the skip below so that programmes which are
    // not printed count too.
    if (found && program.m_end < m_nextStep)
        m_nextStep = program.m_end;
    // A programme is printed only at the step equal to its start: one from 20:00 to 21:00 is found
    // again at 20:30 but skipped there.
    if (!found || program.m_start != m_currentStep || (m_favoritesOnly && !m_currentChannel->IsFavorite()))
        return NextChannel(false) ? Entry::kNext : Entry::kPageEnd;

    // Does the entry fit? An empty column takes it in any case, so that no entry waits for ever.
    int lines = 2 + (m_bandDrawn ? 0 : 1) + (m_settings.GetIncludeRating() ? 1 : 0) +
                (m_settings.GetIncludeDescription() ? 1 : 0);
    const int unit = Measure(pDC, "125 MMGI", column.left, y, column.right, DT_WORDBREAK);
    // With the band still to draw and both rating and description switched on, lines is 5; a unit
    // of 40 and a title 80 high then need 5 * 40 + 80 = 280.
    const int need = lines * unit + Measure(pDC, program.m_title, column.left, y, column.right, DT_WORDBREAK);
    if (y + need > column.bottom && y > column.top)
        return Entry::kColumnFull;

    const COLORREF oldBack = pDC->SetBkColor(RGB(0, 0, 0));
    const COLORREF oldText = pDC->SetTextColor(RGB(255, 255, 255));
    if (!m_bandDrawn) {
        CFont* previous = pDC->SelectObject(&bold);
        const CString time = m_currentStep.Format("%H:%M");
        CRect band(column.left, y, column.right, y + 1);
        pDC->DrawText(time, -1, &band, DT_CALCRECT | DT_WORDBREAK);
        // DT_CALCRECT has fitted the band to the text; the black bar is to span the column.
        band.right = column.right;
        CBrush black;
        black.CreateSolidBrush(RGB(0, 0, 0));
        pDC->FillRect(&band, &black);
        pDC->DrawText(time, -1, &band, DT_WORDBREAK);
        y += 2 * band.Height();
        m_bandDrawn = true;
        pDC->SelectObject(previous);
    }
    // Measured from "888", so the box is equally wide for shorter numbers and the call letters
    // line up behind it.
    CRect box(column.left, y, column.left, y + 1);
    pDC->DrawText("888", -1, &box, DT_CALCRECT);
    CGdiObject* previousBrush = pDC->SelectStockObject(BLACK_BRUSH);
    pDC->RoundRect(box.left, box.top, box.right, box.bottom, 10, 10);
    pDC->SelectObject(previousBrush);
    CString numberText;
    numberText.Format("%d", number);
    CRect numberRect = box;
    pDC->DrawText(numberText, -1, &numberRect, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
    y += box.Height();
    pDC->SetBkColor(oldBack);
    pDC->SetTextColor(oldText);

    CEPGChannel channel;
    // A single space counts as no call letters; rating and description are tested the same way
    // below.
    if (m_database->GetChannel(number, channel, m_matchIndex) && channel.m_callLetters.CompareNoCase(" ") != 0) {
        CRect letters(box.right, box.top, column.right, column.bottom);
        pDC->DrawText(" " + channel.m_callLetters, -1, &letters, DT_WORDBREAK);
    }

    if (m_settings.GetIncludePictogram()) {
        // Pictograms are placed from right to left. Starting 2 past the edge puts a first one 30
        // wide at right - 30, flush with the column, and the next ends 2 to the left of it.
        int x = column.right + 2;
        const struct {
            bool on;
            UINT id;
        } pictograms[] = {{program.m_rerun, kRerunBitmap},
                          {program.m_stereo, kStereoBitmap},
                          {program.m_closedCaptioned, kCaptionBitmap}};
        for (const auto& p : pictograms) {
            if (!p.on)
                continue;
            CBitmap bitmap;
            bool loaded = false;
            // A pictogram that cannot be loaded is left out; an exception here must not break off
            // the print run.
            try {
                CResourceManager own(0);
                loaded = bitmap.LoadBitmap(p.id) != FALSE;
            } catch (...) {
                loaded = false;
            }
            BITMAP info;
            if (!loaded || !bitmap.GetBitmap(&info) || info.bmHeight <= 0)
                continue;
            // Scaled to the height of the number box in proportion: a 32 by 16 bitmap beside a box
            // 40 high becomes 80 wide.
            const int width = box.Height() * info.bmWidth / info.bmHeight;
            x -= width + 2;
            CDC memory;
            memory.CreateCompatibleDC(pDC);
            CBitmap* old = memory.SelectObject(&bitmap);
            pDC->StretchBlt(x, box.top, width, box.Height(), &memory, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
            memory.SelectObject(old);
        }
    }

    // The title and the rating leave room for the rating, a line of description and the blank line after:
    // what does not fit is shortened, so that the rest of the entry still prints.
    const int ratingLines = m_settings.GetIncludeRating() && program.m_rating != " " ? 1 : 0;
    const int descriptionLines = m_settings.GetIncludeDescription() && program.m_description != " " ? 1 : 0;
    {
        CFont* previous = pDC->SelectObject(&bold);
        // With 200 left, a unit of 40 and both rating and description to come, the title gets 200
        // - 3 * 40 = 80. It is given at least one unit, however little is left.
        const int room = std::max(unit, column.bottom - y - (ratingLines + descriptionLines + 1) * unit);
        CRect r(column.left, y, column.right, column.bottom);
        y += pDC->DrawText(Shortened(pDC, program.m_title, column.left, column.right, room), -1, &r,
                           DT_WORDBREAK | DT_EDITCONTROL);
        pDC->SelectObject(previous);
    }
    if (ratingLines) {
        CFont* previous = pDC->SelectObject(&italic);
        const int room = std::max(unit, column.bottom - y - (descriptionLines + 1) * unit);
        CRect r(column.left, y, column.right, column.bottom);
        y += pDC->DrawText(Shortened(pDC, program.m_rating, column.left, column.right, room), -1, &r,
                           DT_WORDBREAK | DT_EDITCONTROL);
        pDC->SelectObject(previous);
    }
    bool full = false;
    if (m_settings.GetIncludeDescription() && program.m_description != " ") {
        std::vector<char> text(static_cast<std::size_t>(program.m_description.GetLength()) + 1);
        std::copy(static_cast<LPCTSTR>(program.m_description),
                  static_cast<LPCTSTR>(program.m_description) + text.size(), text.begin());
        DRAWTEXTPARAMS params{sizeof(DRAWTEXTPARAMS), 4, 0, 0, 0};
        CRect r(column.left, y, column.right, column.bottom);
        // DT_EDITCONTROL leaves out a last line that would be only partly visible, so
        // uiLengthDrawn stops after whole lines.
        y += ::DrawTextExA(pDC->GetSafeHdc(), text.data(), -1, &r, DT_WORDBREAK | DT_EDITCONTROL, &params);
        if (static_cast<int>(params.uiLengthDrawn) < program.m_description.GetLength()) {
            // With 420 of 600 characters drawn, the last 180 wait for the next column. Spaces at
            // the break are trimmed so that the text starts flush left there.
            m_continuation = program.m_description.Mid(static_cast<int>(params.uiLengthDrawn));
            m_continuation.TrimLeft();
            full = true;
        }
    }
    CRect blank(column.left, y, column.right, column.bottom);
    y += pDC->DrawText(" ", -1, &blank, DT_WORDBREAK);
    // The position moves on even when text is left over, since that text waits in m_continuation.
    // A page end takes precedence over a full column.
    if (!NextChannel(true))
        return Entry::kPageEnd;
    return full ? Entry::kColumnFull : Entry::kNext;
}

// m_matchIndex counts the database entries under one channel number. After a printed entry the
// next match is tried first, and the tuned list moves on when there is none. `printed` is true
// only after GetProgram has succeeded, so m_database is not null in that branch.
bool CEPGPrintOut::NextChannel(bool printed) {
    if (printed) {
        ++m_matchIndex;
        CEPGChannel channel;
        if (!m_database->GetChannel(m_currentChannel->GetChannelNumber(), channel, m_matchIndex)) {
            m_currentChannel = m_channelList->GetNextTunedChannel();
            m_matchIndex = 0;
        }
    } else {
        m_currentChannel = m_channelList->GetNextTunedChannel();
        m_matchIndex = 0;
    }
    if (m_currentChannel)
        return true;
    return AdvanceTimeStep();
}

// Takes the step DrawEntry has gathered and starts the channels over. If no programme was found,
// m_nextStep is still m_to and the span is finished. A new day returns false so that the next page
// gets its own date: from 23:30 on 14 March 2024 to midnight compares 20240315 with 20240314.
bool CEPGPrintOut::AdvanceTimeStep() {
    const bool newDay = m_nextStep.GetYear() * 10000 + m_nextStep.GetMonth() * 100 + m_nextStep.GetDay() >
                        m_currentStep.GetYear() * 10000 + m_currentStep.GetMonth() * 100 + m_currentStep.GetDay();
    m_currentStep = m_nextStep;
    // Back to the latest value allowed, so that the search for the earliest end starts afresh and
    // no step passes m_to.
    m_nextStep = m_to;
    m_bandDrawn = false;
    if (m_currentStep >= m_to)
        m_done = true;
    m_currentChannel = m_channelList->GetFirstTunedChannel();
    m_matchIndex = 0;
    return !newDay;
}
