/*
 * Drives the COM runtime against a real in-process server: initialisation counts per thread, class
 * lookup through the registry, loading and unloading of the module, ProgIDs and aggregation. Tests
 * that create objects from the server install it first, then initialise COM on their thread, and
 * undo that at the end. Unloading is watched from outside: the test drops its references, calls
 * CoFreeUnusedLibraries and asks GetModuleHandleA whether the server's path is still loaded.
 * Registry and loaded modules are shared by the whole process, and the first test needs the
 * server's class to be unregistered when it starts.
 */
#include "ComTestSupport.h"

#include "com/objbase.h"
#include "com/oleauto.h"
#include "win32/registry.h"
#include "win32/thread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

using comtest::InstallTestServer;

namespace {

// Reads a string value under HKEY_CLASSES_ROOT, the key's default one when name is null. A missing
// key and a missing value give different marker texts, so a test can tell an unregistered class
// from an incomplete one. A value too long for the 512 bytes also comes back as "<no value>".
std::string RegDefault(const std::string& key, const char* name = nullptr) {
    // Zeroed, so a short value stored without its terminator still ends properly.
    char data[512] = {};
    DWORD size = sizeof data, type = 0;
    HKEY h;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return "<missing>";
    LONG rc = RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(h);
    return rc == ERROR_SUCCESS ? std::string(data) : "<no value>";
}

} // namespace

// The order of the calls matters here: each result depends on the count and the threading model
// that the earlier calls left on this thread.
TEST(ComRuntime, InitialisationIsCountedPerThreadAndRequiredForCreation) {
    IUnknown* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // S_FALSE is a success that counts as well, so it needs its own CoUninitialize.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    // The thread already has the single-threaded model. A refused call adds nothing to the count
    // and must not be balanced.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(OleInitialize(nullptr), S_FALSE);
    // Initialised, the class is just not registered.
    EXPECT_EQ(CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);
    // Another thread has its own count.
    std::thread([] {
        IUnknown* other = nullptr;
        EXPECT_EQ(CoGetClassObject(CLSID_ComTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&other)),
                  CO_E_NOTINITIALIZED);
        // S_OK, although the first thread is initialised with the other model at this moment:
        // neither count nor model is shared between threads.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // OLE needs the single-threaded model, so it refuses this thread. Only the CoInitializeEx
        // before it is left to balance.
        EXPECT_EQ(OleInitialize(nullptr), RPC_E_CHANGED_MODE);
        CoUninitialize();
    }).join();
    // Three calls succeeded above, two CoInitialize and one OleInitialize, and these three take
    // them back to zero.
    OleUninitialize();
    CoUninitialize();
    CoUninitialize();
    CoUninitialize(); // unbalanced: ignored
    EXPECT_EQ(CoGetClassObject(CLSID_ComTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&object)),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); // a fresh start may pick the other model
    CoUninitialize();
}

TEST(ComRuntime, CreatesTheRegisteredServerAndUnloadsItWhenUnused) {
    InstallTestServer();
    // What DllRegisterServer wrote through the helper.
    EXPECT_EQ(RegDefault("CLSID\\{5E1F0C2A-7A51-4C4B-9E55-00C0FFEE0101}\\InprocServer32"), comtest::kServerPath);
    EXPECT_EQ(RegDefault("CLSID\\{5E1F0C2A-7A51-4C4B-9E55-00C0FFEE0101}\\InprocServer32", "ThreadingModel"), "Both");
    // The ProgID without a version names the current versioned one.
    EXPECT_EQ(RegDefault("Telvio.ComTest\\CurVer"), "Telvio.ComTest.1");
    ASSERT_EQ(CoInitialize(nullptr), S_OK);

    IDispatch* dispatch = nullptr;
    // The context is a mask: one kind of server that is registered is enough, and here that is the
    // in-process one.
    ASSERT_EQ(CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&dispatch)),
              S_OK);
    EXPECT_EQ(telvio::com::ThreadingModelOf(CLSID_ComTestObject), "Both");
    IUnknown* none = nullptr;
    // A refused QueryInterface must also null the result, which the next check relies on.
    EXPECT_EQ(dispatch->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    // Asked for a local server only, the runtime does not fall back to the in-process registration
    // and reports the class as not registered.
    EXPECT_EQ(CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&none)),
              REGDB_E_CLASSNOTREG);

    // A live object keeps the module loaded.
    CoFreeUnusedLibraries();
    // The module has to be asked before it goes: unloading it under a live object would leave
    // `dispatch` pointing at unmapped code.
    EXPECT_NE(GetModuleHandleA(comtest::kServerPath), nullptr);
    // The object's last reference. The release alone does not unload anything; the next
    // CoFreeUnusedLibraries does.
    dispatch->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandleA(comtest::kServerPath), nullptr);

    // A locked factory also keeps it.
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_ComTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // The lock belongs to the module and not to this pointer, so it still holds after the factory
    // is released.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    CoFreeUnusedLibraries();
    // Fatal, since the unlock below is meant for this loaded copy and its count.
    ASSERT_NE(GetModuleHandleA(comtest::kServerPath), nullptr);
    // The module is still loaded by the runtime, so a new factory reaches the same lock count.
    ASSERT_EQ(CoGetClassObject(CLSID_ComTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandleA(comtest::kServerPath), nullptr);
    CoUninitialize();
}

// The unused servers freed between the module's load and its factory's making: the factory keeps its module.
TEST(ComRuntime, AFactoryMadeWhileUnusedServersAreFreedKeepsItsModule) {
    // Covers the moment when the module is loaded but has no object, factory or lock yet, and so
    // looks unused to CoFreeUnusedLibraries.
    InstallTestServer();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(setenv("COMTEST_FREE_UNUSED_BEFORE_THE_FACTORY", "1", 1), 0);
    IClassFactory* factory = nullptr;
    HRESULT got = CoGetClassObject(CLSID_ComTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory));
    // Cleared before the first assertion on the result, so a failure cannot leave the variable set
    // for later tests.
    unsetenv("COMTEST_FREE_UNUSED_BEFORE_THE_FACTORY");
    ASSERT_EQ(got, S_OK);
    ASSERT_NE(GetModuleHandleA(comtest::kServerPath), nullptr) << "the factory outlived its module";
    IDispatch* dispatch = nullptr;
    // Runs code of the module through the factory, which works only if the module is really still
    // mapped.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    // From here the object alone keeps the module loaded.
    factory->Release();
    ASSERT_NE(dispatch, nullptr);
    dispatch->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandleA(comtest::kServerPath), nullptr) << "once unused it still goes";
    CoUninitialize();
}

TEST(ComRuntime, ReportsBrokenRegistrations) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // Three registrations that fail one step later each: the module is not found, the module has
    // no DllGetClassObject, and the module's DllGetClassObject does not know the class.
    CLSID missingModule, noEntry, otherClass;
    ASSERT_TRUE(telvio::com::GuidFromString("{11111111-2222-3333-4444-555555555555}", &missingModule));
    ASSERT_TRUE(telvio::com::GuidFromString("{11111111-2222-3333-4444-666666666666}", &noEntry));
    ASSERT_TRUE(telvio::com::GuidFromString("{11111111-2222-3333-4444-777777777777}", &otherClass));
    // Creates the keys on the way and sets the default value of the last one, which is where the
    // runtime looks for the module's path.
    RegSetValueA(HKEY_CLASSES_ROOT, "CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", REG_SZ,
                 "C:\\Nowhere\\Missing.dll", 0);
    // A module without DllGetClassObject (a plain library), and the test server asked for a class it lacks.
    InstallTestServer();
    // Anything but Failed will do, since the link may be there already.
    ASSERT_NE(telvio::win32::InstallModuleLink("C:\\ComTest\\Plain.dll", COM_PLAIN_MODULE_PATH),
              telvio::win32::LinkResult::Failed);
    RegSetValueA(HKEY_CLASSES_ROOT, "CLSID\\{11111111-2222-3333-4444-666666666666}\\InprocServer32", REG_SZ,
                 "C:\\ComTest\\Plain.dll", 0);
    RegSetValueA(HKEY_CLASSES_ROOT, "CLSID\\{11111111-2222-3333-4444-777777777777}\\InprocServer32", REG_SZ,
                 comtest::kServerPath, 0);
    IUnknown* object = nullptr;
    EXPECT_EQ(CoCreateInstance(missingModule, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
              CO_E_DLLNOTFOUND);
    EXPECT_EQ(CoCreateInstance(noEntry, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
              CO_E_ERRORINDLL);
    EXPECT_EQ(CoCreateInstance(otherClass, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
              CLASS_E_CLASSNOTAVAILABLE);
    // None of the three failures left a pointer behind.
    EXPECT_EQ(object, nullptr);
    // The class that gave CO_E_ERRORINDLL above now gives E_POINTER, so the result pointer is
    // checked before the module is tried.
    EXPECT_EQ(CoCreateInstance(noEntry, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
    CoUninitialize();
}

TEST(ComRuntime, ProgIdsAndUnregistration) {
    InstallTestServer();
    CLSID clsid;
    // The lookups between ProgID and class only read the registry, so they work here before
    // CoInitialize.
    EXPECT_EQ(CLSIDFromProgID(u"Telvio.ComTest.1", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ComTestObject);
    EXPECT_EQ(CLSIDFromProgID(u"telvio.comtest", &clsid), S_OK); // registry names ignore case
    // CLSIDFromString takes a ProgID as well as the form in braces.
    EXPECT_EQ(CLSIDFromString(u"Telvio.ComTest", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ComTestObject);
    EXPECT_EQ(CLSIDFromProgID(u"Telvio.Nothing", &clsid), CO_E_CLASSSTRING);
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_ComTestObject, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), u"Telvio.ComTest.1");
    // The string was allocated for the caller, who has to free it with the task allocator.
    CoTaskMemFree(progId);

    // Another class took over the independent ProgID: unregistering leaves it alone.
    RegSetValueA(HKEY_CLASSES_ROOT, "Telvio.ComTest\\CLSID", REG_SZ, "{11111111-2222-3333-4444-555555555555}", 0);
    // Removes the class key and the versioned ProgID, which are still the server's own, but must
    // compare the class under the independent one before touching it.
    EXPECT_EQ(comtest::CallServerEntry("DllUnregisterServer"), S_OK);
    EXPECT_EQ(RegDefault("CLSID\\{5E1F0C2A-7A51-4C4B-9E55-00C0FFEE0101}"), "<missing>");
    EXPECT_EQ(RegDefault("Telvio.ComTest.1"), "<missing>");
    EXPECT_EQ(RegDefault("Telvio.ComTest\\CLSID"), "{11111111-2222-3333-4444-555555555555}");
    EXPECT_EQ(ProgIDFromCLSID(CLSID_ComTestObject, &progId), REGDB_E_CLASSNOTREG);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IUnknown* object = nullptr;
    EXPECT_EQ(
        CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
        REGDB_E_CLASSNOTREG);
    CoUninitialize();
}

namespace {

// An outer object that aggregates the test object and exposes its IDispatch as its own.
struct Outer : IUnknown {
    // Starts at 1 for the test itself, so a reference that the inner object takes on its outer one
    // shows as 2. The object lives on the stack, so Release only counts and never deletes.
    ULONG refs = 1;
    // The inner object's own unknown, which does not delegate. It is owned here and released by
    // the test.
    IUnknown* inner = nullptr;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        // Answered here and never by the inner object: whoever asks for IUnknown through whichever
        // interface must get the same pointer.
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        // No AddRef here, because the inner object's QueryInterface already takes the reference,
        // and the interface it returns counts on this object.
        if (IsEqualIID(riid, IID_IDispatch))
            return inner->QueryInterface(riid, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
};

} // namespace

TEST(ComRuntime, AggregatedObjectDelegatesToItsOuterUnknown) {
    InstallTestServer();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    Outer outer;
    IDispatch* refused = nullptr;
    // An aggregate must ask for the inner unknown.
    EXPECT_EQ(CoCreateInstance(CLSID_ComTestObject, &outer, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&refused)),
              CLASS_E_NOAGGREGATION);
    // The outer object is passed in but not counted. A reference from the inner object to its
    // owner would be a cycle that keeps both alive.
    ASSERT_EQ(CoCreateInstance(CLSID_ComTestObject, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    EXPECT_EQ(outer.refs, 1u); // the inner unknown counts its own references

    IDispatch* dispatch = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    EXPECT_EQ(outer.refs, 2u); // the inner object's interface counts on the outer one
    // Identity is the outer object's.
    IUnknown* identity = nullptr;
    // The inner object's interface passes the question on to Outer::QueryInterface, which answers
    // with itself and adds a reference; identity->Release() takes it back.
    ASSERT_EQ(dispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    // And the outer object's interfaces only: the inner one's container is not reachable through it.
    IUnknown* container = nullptr;
    // This too ends in Outer::QueryInterface, which knows only IUnknown and IDispatch.
    EXPECT_EQ(dispatch->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&container)), E_NOINTERFACE);
    dispatch->Release();
    EXPECT_EQ(outer.refs, 1u);

    // The inner unknown still answers its own interfaces, and its last release destroys the object.
    HMODULE loaded = GetModuleHandleA(comtest::kServerPath);
    ASSERT_NE(loaded, nullptr);
    using CanUnload = HRESULT (*)();
    auto canUnload = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(GetProcAddress(loaded, "DllCanUnloadNow")));
    ASSERT_NE(canUnload, nullptr);
    // S_FALSE means that the module is still in use: the aggregated object lives, though all its
    // delegating interfaces have been released.
    EXPECT_EQ(canUnload(), S_FALSE);
    // Destroys the inner object, so outer.inner must not be used after this.
    outer.inner->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandleA(comtest::kServerPath), nullptr);
    CoUninitialize();
}
