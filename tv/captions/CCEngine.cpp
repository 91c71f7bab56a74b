/*
 * Takes in caption messages and turns them into an export file and keyword reports. Receive does
 * the work under the engine's lock: text is added to m_exportLine and, when detection is on,
 * handed to KeywordSearch, which builds whole words and passes hits to Matched. Write sends the
 * collected line to the file at a carriage return, at an RTF font change and when the export ends.
 * The hits are gathered in a local list and dispatched last.
 */
#include "CCEngine.h"

#include "CCCommandMsg.h"
#include "CCFontMsg.h"
#include "CCKeywordDetectionMsg.h"
#include "CCTextMsg.h"
#include "KeywordList.h"

#include "core/LogError.h"
#include "threads/Win32AutoLock.h"

#include <set>
#include <typeinfo>

namespace {

constexpr char kRtfHeader[] = "{\\rtf1\\ansi ";
// The first entry is left empty and means the reader's default colour, so the caption colour n is
// entry n + 1: colour 4 becomes \cf5, pure red.
constexpr char kRtfColorTable[] =
    "{\\colortbl;\\red0\\green0\\blue0;\\red0\\green255\\blue0;\\red0\\green0\\blue255;\\red0\\green128\\blue128;"
    "\\red255\\green0\\blue0;\\red255\\green255\\blue0;\\red255\\green0\\blue255;\\red0\\green0\\blue0;}";

// Caption text as it goes into the file: in RTF the characters beyond ASCII as \'hh (RTF readers drop raw
// 8-bit characters) and the three special ones escaped; the solid block, a zero byte, as a space in both.
CString ForExport(const CString& text, bool rtf) {
    CString out;
    for (int i = 0; i < text.GetLength(); ++i) {
        // Plain char may be signed, where 0xE9 would be negative and miss the test against 0x80;
        // unsigned, it comes out as \'e9.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0) {
            out += ' ';
        } else if (rtf && c >= 0x80) {
            CString escaped;
            escaped.Format("\\'%02x", c);
            out += escaped;
        } else if (rtf && (c == '\\' || c == '{' || c == '}')) {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// How many characters of the export line the last caption character takes.
int LastCharacterLength(const CString& line, bool rtf) {
    const int n = line.GetLength();
    if (rtf && n >= 4 && line[n - 4] == '\\' && line[n - 3] == '\'')
        return 4;
    if (rtf && n >= 2 && line[n - 2] == '\\')
        return 2;
    return n > 0 ? 1 : 0;
}

CString Extension(const CString& name) {
    const int dot = name.ReverseFind('.');
    const int slash = std::max(name.ReverseFind('\\'), name.ReverseFind('/'));
    return dot > slash ? name.Mid(dot + 1) : CString();
}

} // namespace

CCCEngine::CCCEngine(CKeywordList* pKeywordList) : m_pKeywordList(pKeywordList) {}

CCCEngine::~CCCEngine() {
    // Leaving the dispatchers comes first, so that no new caption message arrives from them while
    // the export is being finished.
    RemoveFromAllDispatchers();
    // What was collected since the last write and the closing braces would be lost otherwise.
    try {
        EnableExport(false);
    } catch (CFileException* e) {
        e->Delete();
    }
}

void CCCEngine::SetExportFileName(const CString& name) {
    CWin32AutoLock guard(&m_lock);
    m_exportFileName = name;
}

void CCCEngine::SetKeywordList(CKeywordList* pList) {
    CWin32AutoLock guard(&m_lock);
    m_pKeywordList = pList;
}

void CCCEngine::SetKeywordDetection(bool on) {
    CWin32AutoLock guard(&m_lock);
    m_bKeywordDetection = on;
}

void CCCEngine::SetWordsOperator(bool all) {
    CWin32AutoLock guard(&m_lock);
    m_bWordsOperatorAll = all;
}

void CCCEngine::SetSearchDelay(unsigned int seconds) {
    CWin32AutoLock guard(&m_lock);
    m_nSearchDelay = seconds;
}

bool CCCEngine::IsExporting() {
    CWin32AutoLock guard(&m_lock);
    return m_bExporting;
}

void CCCEngine::EnableExport(bool enable) {
    CWin32AutoLock guard(&m_lock);
    if (enable == m_bExporting)
        return;
    if (enable) {
        CFileException* error = new CFileException;
        // modeNoTruncate keeps what an existing file holds, shareDenyWrite lets other programs
        // read along, and typeBinary leaves the "\r\n" of a line as it is.
        if (!m_exportFile.Open(m_exportFileName,
                               CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite | CFile::shareDenyWrite |
                                   CFile::typeBinary,
                               error)) {
            TRACE_ERROR("CCCEngine::EnableExport -> Problem with export file initialization\n");
            throw error;
        }
        error->Delete();
        // A file whose end cannot be reached is closed again, since writing would start over its
        // old text. m_bExporting is still false here, so a later call can try anew.
        try {
            m_exportFile.SeekToEnd();
        } catch (CFileException*) {
            m_exportFile.Abort();
            TRACE_ERROR("CCCEngine::EnableExport -> Problem with export file initialization\n");
            throw;
        }
        if (Extension(m_exportFileName) == "rtf") {
            m_format = RTF;
            m_exportLine = CString(kRtfHeader) + kRtfColorTable + "{";
            m_nTextStart = m_exportLine.GetLength();
        } else {
            m_format = Text;
            m_nTextStart = 0;
        }
        m_bExporting = true;
        return;
    }
    // Cleared before the last write, so the export counts as ended even if that write throws.
    m_bExporting = false;
    if (m_format == RTF)
        m_exportLine += "}}";
    try {
        Write();
    } catch (...) {
        CloseExport();
        throw;
    }
    CloseExport();
}

void CCCEngine::CloseExport() {
    // A text export starts without clearing the line itself, so leftovers must go here. Abort
    // closes the file without throwing.
    m_exportLine.Empty();
    m_exportFile.Abort();
}

void CCCEngine::Write() {
    const CString line = m_exportLine;
    // Emptied before the file is touched: if the write throws, the same text is not written again
    // with the next line.
    m_exportLine.Empty();
    m_nTextStart = 0;
    if (!line.IsEmpty())
        m_exportFile.Write(static_cast<LPCSTR>(line), static_cast<UINT>(line.GetLength()));
}

void CCCEngine::Receive(CMessage* message) {
    const std::type_info& type = typeid(*message);
    std::vector<std::vector<CString>> found;
    {
        CWin32AutoLock guard(&m_lock);
        try {
            if (type == typeid(CCCTextMsg)) {
                const CString text = static_cast<CCCTextMsg*>(message)->GetText();
                if (m_bExporting)
                    m_exportLine += ForExport(text, m_format == RTF);
                if (m_bKeywordDetection)
                    KeywordSearch(text, found);
            } else if (type == typeid(CCCCommandMsg)) {
                const int command = static_cast<CCCCommandMsg*>(message)->GetCommand();
                if (m_bExporting && command == CCCCommandMsg::kCarriageReturn) {
                    m_exportLine += m_format == RTF ? "\\par " : "\r\n";
                    Write();
                } else if (m_bExporting && command == CCCCommandMsg::kBackspace &&
                           m_exportLine.GetLength() > m_nTextStart) {
                    // A whole character, and never a part of the RTF header.
                    const int n = LastCharacterLength(m_exportLine.Mid(m_nTextStart), m_format == RTF);
                    m_exportLine.Delete(m_exportLine.GetLength() - n, n);
                }
                // The end of a line ends a word too. Without this blank, "NEWS" and "AT" on the
                // next line would be tested as "NEWSAT".
                if (m_bKeywordDetection && command == CCCCommandMsg::kCarriageReturn)
                    KeywordSearch(" ", found);
            } else if (type == typeid(CCCFontMsg) && m_bExporting && m_format == RTF) {
                const auto* font = static_cast<CCCFontMsg*>(message);
                // Each font message sets the whole state, so all three attributes are switched off
                // before the wanted ones are switched on.
                m_exportLine += "\\ulnone \\b0 \\i0 ";
                if (font->GetItalic())
                    m_exportLine += "\\i ";
                if (font->GetUnderline())
                    m_exportLine += "\\ul ";
                if (font->GetFlash())
                    m_exportLine += "\\b ";
                CString colours;
                colours.Format("\\cf%u \\cb%u ", static_cast<unsigned>(font->GetForegroundColor() + 1),
                               static_cast<unsigned>(font->GetBackgroundColor() + 1));
                m_exportLine += colours;
                // Writing now empties the line, so a following backspace cannot cut into the
                // control words.
                Write();
            }
        } catch (CFileException* e) {
            // The caption thread has no one to tell: the line is lost, the export goes on.
            e->Delete();
            TRACE_ERROR("CCCEngine::Receive -> Problem writing the export file\n");
        }
    }
    for (const std::vector<CString>& words : found) {
        CCCKeywordDetectionMsg detection;
        for (const CString& word : words)
            detection.AddWord(word);
        detection.GotoBeginning();
        Dispatch(&detection);
    }
}

// Splits at blanks only and keeps the unfinished word in m_currentWord for the next call: "GOOD
// NE" tests GOOD, and a following "WS " tests NEWS. Both sides are upper-cased, so case does not
// matter. The caller must hold m_lock.
void CCCEngine::KeywordSearch(CString text, std::vector<std::vector<CString>>& found) {
    if (text.IsEmpty() || !m_pKeywordList)
        return;
    auto test = [&] {
        if (m_currentWord.IsEmpty())
            return;
        CString word = m_currentWord;
        word.MakeUpper();
        std::vector<CString> keywords;
        {
            // One walk over the list under its lock, so the editor's walks on the user-interface thread and
            // this one do not move each other's cursor.
            CWin32AutoLock list(&m_pKeywordList->GetLock());
            const int count = m_pKeywordList->GetCount();
            m_pKeywordList->GotoBeginning();
            for (int i = 0; i < count; ++i) {
                keywords.push_back(m_pKeywordList->GetCurrentWord());
                keywords.back().MakeUpper();
                if (!m_pKeywordList->GotoNextWord())
                    m_pKeywordList->GotoBeginning();
            }
        }
        for (const CString& keyword : keywords)
            if (keyword == word)
                Matched(keyword, keywords, found);
    };
    for (int space = text.Find(' '); space >= 0; space = text.Find(' ')) {
        m_currentWord += text.Left(space);
        test();
        text = text.Mid(space + 1);
        m_currentWord.Empty();
    }
    m_currentWord += text;
}

void CCCEngine::Matched(const CString& keyword, const std::vector<CString>& keywords,
                        std::vector<std::vector<CString>>& found) {
    if (!m_bWordsOperatorAll) {
        found.push_back({keyword});
        return;
    }
    const DWORD now = GetTickCount();
    // With a delay of 10 seconds, a keyword seen at tick 5000 still counts at 15000 and is dropped
    // at 15001. Seeing it again renews its time. The unsigned difference stays right when the tick
    // count wraps to zero.
    m_seenKeywords[keyword] = now;
    const DWORD delay = m_nSearchDelay * 1000;
    for (auto it = m_seenKeywords.begin(); it != m_seenKeywords.end();)
        it = now - it->second > delay ? m_seenKeywords.erase(it) : std::next(it);
    // The keywords that can be seen: equal ones once (detection compares upper-cased copies), empty ones never.
    std::set<CString> needed;
    for (const CString& k : keywords)
        if (!k.IsEmpty())
            needed.insert(k);
    // The list NEWS, news, WEATHER and an empty entry needs two different keywords, so a report
    // goes out once two are remembered.
    if (m_seenKeywords.size() != needed.size())
        return;
    std::vector<CString> all;
    for (const auto& [word, tick] : m_seenKeywords)
        all.push_back(word);
    found.push_back(std::move(all));
}
