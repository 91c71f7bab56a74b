// Documents and views through the real stack: a single-document template built from a compiled resource
// module opens files into its document through Serialize, in a frame whose view paints the document; the
// document and view bookkeeping; the shell's file-type keys; bitmaps loaded from the current resource module.
#include "mfc/CArchive.h"
#include "mfc/CClientDC.h"
#include "mfc/CDocManager.h"
#include "mfc/CDocument.h"
#include "mfc/CFile.h"
#include "mfc/CFrameWnd.h"
#include "mfc/CImageList.h"
#include "mfc/CSingleDocTemplate.h"
#include "mfc/CView.h"
#include "mfc/CWinApp.h"

#include "testing/MessageBoxes.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// These IDs are looked up in whichever module AfxSetResourceHandle has made current, so they must
// agree with the resources compiled into MFC_DOCUMENTS_BUNDLE. The tests use 999 as an ID that the
// module must not contain.
constexpr UINT kPlaylistStrings = 140;
constexpr UINT kShortStrings = 141;
constexpr UINT kPictureBitmap = 200;

// A document holding a colour and a name, serialized as both.
class CPlaylistDoc : public CDocument {
    // The template receives only a CRuntimeClass and creates the document through it, so this
    // macro and its IMPLEMENT_DYNCREATE partner must stay together.
    DECLARE_DYNCREATE(CPlaylistDoc)
public:
    // The count is static because a deleted document cannot be asked. Documents on the stack raise
    // it too, so a test resets it just before the step it measures.
    ~CPlaylistDoc() override { ++s_destroyed; }
    // One function serves both directions, so the fields must be read in the order they are
    // written: the DWORD first, then the string. When the data ends early an extraction throws,
    // and m_color keeps the value it had.
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) {
            ar << static_cast<DWORD>(m_color) << m_name;
        } else {
            DWORD color = 0;
            ar >> color >> m_name;
            m_color = color;
        }
    }
    // Opening and starting a new document both pass through here before the object is reused.
    // m_cleared is not reset with the contents, so it adds up over the document's life.
    void DeleteContents() override {
        ++m_cleared;
        m_color = RGB(0, 0, 0);
        m_name.Empty();
    }

    COLORREF m_color = RGB(0, 0, 0);
    CString m_name;
    int m_cleared = 0;
    static int s_destroyed;
};
int CPlaylistDoc::s_destroyed = 0;
IMPLEMENT_DYNCREATE(CPlaylistDoc, CDocument)

// A view painting its client area in the document's colour.
class CPlaylistView : public CView {
    DECLARE_DYNCREATE(CPlaylistView)
public:
    // Fills the whole client area, which lets a test compare the number of pixels in the
    // document's colour with the full size of the captured window. Grey is used when the view is
    // attached to no document.
    void OnDraw(CDC* pDC) override {
        ++m_draws;
        CRect client;
        GetClientRect(&client);
        auto* doc = static_cast<CPlaylistDoc*>(GetDocument());
        pDC->FillSolidRect(&client, doc ? doc->m_color : RGB(128, 128, 128));
    }
    void OnInitialUpdate() override {
        ++m_initialUpdates;
        CView::OnInitialUpdate();
    }
    void OnUpdate(CView* pSender, LPARAM lHint, CObject* pHint) override {
        m_lastHint = lHint;
        CView::OnUpdate(pSender, lHint, pHint);
    }
    // Views made outside a frame in the bookkeeping test.
    CPlaylistView() = default;

    int m_draws = 0;
    int m_initialUpdates = 0;
    // Starts at -1, a hint the tests do not send, so that "heard nothing" can be told from any
    // hint that did arrive.
    LPARAM m_lastHint = -1;
};
IMPLEMENT_DYNCREATE(CPlaylistView, CView)

class CTestApp : public CWinApp {};

// Swaps the process-wide resource handle for the length of one test. Code that looks up a string
// or bitmap by ID in these tests depends on that swap.
class DocumentsTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        // The test resources as a module of the prefix, made the current resource module.
        std::filesystem::copy_file(MFC_DOCUMENTS_BUNDLE, HostPath("drive_c/Documents.dll"));
        // The file just copied to drive_c in the prefix is the one the loader sees under C:\. The
        // copy does not overwrite, so the prefix must not already hold a Documents.dll.
        module_ = ::LoadLibraryA("C:\\Documents.dll");
        ASSERT_NE(module_, nullptr);
        previous_ = AfxGetResourceHandle();
        AfxSetResourceHandle(module_);
        // The counter outlives a test when several run in one process.
        CPlaylistDoc::s_destroyed = 0;
    }
    void TearDown() override {
        // The earlier handle goes back before the library is freed, so the current resource handle
        // does not name an unloaded module.
        AfxSetResourceHandle(previous_);
        ::FreeLibrary(module_);
        PrefixTest::TearDown();
    }
    // Writes a playlist file through a document's own save.
    void WritePlaylist(LPCTSTR path, COLORREF color, LPCTSTR name) {
        // The destructor of this stack document raises s_destroyed, so a test that counts
        // deletions must reset the counter after writing its files.
        CPlaylistDoc doc;
        doc.m_color = color;
        doc.m_name = name;
        // Assigning the members directly does not mark the document, so the flag is set by hand.
        // Otherwise the check after the save would pass even if saving left the flag alone.
        doc.SetModifiedFlag();
        ASSERT_TRUE(doc.OnSaveDocument(path));
        EXPECT_FALSE(doc.IsModified());
    }

    HMODULE module_ = nullptr;
    HINSTANCE previous_ = nullptr;
};

TEST_F(DocumentsTest, TemplateStringsComeFromTheResourceModule) {
    // One string resource holds all seven fields, separated by newlines, and GetDocString picks a
    // field by its index. No document has to be open for this.
    CSingleDocTemplate playlist(kPlaylistStrings, RUNTIME_CLASS(CPlaylistDoc), RUNTIME_CLASS(CFrameWnd),
                                RUNTIME_CLASS(CPlaylistView));
    struct Case {
        CDocTemplate::DocStringIndex index;
        const char* text;
    } cases[] = {
        {CDocTemplate::windowTitle, "Vorkel Telvio"},
        {CDocTemplate::docName, "Playlist"},
        {CDocTemplate::fileNewName, "Playlist"},
        {CDocTemplate::filterName, "Playlist (*.mpf)"},
        {CDocTemplate::filterExt, ".mpf"},
        {CDocTemplate::regFileTypeId, "Vorkel.playlist"},
        {CDocTemplate::regFileTypeName, "Vorkel Playlist File"},
    };
    for (const Case& c : cases) {
        CString text;
        EXPECT_TRUE(playlist.GetDocString(text, c.index)) << c.index;
        EXPECT_STREQ(text, c.text);
    }
    // Fields past the end of a short string, and a template whose string does not exist, are empty.
    CSingleDocTemplate shortOne(kShortStrings, RUNTIME_CLASS(CPlaylistDoc), RUNTIME_CLASS(CFrameWnd),
                                RUNTIME_CLASS(CPlaylistView));
    CString text("x");
    EXPECT_TRUE(shortOne.GetDocString(text, CDocTemplate::docName));
    EXPECT_STREQ(text, "Notes");
    // text still holds "Notes" from the call before, so finding it empty shows that a failed
    // lookup clears the output instead of leaving the old value.
    EXPECT_FALSE(shortOne.GetDocString(text, CDocTemplate::filterExt));
    EXPECT_TRUE(text.IsEmpty());
    CSingleDocTemplate missing(999, RUNTIME_CLASS(CPlaylistDoc), RUNTIME_CLASS(CFrameWnd),
                               RUNTIME_CLASS(CPlaylistView));
    EXPECT_FALSE(missing.GetDocString(text, CDocTemplate::windowTitle));
}

TEST_F(DocumentsTest, OpeningAFileLoadsTheDocumentAndItsViewDrawsIt) {
    WritePlaylist("C:\\red.mpf", RGB(200, 0, 0), "Red list");
    WritePlaylist("C:\\blue.mpf", RGB(0, 0, 200), "Blue list");
    // The two WritePlaylist calls have each destroyed a document, which leaves the count at 2. It
    // goes back to 0 so that the close at the end can be checked as exactly 1.
    CPlaylistDoc::s_destroyed = 0;

    // This template is not handed to an application object, so the test owns it and deletes it,
    // but only after the document has closed and left its list.
    auto* playlist = new CSingleDocTemplate(kPlaylistStrings, RUNTIME_CLASS(CPlaylistDoc), RUNTIME_CLASS(CFrameWnd),
                                            RUNTIME_CLASS(CPlaylistView));
    auto* doc = static_cast<CPlaylistDoc*>(playlist->OpenDocumentFile("C:\\red.mpf"));
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->IsKindOf(RUNTIME_CLASS(CPlaylistDoc)));
    EXPECT_EQ(doc->GetDocTemplate(), playlist);
    EXPECT_EQ(doc->m_color, RGB(200, 0, 0));
    EXPECT_STREQ(doc->m_name, "Red list");
    EXPECT_STREQ(doc->GetPathName(), "C:\\red.mpf");
    EXPECT_STREQ(doc->GetTitle(), "red.mpf");
    EXPECT_FALSE(doc->IsModified());

    // GetNextView returns the view at the position and moves the position on, leaving null after
    // the last view.
    POSITION position = doc->GetFirstViewPosition();
    ASSERT_NE(position, nullptr);
    auto* view = static_cast<CPlaylistView*>(doc->GetNextView(position));
    EXPECT_EQ(position, nullptr); // one view
    ASSERT_TRUE(view->IsKindOf(RUNTIME_CLASS(CPlaylistView)));
    EXPECT_EQ(view->GetDocument(), doc);
    EXPECT_EQ(view->m_initialUpdates, 1);
    CFrameWnd* frame = view->GetParentFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetActiveView(), view);
    EXPECT_EQ(frame->GetActiveDocument(), doc);

    // The view paints the document through OnDraw.
    frame->MoveWindow(10, 10, 200, 150);
    // UpdateWindow paints the invalid area at once, without a message loop, so the pixels are
    // there before the capture.
    view->UpdateWindow();
    EXPECT_GT(view->m_draws, 0);
    auto pixels = telvio::testing::CaptureWindow(view->m_hWnd);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(telvio::testing::CountPixels(*pixels, RGB(200, 0, 0)),
              static_cast<long>(pixels->Width()) * pixels->Height());

    // A second file reuses the one document, its frame and its view.
    ASSERT_EQ(playlist->OpenDocumentFile("C:\\blue.mpf"), doc);
    EXPECT_EQ(doc->m_color, RGB(0, 0, 200));
    EXPECT_STREQ(doc->GetTitle(), "blue.mpf");
    // The earlier walk left position null, so it has to be fetched again before GetNextView.
    position = doc->GetFirstViewPosition();
    EXPECT_EQ(doc->GetNextView(position), view);
    EXPECT_EQ(view->m_initialUpdates, 2);
    // Only an invalid area is repainted here, and nothing has moved the window since the last
    // capture. Blue pixels therefore show that opening the second file invalidated the view.
    view->UpdateWindow();
    pixels = telvio::testing::CaptureWindow(view->m_hWnd);
    EXPECT_EQ(telvio::testing::CountPixels(*pixels, RGB(0, 0, 200)),
              static_cast<long>(pixels->Width()) * pixels->Height());

    // A new document empties the same one.
    const int cleared = doc->m_cleared;
    ASSERT_EQ(playlist->OpenDocumentFile(nullptr), doc);
    EXPECT_GT(doc->m_cleared, cleared);
    EXPECT_STREQ(doc->GetTitle(), "Playlist");
    EXPECT_TRUE(doc->GetPathName().IsEmpty());

    // Closing destroys the frame and the view, and the document deletes itself.
    doc->OnCloseDocument();
    // doc, view and frame are all dangling from here on, so only the static counter and the
    // template can still be used.
    EXPECT_EQ(CPlaylistDoc::s_destroyed, 1);
    POSITION none = playlist->GetFirstDocPosition();
    EXPECT_EQ(none, nullptr);
    delete playlist;
    // Handles what the window destruction left in the queue before TearDown frees the resource
    // module.
    telvio::testing::PumpMessages();
}

TEST_F(DocumentsTest, ViewsJoinLeaveAndHearUpdates) {
    // The document must be on the heap because it deletes itself when its last view leaves. The
    // views have no windows or frame, so the test deletes them itself.
    auto* doc = new CPlaylistDoc;
    auto* a = new CPlaylistView;
    auto* b = new CPlaylistView;
    doc->AddView(a);
    doc->AddView(b);
    doc->AddView(a); // once only
    EXPECT_EQ(a->GetDocument(), doc);
    int count = 0;
    // The view returned is ignored, as the call is made only to advance the position. Three
    // AddView calls with one repeat must give 2.
    for (POSITION position = doc->GetFirstViewPosition(); position; doc->GetNextView(position))
        ++count;
    EXPECT_EQ(count, 2);

    doc->UpdateAllViews(a, 7);
    EXPECT_EQ(a->m_lastHint, -1); // the sender hears nothing
    EXPECT_EQ(b->m_lastHint, 7);
    doc->UpdateAllViews(nullptr, 9);
    EXPECT_EQ(a->m_lastHint, 9);

    doc->SetModifiedFlag();
    EXPECT_TRUE(doc->IsModified());
    // Called directly, with no template involved. It empties the document once, which is the
    // single DeleteContents call counted below, and it resets the modified flag.
    EXPECT_TRUE(doc->OnNewDocument());
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(doc->m_cleared, 1);

    // The last view leaving closes an auto-deleting document.
    delete a;
    // Deleting the view took it out of the document's list, but b is still there, so the document
    // stays.
    EXPECT_EQ(CPlaylistDoc::s_destroyed, 0);
    doc->RemoveView(b);
    // The document is gone by now. The view's pointer must be null, or deleting b would reach into
    // freed memory.
    EXPECT_EQ(b->GetDocument(), nullptr);
    EXPECT_EQ(CPlaylistDoc::s_destroyed, 1);
    delete b;
}

TEST_F(DocumentsTest, SerializeRoundTripsAndSavingReplacesTheFile) {
    // The three colour channels differ, so swapped bytes would show, and the last character lies
    // outside ASCII, so a conversion on the way would show too.
    WritePlaylist("C:\\list.mpf", RGB(1, 2, 3), "Caf\xe9");
    CPlaylistDoc doc;
    // With this flag clear, closing the document would not delete an object that lives on the
    // stack.
    doc.m_bAutoDelete = FALSE;
    ASSERT_TRUE(doc.OnOpenDocument("C:\\list.mpf"));
    EXPECT_EQ(doc.m_color, RGB(1, 2, 3));
    EXPECT_STREQ(doc.m_name, "Caf\xe9");
    EXPECT_EQ(doc.m_cleared, 1); // emptied before loading
    doc.m_name = "Other";
    ASSERT_TRUE(doc.OnSaveDocument("C:\\list.mpf"));
    // A fresh document does the reading, so "Other" can only have come from the file.
    CPlaylistDoc again;
    ASSERT_TRUE(again.OnOpenDocument("C:\\list.mpf"));
    EXPECT_STREQ(again.m_name, "Other");
    // The path is stored in resolved form. The test never creates C:\sub, so the ".." is folded
    // without that folder being there.
    again.SetPathName("C:\\sub\\..\\list.mpf");
    EXPECT_STREQ(again.GetPathName(), "C:\\list.mpf");
    EXPECT_STREQ(again.GetTitle(), "list.mpf");
}

TEST_F(DocumentsTest, FailedLoadsAndSavesAreReportedAndAnsweredFalse) {
    // Collects the text of the message boxes raised during the test. The list only grows, so the
    // sizes 1, 2, 3 and 4 below show that each failure is reported exactly once.
    telvio::testing::MessageBoxUser user;
    CPlaylistDoc doc;
    doc.m_bAutoDelete = FALSE;
    doc.m_name = "kept";

    // A missing file: the contents stay as they were.
    EXPECT_FALSE(doc.OnOpenDocument("C:\\missing.mpf"));
    ASSERT_EQ(user.Texts().size(), 1u);
    EXPECT_NE(user.Texts().back().find("Failed to open document C:\\missing.mpf."), std::string::npos)
        << user.Texts().back();
    // The file is opened before the contents are cleared, so a file that cannot be opened costs
    // the user nothing.
    EXPECT_STREQ(doc.m_name, "kept");

    // A file cut short: Serialize throws, the half-read contents are dropped.
    {
        // The inner scope closes the file before it is opened for reading. Its two bytes are fewer
        // than the four that the colour needs, so the first extraction already fails.
        CFile file("C:\\short.mpf", CFile::modeCreate | CFile::modeWrite);
        const BYTE two[2] = {1, 2};
        file.Write(two, sizeof two);
    }
    EXPECT_FALSE(doc.OnOpenDocument("C:\\short.mpf"));
    ASSERT_EQ(user.Texts().size(), 2u);
    EXPECT_NE(user.Texts().back().find("Failed to open document"), std::string::npos) << user.Texts().back();
    EXPECT_TRUE(doc.m_name.IsEmpty());

    // A folder that does not exist cannot take the file.
    EXPECT_FALSE(doc.OnSaveDocument("C:\\no\\such\\folder\\list.mpf"));
    ASSERT_EQ(user.Texts().size(), 3u);
    EXPECT_NE(user.Texts().back().find("Failed to save document"), std::string::npos) << user.Texts().back();

    // The template gives up a document whose first file fails, with its frame.
    CSingleDocTemplate playlist(kPlaylistStrings, RUNTIME_CLASS(CPlaylistDoc), RUNTIME_CLASS(CFrameWnd),
                                RUNTIME_CLASS(CPlaylistView));
    // The stack document above is still alive and does not count. The 1 expected below is the
    // document that the template made and gave up.
    CPlaylistDoc::s_destroyed = 0;
    EXPECT_EQ(playlist.OpenDocumentFile("C:\\missing.mpf"), nullptr);
    ASSERT_EQ(user.Texts().size(), 4u);
    EXPECT_EQ(CPlaylistDoc::s_destroyed, 1);
    EXPECT_EQ(playlist.GetFirstDocPosition(), nullptr);
    telvio::testing::PumpMessages();
}

TEST_F(DocumentsTest, RegisterShellFileTypesWritesTheFileTypeKeys) {
    // Reads the unnamed value of a key. A missing key and a value of another type give different
    // markers, so a failed comparison says which it was; a failed query leaves type at 0 and also
    // counts as not a string.
    auto readDefault = [](LPCSTR key) {
        HKEY hKey = nullptr;
        if (::RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
            return std::string("<missing>");
        char data[512] = {};
        DWORD size = sizeof data;
        DWORD type = 0;
        ::RegQueryValueExA(hKey, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        ::RegCloseKey(hKey);
        return type == REG_SZ ? std::string(data) : std::string("<not a string>");
    };
    // The registered commands contain the path of the running program, so the expected strings are
    // built from it.
    char module[MAX_PATH] = {};
    ASSERT_GT(::GetModuleFileNameA(nullptr, module, MAX_PATH), 0u);

    CTestApp app;
    // The application's document manager takes over the templates, so the test does not delete
    // them. The short one comes first to show that skipping it does not stop the next from being
    // registered.
    app.AddDocTemplate(new CSingleDocTemplate(kShortStrings, RUNTIME_CLASS(CPlaylistDoc), RUNTIME_CLASS(CFrameWnd),
                                              RUNTIME_CLASS(CPlaylistView))); // no file type: skipped
    app.AddDocTemplate(new CSingleDocTemplate(kPlaylistStrings, RUNTIME_CLASS(CPlaylistDoc), RUNTIME_CLASS(CFrameWnd),
                                              RUNTIME_CLASS(CPlaylistView)));
    app.EnableShellOpen();
    ASSERT_NE(app.m_pDocManager, nullptr);
    EXPECT_TRUE(app.m_pDocManager->IsShellOpenEnabled());
    app.RegisterShellFileTypes(FALSE);

    EXPECT_EQ(readDefault(".mpf"), "Vorkel.playlist");
    EXPECT_EQ(readDefault("Vorkel.playlist"), "Vorkel Playlist File");
    // Index 2 agrees with the playlist template's place in the list counted from one, with the
    // skipped template included.
    EXPECT_EQ(readDefault("Vorkel.playlist\\DefaultIcon"), std::string(module) + ",2");
    EXPECT_EQ(readDefault("Vorkel.playlist\\shell\\open\\command"), "\"" + std::string(module) + "\" \"%1\"");
    EXPECT_EQ(readDefault("Vorkel.playlist\\shell\\print\\command"), "<missing>");

    // An extension another type owns stays with it; the compatible form adds the print verbs.
    HKEY ext = nullptr;
    // RegCreateKey opens the key if it exists, so this replaces the default value written above.
    // The length 11 is the ten characters of the name and the terminating null.
    ASSERT_EQ(::RegCreateKeyA(HKEY_CLASSES_ROOT, ".mpf", &ext), ERROR_SUCCESS);
    ::RegSetValueExA(ext, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("Other.type"), 11);
    ::RegCloseKey(ext);
    app.RegisterShellFileTypes(TRUE);
    EXPECT_EQ(readDefault(".mpf"), "Other.type");
    // The percent marks are stored literally for the shell to fill in, and the quotes keep a path
    // with spaces in one argument.
    EXPECT_EQ(readDefault("Vorkel.playlist\\shell\\print\\command"), "\"" + std::string(module) + "\" /p \"%1\"");
    EXPECT_EQ(readDefault("Vorkel.playlist\\shell\\printto\\command"),
              "\"" + std::string(module) + "\" /pt \"%1\" \"%2\" \"%3\" \"%4\"");
}

TEST_F(DocumentsTest, BitmapsLoadFromTheCurrentResourceModule) {
    CBitmap picture;
    ASSERT_TRUE(picture.LoadBitmap(kPictureBitmap));
    BITMAP bm{};
    ASSERT_TRUE(picture.GetBitmap(&bm));
    EXPECT_EQ(bm.bmWidth, 8);
    EXPECT_EQ(bm.bmHeight, 4);
    CBitmap missing;
    EXPECT_FALSE(missing.LoadBitmap(999));
    EXPECT_EQ(missing.m_hObject, nullptr);

    CClientDC screen(nullptr);
    CDC mem;
    ASSERT_TRUE(mem.CreateCompatibleDC(&screen));
    CBitmap* old = mem.SelectObject(&picture);
    EXPECT_EQ(mem.GetPixel(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(mem.GetPixel(7, 3), RGB(0, 0, 255));
    // The picture must leave the memory DC before it is destroyed.
    mem.SelectObject(old);

    // The bitmap's pixel rows.
    std::vector<BYTE> bits(static_cast<size_t>(bm.bmWidthBytes) * bm.bmHeight);
    // bmWidthBytes is the length of a stored row with its padding, so the buffer fits at any
    // colour depth. The call returns the number of bytes copied.
    EXPECT_EQ(picture.GetBitmapBits(static_cast<DWORD>(bits.size()), bits.data()), bits.size());

    // An image list made from the strip: two 4-pixel images, blue as the mask colour.
    CImageList list;
    // The number of images follows from the strip: 8 pixels wide at 4 per image gives 2. The 0 is
    // the growth step.
    ASSERT_TRUE(list.Create(kPictureBitmap, 4, 0, RGB(0, 0, 255)));
    EXPECT_EQ(list.GetImageCount(), 2);
    // The pointer in old was a temporary wrapper for the DC's own bitmap and must not be used
    // after this.
    CGdiObject::DeleteTempMap();
    CDC::DeleteTempMap();
}

} // namespace
