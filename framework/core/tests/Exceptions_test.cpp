/*
 * Checks the exception family and the owning COM pointer with real throws and a real reference
 * count. Catches turns the choice of a handler into a bool, so the class tree can be tested pair
 * by pair. CountedObject reports its destruction through an int of the test, which can still be
 * read once the object is gone. The pointer tests follow its count from 1 at creation down to 0,
 * which shows a lost or doubled release.
 */
#include "core/ComInterfacePointer.h"
#include "core/Exceptions.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// A COM object that counts its references and says when it was destroyed.
class CountedObject : public IUnknown {
public:
    explicit CountedObject(int* destroyed) : m_destroyed(destroyed) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override {
        if (!ppvObject)
            return E_POINTER;
        if (!IsEqualIID(riid, IID_IUnknown)) {
            *ppvObject = nullptr;
            return E_NOINTERFACE;
        }
        *ppvObject = static_cast<IUnknown*>(this);
        // The returned pointer is a reference of its own, which the caller must release.
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_references; }
    // Not inlined: the compiler cannot see the count, and would take a later Release for a use after delete.
    __attribute__((noinline)) STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --m_references;
        if (left == 0) {
            ++*m_destroyed;
            delete this;
        }
        // Returns the local copy, as the member is gone after the delete.
        return left;
    }
    ULONG References() const { return m_references; }

private:
    // Private, so that outside code cannot delete the object past its count.
    virtual ~CountedObject() = default;
    ULONG m_references = 1;
    int* m_destroyed;
};

template <class Caught, class Thrown> bool Catches(const Thrown& exception) {
    try {
        // Throws a copy of type Thrown, so the first handler matches when Caught is that class or
        // a public base of it.
        throw exception;
    } catch (const Caught&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

TEST(Exceptions, TheTreeDecidesWhichHandlerCatches) {
    EXPECT_TRUE(Catches<CKestoException>(CDispatcherException()));
    EXPECT_TRUE(Catches<CKestoException>(CReceiverException()));
    EXPECT_TRUE(Catches<CKestoException>(CIncrementalFileNamingException()));
    // CWin32MutexException reaches CBaseException through CWin32HandleSyncObjectException, a
    // branch beside CKestoException, so a handler for the latter lets it pass.
    EXPECT_FALSE(Catches<CKestoException>(CWin32MutexException()));
    EXPECT_TRUE(Catches<CWin32HandleSyncObjectException>(CWin32MutexException()));
    EXPECT_TRUE(Catches<CWin32BaseThreadException>(CMFCThreadException()));
    EXPECT_TRUE(Catches<CWin32HandleSyncObjectException>(CCLibThreadException()));
    EXPECT_FALSE(Catches<CWin32BaseThreadException>(CWin32EventException()));
    EXPECT_FALSE(Catches<CKestoException>(CComInterfacePointerException()));
    EXPECT_FALSE(Catches<CKestoException>(CCaptureDeviceException(E_FAIL)));
    EXPECT_TRUE(Catches<CBaseException>(CWin32AutoLockException()));
    EXPECT_TRUE(Catches<CBaseException>(CPlayListException()));
    static_assert(std::has_virtual_destructor_v<CBaseException>);
    static_assert(std::is_polymorphic_v<CWin32ThreadException>);
}

TEST(Exceptions, ResultCodeCarriersKeepTheirCode) {
    const HRESULT code = static_cast<HRESULT>(0x80040217);
    try {
        throw CCaptureDeviceException(code);
    } catch (const CCaptureDeviceException& e) {
        EXPECT_EQ(e.GetHResult(), code);
    }
    try {
        throw CDirectShowManagerException(E_NOINTERFACE);
    } catch (const CBaseException& e) {
        // The handler takes a reference, so the thrown object keeps its full type and the cast
        // finds it; catching by value would cut it down to CBaseException.
        const auto* carrier = dynamic_cast<const CDirectShowManagerException*>(&e);
        ASSERT_NE(carrier, nullptr);
        EXPECT_EQ(carrier->GetHResult(), E_NOINTERFACE);
    }
    const CCreateFiltergraphException original(E_OUTOFMEMORY);
    const CCreateFiltergraphException copy(original);
    EXPECT_EQ(copy.GetHResult(), E_OUTOFMEMORY);
    EXPECT_TRUE(FAILED(CCaptureDeviceException().GetHResult()));
}

TEST(ComInterfacePointer, OwnsOneReference) {
    int destroyed = 0;
    auto* object = new CountedObject(&destroyed);
    {
        CComInterfacePointer<IUnknown> holder(object); // takes over the creation reference
        EXPECT_EQ(object->References(), 1u);
        EXPECT_EQ(holder.operator->(), object);
        IUnknown* raw = holder;
        EXPECT_EQ(raw, object);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(ComInterfacePointer, OutParameterAndAttachRequireAnEmptyHolder) {
    // Emptied first, so that the trace searched for below comes from this test.
    telvio::win32::ClearDebugOutputForTesting();
    int destroyed = 0;
    auto* object = new CountedObject(&destroyed);
    CComInterfacePointer<IUnknown> source(object);
    CComInterfacePointer<IUnknown> target;
    // The holder's own operator& gives the address of its empty pointer, and QueryInterface puts a
    // second reference there.
    ASSERT_EQ(source->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&target)), S_OK);
    EXPECT_EQ(object->References(), 2u);

    EXPECT_THROW(static_cast<void>(&target), CComInterfacePointerException);
    EXPECT_EQ(static_cast<IUnknown*>(target), object); // unchanged
    EXPECT_THROW(target.Attach(object), CComInterfacePointerException);
    EXPECT_NE(telvio::win32::DebugOutputForTesting().find("ERR: CComInterfacePointer::operator& -> "),
              std::string::npos);

    target.Release();
    EXPECT_EQ(static_cast<IUnknown*>(target), nullptr);
    EXPECT_EQ(object->References(), 1u);
    // Attach adds no reference, so one is made for it: the count goes from 1 to 2, back to 1 with
    // target and to 0 with source. Without this call target would give up source's reference.
    object->AddRef();
    target.Attach(object);
    target.Release();
    source.Release();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(static_cast<IUnknown*>(source), nullptr);
    CComInterfacePointer<IUnknown> empty;
    empty.Release(); // nothing to release
}
