// The printed program guide: for a span of time, in time steps, every tuned channel's programme that starts at
// the step, in newspaper columns with a title and a page number on each page. Used by the print dialog, on the
// user-interface thread, with the guide database open.
#pragma once

#include "guide/EPGDatabase.h"
#include "guide/EPGPrintSettings.h"

#include "mfc/CDC.h"
#include "mfc/COleDateTime.h"
#include "mfc/CPageSetupDialog.h"
#include "mfc/CString.h"

class CChannel;
class CChannelList;
class CFont;

class CEPGPrintOut {
public:
    CEPGPrintOut(CEPGDatabase* database, CChannelList* channelList, bool favoritesOnly);
    virtual ~CEPGPrintOut();
    CEPGPrintOut(const CEPGPrintOut&) = delete;
    CEPGPrintOut& operator=(const CEPGPrintOut&) = delete;

    void SetTimeRange(const COleDateTime& from, const COleDateTime& to);
    void GetTimeRange(COleDateTime& from, COleDateTime& to) const;
    void SetupPrinter();
    void PrintGuide();
    // Draws one page; true when another page follows.
    bool DrawPage(CDC* pDC);

    int GetColumns() const { return m_settings.GetColumns(); }
    void SetColumns(int columns) { m_settings.SetColumns(columns); }
    bool GetIncludePictogram() const { return m_settings.GetIncludePictogram(); }
    void SetIncludePictogram(bool include) { m_settings.SetIncludePictogram(include); }
    bool GetIncludeDescription() const { return m_settings.GetIncludeDescription(); }
    void SetIncludeDescription(bool include) { m_settings.SetIncludeDescription(include); }
    bool GetIncludeRating() const { return m_settings.GetIncludeRating(); }
    void SetIncludeRating(bool include) { m_settings.SetIncludeRating(include); }

    CPageSetupDialog& GetPageSetupForTesting() { return m_pageSetup; }

private:
    struct Column {
        int left, top, right, bottom;
    };
    enum class Entry { kNext, kColumnFull, kPageEnd };
    Entry DrawEntry(CDC* pDC, const Column& column, int& y, CFont& bold, CFont& italic);
    // Moves to the next channel; after the last one, to the next time step. False when the page ends here.
    bool NextChannel(bool printed);
    bool AdvanceTimeStep();

    CEPGDatabase* m_database;
    CChannelList* m_channelList;
    CDC m_printer;
    CPageSetupDialog m_pageSetup;
    CEPGPrintSettings m_settings;
    bool m_done = false;
    bool m_bandDrawn = false;
    bool m_favoritesOnly;
    COleDateTime m_from;
    COleDateTime m_to;
    COleDateTime m_currentStep;
    COleDateTime m_nextStep;
    CChannel* m_currentChannel = nullptr;
    int m_pageNumber = 1;
    CString m_continuation;
    int m_matchIndex = 0;
};
