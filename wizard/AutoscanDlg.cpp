/*
 * Runs the channel scan between two threads. Start raises s_bKeepSearching and asks the controller
 * for a search; SearchCallback, on the search thread, turns reports into posted messages, and the
 * handlers on the user-interface thread move the start frequency, list a find and start the next
 * search. m_bSearching is the page's own state, while s_bKeepSearching is what the callback
 * answers with, so a scan can be held during a question without leaving the searching state.
 * OnInitDialog must register the page's token before a search starts, and OnDestroy withdraws it.
 */
#include "AutoscanDlg.h"

#include "TunewayController.h"

#include "TunewayStrIds.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "resources/ResourceManager.h"

#include "mfc/EventSinkMap.h"

#include <user/winuser.h>
#include <win32/token32.h>

#include <cstring>
#include <map>
#include <mutex>

std::atomic<bool> CAutoscanDlg::s_bKeepSearching{false};

namespace {

// The windows of the scan pages by their tokens. The search thread reaches a page only through this table,
// under its lock, so a page that is going cannot be posted to after it left the table.
std::mutex g_pagesLock;
std::map<DWORD, HWND> g_pages;

constexpr COLORREF kNoColour = static_cast<COLORREF>(-1);

} // namespace

BEGIN_MESSAGE_MAP(CAutoscanDlg, CWizardDlg)
ON_MESSAGE(CAutoscanDlg::kFrequencyChanged, OnFrequencyChanged)
ON_MESSAGE(CAutoscanDlg::kReachedMaxFreq, OnReachedMaxFreq)
ON_WM_DESTROY()
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CAutoscanDlg, CWizardDlg)
ON_EVENT(CAutoscanDlg, IDC_TW_START_STOP, DISPID_CLICK, OnClickStartStopButton, VTS_NONE)
ON_EVENT(CAutoscanDlg, IDC_TW_RESET, DISPID_CLICK, OnClickResetButton, VTS_NONE)
END_EVENTSINK_MAP()

CAutoscanDlg::CAutoscanDlg(CTunewayController* pController, CWnd* pParent)
    : CWizardDlg(pController, IDD_TW_SCAN, pParent) {
    m_nBodyControl = IDC_TW_SCAN_TEXT;
}

CAutoscanDlg::~CAutoscanDlg() {
    s_bKeepSearching.store(false);
    // The window is destroyed here, while the object is still a CAutoscanDlg, so that OnDestroy
    // runs and withdraws the token; in a base destructor this class's message map would no longer
    // apply.
    if (m_hWnd)
        DestroyWindow();
}

void CAutoscanDlg::DoDataExchange(CDataExchange* pDX) {
    CWizardDlg::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_TW_CHANNEL_LIST, m_list);
    DDX_Control(pDX, IDC_TW_PROGRESS, m_progress);
}

void CAutoscanDlg::SetLooks() {
    CWizardDlg::SetLooks();
    SetTexts(IDS_TW_SCAN_TITLE, IDS_TW_SCAN_TEXT);
    try {
        CResourceManager looks(2);
        const COLORREF elapsed = CDialogEx::ReadColour(372);
        const COLORREF remaining = CDialogEx::ReadColour(371);
        m_progress.SetBarColour(elapsed);
        m_progress.SetTextBkColour(elapsed);
        m_progress.SetBgColour(remaining);
        m_progress.SetTextForeColour(remaining);
    } catch (const CResourceManagerException&) {
        // The trace is written; the bar keeps the system colours.
    }
    if (!m_reset) {
        m_reset = std::make_unique<CQuorvelCtrlEx>(this, IDC_TW_RESET, 0, CPoint(0, 0), true, false, true);
        m_startStop = std::make_unique<CQuorvelCtrlEx>(this, IDC_TW_START_STOP, 0, CPoint(0, 0), true, false, true);
    }
    m_reset->SetLooks(240, 242, 240, 244, 246, 0, kNoColour, IDS_TW_RESET, &CDialogEx::s_buttonFont,
                      CDialogEx::s_crButtonText, CDialogEx::s_crButtonTextAlt, 0);
    m_startStop->SetLooks(240, 242, 240, 244, 246, 0, kNoColour, IDS_TW_START_SCAN, &CDialogEx::s_buttonFont,
                          CDialogEx::s_crButtonText, CDialogEx::s_crButtonTextAlt, 0);
}

BOOL CAutoscanDlg::OnInitDialog() {
    CWizardDlg::OnInitDialog();
    {
        std::lock_guard<std::mutex> guard(g_pagesLock);
        // The search's context is a DWORD, too small for a 64-bit pointer, so the page goes by a
        // token.
        m_dwToken = telvio::win32::Token32::Register(this);
        g_pages[m_dwToken] = m_hWnd;
    }
    // Three ways in: a default configuration has nothing to reset, a start frequency at kTopOfBand
    // means the band is done and Start stays disabled until a reset, and anything else is an
    // interrupted scan to continue.
    if (m_pController->IsDefaultConfiguration())
        m_reset->Enable(FALSE);
    else if (m_pController->GetStartingFrequency() == CTunewaySettings::kTopOfBand)
        m_startStop->Enable(FALSE);
    else
        SetStartStop(IDS_TW_CONTINUE, true);

    CString channel, frequency;
    {
        CResourceManager strings(1);
        channel.LoadString(IDS_TW_COLUMN_CHANNEL);
        frequency.LoadString(IDS_TW_COLUMN_FREQUENCY);
    }
    // Multiplying first keeps the half: a caption 61 pixels wide gives 183 / 2 = 91.
    m_list.InsertColumn(0, channel, LVCFMT_LEFT, m_list.GetStringWidth(channel) * 3 / 2);
    m_list.InsertColumn(1, frequency, LVCFMT_RIGHT, m_list.GetStringWidth(frequency) * 3 / 2);
    m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_FULLROWSELECT);

    m_pController->UpdateChannelList(&m_list);
    m_pController->InitializeProgressBar(&m_progress);
    m_pController->UpdateProgressBar(&m_progress);
    return TRUE;
}

void CAutoscanDlg::SetStartStop(UINT captionId, bool enabled) {
    CResourceManager strings(1);
    CString caption;
    caption.LoadString(captionId);
    m_startStop->SetCaption(caption);
    m_startStop->Enable(enabled);
}

void CAutoscanDlg::EnableOthers(bool enabled) {
    m_reset->Enable(enabled);
    m_back->Enable(enabled);
    m_next->Enable(enabled);
}

void CAutoscanDlg::OnClickStartStopButton() {
    if (m_bSearching) {
        // Lowered before the question, so the callback answers 0 while the user decides. On No the
        // scan resumes from the controller's start frequency, which OnFrequencyChanged keeps up to
        // date.
        s_bKeepSearching.store(false);
        if (Ask(IDS_TW_STOP_QUESTION)) {
            m_bSearching = false;
            SetStartStop(IDS_TW_CONTINUE, true);
            EnableOthers(true);
        } else {
            s_bKeepSearching.store(true);
            StartChannelSearch();
        }
        m_progress.Invalidate();
        return;
    }
    m_bSearching = true;
    // A scan from the default configuration first empties the list; a continued one keeps the
    // channels found so far.
    if (m_pController->IsDefaultConfiguration())
        m_pController->ClearChannelList(&m_list);
    SetStartStop(IDS_TW_STOP, true);
    EnableOthers(false);
    // Raised before the search starts, or the first report could already be answered with 0.
    s_bKeepSearching.store(true);
    StartChannelSearch();
}

void CAutoscanDlg::StartChannelSearch() {
    if (m_pController->StartChannelSearch(&SearchCallback, m_dwToken))
        return;
    // A refused start at or past the top of the range is the normal end of the scan: with a range
    // ending at 800 and a start moved on to 801, the page posts itself the message the callback
    // would send. Any other refusal leaves the scan stopped but continuable, and the controller
    // unsatisfied.
    DWORD low = 0, high = 0;
    if (m_pController->GetFrequencyRange(&low, &high) && m_pController->GetStartingFrequency() >= high) {
        PostMessage(kReachedMaxFreq, static_cast<WPARAM>(-1), 0);
        return;
    }
    m_bSearching = false;
    SetStartStop(IDS_TW_CONTINUE, true);
    EnableOthers(true);
    Tell(IDS_TW_SCAN_INCOMPLETE);
    m_pController->SetSatisfied(false);
}

int CAutoscanDlg::SearchCallback(DWORD context, DWORD frequency, const char* channelName, DWORD channel, LONG found) {
    // Held until the message is posted, so OnDestroy cannot take the page away between the lookup
    // and the post.
    std::lock_guard<std::mutex> guard(g_pagesLock);
    const auto page = g_pages.find(context);
    if (page == g_pages.end() || !::IsWindow(page->second)) {
        s_bKeepSearching.store(false);
    } else if (frequency == CTunewaySettings::kTopOfBand) {
        ::PostMessageA(page->second, kReachedMaxFreq, static_cast<WPARAM>(-1), 0);
    } else {
        // The step belongs to the page once posted, and is freed here if posting fails. The name
        // starts zeroed and takes at most 63 characters, so it stays terminated: a 70-character
        // name loses its last 7.
        auto* step = new SearchStep{frequency, {}, channel, found != 0 ? 1u : 0u};
        if (channelName)
            std::strncpy(step->name, channelName, sizeof step->name - 1);
        if (!::PostMessageA(page->second, kFrequencyChanged, reinterpret_cast<WPARAM>(step), 0))
            delete step;
    }
    return s_bKeepSearching.load() ? 1 : 0;
}

LRESULT CAutoscanDlg::OnFrequencyChanged(WPARAM wParam, LPARAM) {
    std::unique_ptr<SearchStep> step(reinterpret_cast<SearchStep*>(wParam));
    if (!step)
        return 0;
    m_pController->SetStartingFrequency(step->frequency);
    m_pController->UpdateProgressBar(&m_progress);
    if (step->found) {
        m_pController->AddChannelToList(step->frequency, step->name, step->channel, &m_list);
        // The search stopped by itself after the find; it goes on only while the scan does, so a stopped scan
        // does not run on through the channels that follow one another 6 MHz apart.
        if (s_bKeepSearching.load())
            StartChannelSearch();
    }
    return 0;
}

LRESULT CAutoscanDlg::OnReachedMaxFreq(WPARAM, LPARAM) {
    m_bSearching = false;
    // Kept in the controller, so a page opened later also finds the band done and disables Start.
    m_pController->SetStartingFrequency(CTunewaySettings::kTopOfBand);
    m_pController->UpdateProgressBar(&m_progress);
    SetStartStop(IDS_TW_START_SCAN, false);
    EnableOthers(true);
    return 0;
}

void CAutoscanDlg::OnClickResetButton() {
    if (!Ask(IDS_TW_RESET_QUESTION))
        return;
    m_pController->ResetToDefault();
    m_pController->UpdateChannelList(&m_list);
    m_pController->InitializeProgressBar(&m_progress);
    SetStartStop(IDS_TW_START_SCAN, true);
    m_reset->Enable(FALSE);
    m_back->Enable(TRUE);
    m_next->Enable(TRUE);
}

void CAutoscanDlg::OnClickCancelButton() {
    if (IsAsking())
        return;
    // The scan is held while the question is open and restarted if the user stays.
    if (m_bSearching)
        s_bKeepSearching.store(false);
    if (Ask(m_pController->GetAlreadyRun() ? IDS_TW_CANCEL_AFTER_RUN : IDS_TW_CANCEL_FIRST_RUN)) {
        EndWith(kCancel, IDCANCEL);
    } else if (m_bSearching) {
        s_bKeepSearching.store(true);
        StartChannelSearch();
    }
}

void CAutoscanDlg::DropPostedSteps() {
    MSG message;
    while (::PeekMessageA(&message, m_hWnd, kFrequencyChanged, kFrequencyChanged, PM_REMOVE))
        delete reinterpret_cast<SearchStep*>(message.wParam);
}

void CAutoscanDlg::OnDestroy() {
    s_bKeepSearching.store(false);
    {
        // Order matters: once the entry is gone under the lock, the callback can post nothing more
        // to this page, so the steps dropped below are the last ones. Draining first would leak a
        // step posted in between.
        std::lock_guard<std::mutex> guard(g_pagesLock);
        g_pages.erase(m_dwToken);
        if (m_dwToken)
            telvio::win32::Token32::Release(m_dwToken);
        m_dwToken = 0;
    }
    DropPostedSteps();
    CWizardDlg::OnDestroy();
}
