// Drag and drop between two windows of one thread, driven by injected mouse and key input: the target under
// the cursor hears the drag and takes the data; release drops, Escape cancels; registrations follow windows.
#include "com/dragdrop.h"

#include "com/objbase.h"
#include "com/refcounted.h"
#include "testing/Screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using telvio::user::InjectKey;
using telvio::user::InjectMouseButton;
using telvio::user::InjectMouseMove;
using telvio::user::MouseButton;

// What the source side offers: one CF_TEXT item in a global block it keeps.
class TextData final : public telvio::com::RefCounted<telvio::com::Answers<IDataObject, IID_IDataObject>> {
public:
    // The block is zeroed and one byte longer than the text, so copying only the characters leaves
    // it terminated: "Quendravel" takes 11 bytes, of which 10 are copied.
    explicit TextData(const char* text) {
        block_ = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, std::strlen(text) + 1);
        std::memcpy(GlobalLock(block_), text, std::strlen(text));
        GlobalUnlock(block_);
    }
    STDMETHODIMP GetData(FORMATETC* f, STGMEDIUM* m) override {
        // Asks QueryGetData, so the two methods can't disagree about what is offered.
        if (QueryGetData(f) != S_OK)
            return DV_E_FORMATETC;
        const SIZE_T size = GlobalSize(block_);
        // Each caller gets a block of its own. With pUnkForRelease null, the receiver's
        // ReleaseStgMedium frees that copy, and block_ stays with this object.
        HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
        std::memcpy(GlobalLock(copy), GlobalLock(block_), size);
        GlobalUnlock(copy);
        GlobalUnlock(block_);
        m->tymed = TYMED_HGLOBAL;
        m->hGlobal = copy;
        m->pUnkForRelease = nullptr;
        return S_OK;
    }
    STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryGetData(FORMATETC* f) override {
        // tymed is a set of flags, so a request that accepts several media still matches as long
        // as a global block is among them. A null request gets the same refusal as a wrong format.
        return f && f->cfFormat == CF_TEXT && (f->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
    }
    STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    STDMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    STDMETHODIMP DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    ~TextData() override { GlobalFree(block_); }
    HGLOBAL block_;
};

// The usual source: the left button's release drops, Escape cancels.
class ButtonSource final : public telvio::com::RefCounted<telvio::com::Answers<IDropSource, IID_IDropSource>> {
public:
    STDMETHODIMP QueryContinueDrag(BOOL escape, DWORD keys) override {
        // Escape is tested first, so it cancels whatever the state of the button.
        if (escape)
            return DRAGDROP_S_CANCEL;
        return keys & MK_LBUTTON ? S_OK : DRAGDROP_S_DROP;
    }
    STDMETHODIMP GiveFeedback(DWORD effect) override {
        // Records each effect reported during the drag, so a test can check what the user would
        // have been shown, then leaves the cursor to the system.
        feedback.push_back(effect);
        return DRAGDROP_S_USEDEFAULTCURSORS;
    }
    std::vector<DWORD> feedback;
};

// A target that logs what it hears and keeps the text dropped.
class LoggingTarget final : public telvio::com::RefCounted<telvio::com::Answers<IDropTarget, IID_IDropTarget>> {
public:
    explicit LoggingTarget(DWORD offer) : offer_(offer) {}
    STDMETHODIMP DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        log += "enter ";
        FORMATETC f{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        *effect &= data->QueryGetData(&f) == S_OK ? offer_ : DROPEFFECT_NONE;
        return S_OK;
    }
    // No data object is passed here, so the answer rests on the offer alone.
    STDMETHODIMP DragOver(DWORD, POINTL, DWORD* effect) override {
        log += "over ";
        *effect &= offer_;
        return S_OK;
    }
    STDMETHODIMP DragLeave() override {
        log += "leave ";
        return S_OK;
    }
    STDMETHODIMP Drop(IDataObject* data, DWORD, POINTL pt, DWORD* effect) override {
        log += "drop ";
        // The point arrives in screen coordinates and is kept as it is.
        dropAt = {pt.x, pt.y};
        FORMATETC f{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM m{};
        if (data->GetData(&f, &m) == S_OK) {
            // Reads up to the terminator that TextData puts in the block. The assignment copies
            // the text, so the block can be unlocked and released straight after.
            text = static_cast<const char*>(GlobalLock(m.hGlobal));
            GlobalUnlock(m.hGlobal);
            ReleaseStgMedium(&m);
        }
        *effect &= offer_;
        return S_OK;
    }
    std::string log, text;
    POINT dropAt{};

private:
    // The effects this target is willing to accept, as DROPEFFECT flags.
    DWORD offer_;
};

class DragDropTest : public ::testing::Test {
protected:
    void SetUp() override {
        // S_OK, and not S_FALSE, means that OLE was not already initialized on this thread, so the
        // previous test's teardown was balanced.
        ASSERT_EQ(OleInitialize(nullptr), S_OK);
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "DragDropTestWindow";
        // The class is never unregistered. In later tests of the same process this call fails and
        // the first registration serves.
        RegisterClassA(&wc);
        // The tests' screen points depend on these positions. The first window spans x 10 to 110
        // and the second 300 to 400, so x 50 is in the first, 200 between them and 340 in the
        // second.
        from_ = CreateWindowExA(0, "DragDropTestWindow", "From", WS_POPUP | WS_VISIBLE, 10, 10, 100, 100, nullptr,
                                nullptr, nullptr, nullptr);
        to_ = CreateWindowExA(0, "DragDropTestWindow", "To", WS_POPUP | WS_VISIBLE, 300, 10, 100, 100, nullptr, nullptr,
                              nullptr, nullptr);
        // The popup has no frame, so the child covers x 320 to 360 and y 30 to 70 on the screen.
        // Both (340, 50) and (345, 52) fall inside it.
        child_ = CreateWindowExA(0, "DragDropTestWindow", "", WS_CHILD | WS_VISIBLE, 20, 20, 40, 40, to_, nullptr,
                                 nullptr, nullptr);
        ASSERT_TRUE(from_ && to_ && child_);
        telvio::testing::PumpMessages();
    }
    void TearDown() override {
        DestroyWindow(from_);
        // This destroys the child as well. The windows go before OleUninitialize, while drag and
        // drop is still available to drop any registration.
        DestroyWindow(to_);
        OleUninitialize();
    }
    // Presses in the first window, then queues the rest of the gesture; DoDragDrop reads it from the queue.
    HRESULT Drag(const std::vector<std::function<void()>>& gesture, DWORD allowed, DWORD* effect,
                 ButtonSource* source = nullptr) {
        SetForegroundWindow(from_); // keys go to the focus window, whose thread runs the drag
        SetFocus(from_);
        EXPECT_EQ(GetFocus(), from_);
        InjectMouseMove({50, 50});
        InjectMouseButton(MouseButton::Left, true, {50, 50});
        // Handles the press now, so the button is already down when the drag starts. The steps
        // injected below stay in the queue.
        telvio::testing::PumpMessages();
        // All steps are injected beforehand because DoDragDrop does not return until the drag
        // ends. A gesture must therefore include a release or Escape, or the call would keep
        // waiting.
        for (const auto& step : gesture)
            step();
        auto* data = new TextData("Quendravel");
        // New objects start with a count of zero, so the creator takes the first reference itself.
        data->AddRef();
        ButtonSource* own = nullptr;
        // A caller that wants to inspect the feedback passes its own source and keeps ownership;
        // otherwise one is made here and released after the drag.
        if (!source) {
            own = new ButtonSource;
            own->AddRef();
            source = own;
        }
        const HRESULT hr = DoDragDrop(data, source, allowed, effect);
        if (own)
            own->Release();
        // Zero shows that neither the drag loop nor the target kept hold of the data.
        EXPECT_EQ(data->Release(), 0u);
        return hr;
    }
    HWND from_ = nullptr, to_ = nullptr, child_ = nullptr;
};

TEST_F(DragDropTest, ReleaseOverATargetDropsTheDataWithTheEffectBothAllow) {
    auto* target = new LoggingTarget(DROPEFFECT_MOVE | DROPEFFECT_COPY);
    target->AddRef();
    ASSERT_EQ(RegisterDragDrop(to_, target), S_OK);
    // A window takes one target at a time, even when the same one is offered again.
    EXPECT_EQ(RegisterDragDrop(to_, target), DRAGDROP_E_ALREADYREGISTERED);
    auto* source = new ButtonSource;
    source->AddRef();
    // Preset to a value no drag reports, so the check below proves that DoDragDrop wrote the
    // result.
    DWORD effect = 99;
    // Over the child window: its registered parent is the target.
    const HRESULT hr = Drag({[] {
                                 InjectMouseMove({200, 50});
                             },
                             [] {
                                 InjectMouseMove({340, 50});
                             },
                             [] {
                                 InjectMouseMove({345, 52});
                             },
                             [] {
                                 InjectMouseButton(MouseButton::Left, false, {345, 52});
                             }},
                            DROPEFFECT_MOVE, &effect, source);
    EXPECT_EQ(hr, DRAGDROP_S_DROP);
    // The source allows only MOVE, so COPY drops out of the target's offer.
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_MOVE));
    EXPECT_EQ(target->log, "enter over drop "); // the two moves over it come as one
    EXPECT_EQ(target->text, "Quendravel");
    EXPECT_EQ(target->dropAt.x, 345);
    // Feedback: nothing over the first window and between them, the move over the target.
    ASSERT_FALSE(source->feedback.empty());
    // The drag starts over a window with no target, so the first feedback is no effect.
    EXPECT_EQ(source->feedback.front(), static_cast<DWORD>(DROPEFFECT_NONE));
    EXPECT_EQ(source->feedback.back(), static_cast<DWORD>(DROPEFFECT_MOVE));
    source->Release();
    EXPECT_EQ(RevokeDragDrop(to_), S_OK);
    EXPECT_EQ(RevokeDragDrop(to_), DRAGDROP_E_NOTREGISTERED);
    // Zero here means that revoking gave back the registration's reference.
    EXPECT_EQ(target->Release(), 0u);
}

TEST_F(DragDropTest, EscapeCancelsAndAReleaseElsewhereDropsNothing) {
    auto* target = new LoggingTarget(DROPEFFECT_MOVE);
    target->AddRef();
    ASSERT_EQ(RegisterDragDrop(to_, target), S_OK);
    DWORD effect = 99;
    // Escape arrives while the button is still down over the target. The target hears a leave and
    // no drop, although a release over it follows in the queue.
    EXPECT_EQ(Drag({[] {
                        InjectMouseMove({340, 50});
                    },
                    [] { InjectKey(VK_ESCAPE, true); }, [] { InjectKey(VK_ESCAPE, false); },
                    [] {
                        InjectMouseButton(MouseButton::Left, false, {340, 50});
                    }},
                   DROPEFFECT_MOVE, &effect),
              DRAGDROP_S_CANCEL);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
    EXPECT_EQ(target->log, "enter leave ");
    // The drag ended at Escape, so input queued after it may be left over. It is drained here so
    // that the next drag doesn't read a stale release.
    telvio::testing::PumpMessages();

    target->log.clear();
    effect = 99;
    // The cursor leaves the target before the button is released between the windows. The result
    // is still DRAGDROP_S_DROP, since it tells how the gesture ended; the effect tells that
    // nothing was taken.
    EXPECT_EQ(Drag({[] {
                        InjectMouseMove({340, 50});
                    },
                    [] {
                        InjectMouseMove({200, 50});
                    },
                    [] {
                        InjectMouseButton(MouseButton::Left, false, {200, 50});
                    }},
                   DROPEFFECT_MOVE, &effect),
              DRAGDROP_S_DROP);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
    EXPECT_EQ(target->log, "enter leave ");

    // A target that refuses every effect is left without a drop.
    auto* copyOnly = new LoggingTarget(DROPEFFECT_COPY);
    copyOnly->AddRef();
    // The old target has to be revoked before the window accepts another.
    ASSERT_EQ(RevokeDragDrop(to_), S_OK);
    ASSERT_EQ(RegisterDragDrop(to_, copyOnly), S_OK);
    effect = 99;
    EXPECT_EQ(Drag({[] {
                        InjectMouseMove({340, 50});
                    },
                    [] {
                        InjectMouseButton(MouseButton::Left, false, {340, 50});
                    }},
                   DROPEFFECT_MOVE, &effect),
              DRAGDROP_S_DROP);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
    // The release over a target whose effect came out as none ends in a leave, so Drop is not
    // called.
    EXPECT_EQ(copyOnly->log, "enter over leave ");
    // Destroying the window gives up its registration and its reference.
    DestroyWindow(to_);
    // Cleared so that the teardown doesn't pass on a handle that is already destroyed.
    to_ = nullptr;
    EXPECT_EQ(copyOnly->Release(), 0u);
    EXPECT_EQ(target->Release(), 0u);
}

TEST_F(DragDropTest, ArgumentsAreChecked) {
    DWORD effect = 0;
    auto* source = new ButtonSource;
    source->AddRef();
    EXPECT_EQ(DoDragDrop(nullptr, source, DROPEFFECT_MOVE, &effect), E_INVALIDARG);
    EXPECT_EQ(RegisterDragDrop(to_, nullptr), E_INVALIDARG);
    auto* target = new LoggingTarget(DROPEFFECT_MOVE);
    target->AddRef();
    // This number stands for no window, so registering and revoking must both refuse it.
    EXPECT_EQ(RegisterDragDrop(reinterpret_cast<HWND>(0x7777), target), DRAGDROP_E_INVALIDHWND);
    EXPECT_EQ(RevokeDragDrop(reinterpret_cast<HWND>(0x7777)), DRAGDROP_E_INVALIDHWND);
    // Zero shows that the refused registration kept no reference to the target.
    EXPECT_EQ(target->Release(), 0u);
    source->Release();

    FORMATETC formats[2] = {{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
                            {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}};
    IEnumFORMATETC* e = nullptr;
    ASSERT_EQ(CreateFormatEnumerator(2, formats, &e), S_OK);
    FORMATETC got[3] = {};
    ULONG n = 0;
    // Three are requested from two, so the call returns S_FALSE with a count of two, and the
    // formats come back in the order given.
    EXPECT_EQ(e->Next(3, got, &n), S_FALSE);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(got[1].cfFormat, CF_HDROP);
    e->Release();
}

} // namespace
