/*
 * Exercises property bags, registry key monikers and the running object table against real
 * registry keys and the test server's class. The registry test writes two instance keys,
 * enumerates them as monikers, and binds each one to its storage and to its object. The table test
 * registers one object twice under equal names and follows it until both registrations are gone.
 * Both need the test server installed and COM initialised before an object is created, and both
 * check final reference counts.
 */
#include "ComTestSupport.h"

#include "com/objidl.h"
#include "win32/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using comtest::Var;

namespace {

// Asks for VT_BSTR, so the bag must deliver or convert to a string. The outcome of the read goes
// out through hr, which the caller has to check.
std::string ReadString(IPropertyBag* bag, const char16_t* name, HRESULT* hr) {
    Var v;
    v.vt = VT_BSTR;
    *hr = bag->Read(name, &v, nullptr);
    // bstrVal shares a union with the other values, so it is read only when the type still says
    // BSTR.
    return telvio::com::BstrToAnsi(v.vt == VT_BSTR ? v.bstrVal : nullptr);
}

// The moniker allocates the name with the task allocator; it is copied before being freed, and the
// result needs no cleanup.
std::u16string DisplayName(IMoniker* m) {
    LPOLESTR name = nullptr;
    EXPECT_EQ(m->GetDisplayName(nullptr, nullptr, &name), S_OK);
    std::u16string result = name ? name : u"";
    CoTaskMemFree(name);
    return result;
}

} // namespace

TEST(ComPropertyBag, MemoryBagKeepsCopiesAndConvertsOnRead) {
    IPropertyBag* bag = nullptr;
    ASSERT_EQ(telvio::com::CreateMemoryPropertyBag(&bag), S_OK);
    Var text("1200"), flag;
    flag.vt = VT_BOOL;
    flag.boolVal = VARIANT_TRUE;
    ASSERT_EQ(bag->Write(u"Width", &text), S_OK);
    ASSERT_EQ(bag->Write(u"Enabled", &flag), S_OK);
    VariantClear(&text); // the bag holds its own copy

    // The type set before Read is the type asked for: an empty variant takes the stored type,
    // VT_I4 has the text "1200" converted to 1200. The spellings WIDTH and width show that names
    // ignore case.
    Var natural, asNumber, mismatch;
    ASSERT_EQ(bag->Read(u"WIDTH", &natural, nullptr), S_OK);
    EXPECT_EQ(natural.vt, VT_BSTR);
    asNumber.vt = VT_I4;
    ASSERT_EQ(bag->Read(u"width", &asNumber, nullptr), S_OK);
    EXPECT_EQ(asNumber.lVal, 1200);
    // A boolean cannot become an interface pointer, so the read fails with a mismatch and not as a
    // missing name.
    mismatch.vt = VT_DISPATCH;
    EXPECT_EQ(bag->Read(u"Enabled", &mismatch, nullptr), DISP_E_TYPEMISMATCH);
    Var missing;
    EXPECT_EQ(bag->Read(u"Height", &missing, nullptr), E_INVALIDARG);
    EXPECT_EQ(bag->Release(), 0u);
}

TEST(ComMoniker, RegistryKeysEnumerateBindToTheirClassAndGiveTheirValues) {
    // The class has to be registered for the first moniker to bind to it further down.
    comtest::InstallTestServer();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const char* category = "Software\\ComTest\\Instances";
    IEnumMoniker* enumerator = nullptr;
    // An absent or empty category enumerates nothing, with S_FALSE.
    EXPECT_EQ(telvio::com::CreateRegistryKeyEnumerator(HKEY_CURRENT_USER, category, &enumerator), S_FALSE);
    EXPECT_EQ(enumerator, nullptr);

    // Two instances: one of the test class, one naming no class.
    {
        IPropertyBag* writer = nullptr;
        ASSERT_EQ(
            telvio::com::CreateRegistryPropertyBag(HKEY_CURRENT_USER, "Software\\ComTest\\Instances\\First", &writer),
            S_OK);
        // The merit goes in as a long and is expected in the registry as a REG_DWORD; the strings
        // are what the moniker reads back.
        Var name("First tuner"), clsid("{5E1F0C2A-7A51-4C4B-9E55-00C0FFEE0101}"), merit(0x600000);
        ASSERT_EQ(writer->Write(u"FriendlyName", &name), S_OK);
        ASSERT_EQ(writer->Write(u"CLSID", &clsid), S_OK);
        ASSERT_EQ(writer->Write(u"Merit", &merit), S_OK);
        writer->Release();
        // Sets the key's default value, which also creates the key. No CLSID is written, so this
        // instance names no class.
        RegSetValueA(HKEY_CURRENT_USER, "Software\\ComTest\\Instances\\Second", REG_SZ, "unused", 0);
        HKEY key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\ComTest\\Instances\\Second", 0, KEY_WRITE, &key),
                  ERROR_SUCCESS);
        const char second[] = "Second tuner";
        // sizeof counts the terminating null, which belongs to the stored size of a REG_SZ value.
        RegSetValueExA(key, "FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(second), sizeof second);
        BYTE blob[] = {1, 2, 3};
        RegSetValueExA(key, "FilterData", 0, REG_BINARY, blob, sizeof blob);
        RegCloseKey(key);
    }
    // The stored forms.
    DWORD type = 0, merit = 0, size = sizeof merit;
    HKEY first;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\ComTest\\Instances\\First", 0, KEY_READ, &first),
              ERROR_SUCCESS);
    ASSERT_EQ(RegQueryValueExA(first, "Merit", nullptr, &type, reinterpret_cast<BYTE*>(&merit), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(merit, 0x600000u);
    RegCloseKey(first);

    ASSERT_EQ(telvio::com::CreateRegistryKeyEnumerator(HKEY_CURRENT_USER, category, &enumerator), S_OK);
    IMoniker* monikers[3] = {};
    ULONG fetched = 0;
    // Asking for three with two keys present returns both, and S_FALSE because the request was not
    // filled.
    EXPECT_EQ(enumerator->Next(3, monikers, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    // The count pointer may be null only when a single item is asked for.
    EXPECT_EQ(enumerator->Next(1, monikers + 2, nullptr), S_FALSE);
    IEnumMoniker* clone = nullptr;
    ASSERT_EQ(enumerator->Reset(), S_OK);
    ASSERT_EQ(enumerator->Skip(1), S_OK);
    // The clone takes over the position, here past the first key, so its next moniker equals
    // monikers[1].
    ASSERT_EQ(enumerator->Clone(&clone), S_OK);
    IMoniker* again = nullptr;
    ASSERT_EQ(clone->Next(1, &again, nullptr), S_OK);
    EXPECT_EQ(again->IsEqual(monikers[1]), S_OK);
    EXPECT_EQ(again->IsEqual(monikers[0]), S_FALSE);
    again->Release();
    clone->Release();
    enumerator->Release();

    std::vector<std::string> names;
    for (ULONG i = 0; i < fetched; ++i) {
        IPropertyBag* bag = nullptr;
        ASSERT_EQ(monikers[i]->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
        HRESULT hr;
        names.push_back(ReadString(bag, u"FriendlyName", &hr));
        EXPECT_EQ(hr, S_OK);
        bag->Release();
    }
    // The keys come in the order First, Second; the checks below rely on that when they index the
    // array.
    EXPECT_EQ(names, (std::vector<std::string>{"First tuner", "Second tuner"}));

    // The first binds to its class; the second names none; binary values have no VARIANT form here.
    IDispatch* object = nullptr;
    ASSERT_EQ(monikers[0]->BindToObject(nullptr, nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)), S_OK);
    object->Release();
    EXPECT_EQ(monikers[1]->BindToObject(nullptr, nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)),
              MK_E_NOOBJECT);
    // The pointer still held the object released above, so null here proves that the failing call
    // cleared it.
    EXPECT_EQ(object, nullptr);
    IPropertyBag* bag = nullptr;
    ASSERT_EQ(monikers[1]->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
    Var blob, number;
    // E_FAIL tells a value that exists but cannot be converted from one that is absent, which
    // gives E_INVALIDARG.
    EXPECT_EQ(bag->Read(u"FilterData", &blob, nullptr), E_FAIL);
    EXPECT_EQ(bag->Read(u"Missing", &blob, nullptr), E_INVALIDARG);
    bag->Release();
    IMoniker* gone = nullptr;
    // Making a moniker for an absent key succeeds; the absence shows only when it is bound.
    ASSERT_EQ(telvio::com::CreateRegistryKeyMoniker(HKEY_CURRENT_USER, "Software\\ComTest\\Gone", &gone), S_OK);
    EXPECT_EQ(gone->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)), MK_E_NOSTORAGE);
    gone->Release();
    for (ULONG i = 0; i < fetched; ++i)
        EXPECT_EQ(monikers[i]->Release(), 0u);
    CoUninitialize();
}

TEST(ComRunningObjects, RegisterFindAndRevokeByName) {
    IRunningObjectTable* rot = nullptr;
    // The table is refused until this thread has initialised COM.
    EXPECT_EQ(GetRunningObjectTable(0, &rot), CO_E_NOTINITIALIZED);
    comtest::InstallTestServer();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(GetRunningObjectTable(0, &rot), S_OK);
    IUnknown* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    // name and sameName are separate monikers with equal text, so the lookups below must match by
    // name and not by pointer.
    IMoniker *name = nullptr, *sameName = nullptr, *otherName = nullptr;
    ASSERT_EQ(CreateItemMoniker(u"!", u"Graph 1", &name), S_OK);
    ASSERT_EQ(CreateItemMoniker(u"!", u"Graph 1", &sameName), S_OK);
    ASSERT_EQ(CreateItemMoniker(u"!", u"Graph 2", &otherName), S_OK);
    EXPECT_EQ(DisplayName(name), u"!Graph 1");

    EXPECT_EQ(rot->IsRunning(sameName), S_FALSE);
    EXPECT_EQ(sameName->IsRunning(nullptr, nullptr, nullptr), S_FALSE);
    DWORD cookie = 0, second = 0;
    ASSERT_EQ(rot->Register(0, object, name, &cookie), S_OK);
    // A second registration under an equal name is still made. The code is a success code that
    // warns of the duplicate, and the new cookie must be revoked separately.
    EXPECT_EQ(rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, object, sameName, &second), MK_S_MONIKERALREADYREGISTERED);
    EXPECT_NE(cookie, second);
    EXPECT_EQ(rot->IsRunning(sameName), S_OK);
    EXPECT_EQ(sameName->IsRunning(nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(rot->IsRunning(otherName), S_FALSE);

    IUnknown* found = nullptr;
    ASSERT_EQ(rot->GetObject(sameName, &found), S_OK);
    EXPECT_EQ(found, object);
    // GetObject added a reference; keeping it would break the final count of zero.
    found->Release();
    EXPECT_EQ(rot->GetObject(otherName, &found), MK_E_UNAVAILABLE);
    IDispatch* bound = nullptr;
    // An item moniker has no class to create, so binding finds the object through the running
    // table, and fails for a name that is not registered.
    ASSERT_EQ(sameName->BindToObject(nullptr, nullptr, IID_IDispatch, reinterpret_cast<void**>(&bound)), S_OK);
    bound->Release();
    EXPECT_EQ(otherName->BindToObject(nullptr, nullptr, IID_IDispatch, reinterpret_cast<void**>(&bound)),
              MK_E_NOOBJECT);

    // The time is set by cookie and read back by name.
    FILETIME stamp = {123, 456}, read = {};
    EXPECT_EQ(rot->NoteChangeTime(cookie, &stamp), S_OK);
    EXPECT_EQ(rot->GetTimeOfLastChange(name, &read), S_OK);
    EXPECT_EQ(read.dwLowDateTime, 123u);

    IEnumMoniker* running = nullptr;
    ASSERT_EQ(rot->EnumRunning(&running), S_OK);
    IMoniker* listed[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(running->Next(3, listed, &fetched), S_FALSE);
    // Each registration is listed, although both have the same name and object.
    EXPECT_EQ(fetched, 2u);
    for (ULONG i = 0; i < fetched; ++i)
        listed[i]->Release();
    running->Release();

    // The table holds the object until both registrations are revoked.
    EXPECT_EQ(rot->Revoke(cookie), S_OK);
    // A cookie is good for one revoke. The name still counts as running through the second
    // registration.
    EXPECT_EQ(rot->Revoke(cookie), E_INVALIDARG);
    EXPECT_EQ(rot->IsRunning(name), S_OK);
    EXPECT_EQ(rot->Revoke(second), S_OK);
    EXPECT_EQ(rot->IsRunning(name), S_FALSE);
    // Zero proves that the table gave back its references to the object; the two monikers are
    // checked the same way.
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(name->Release(), 0u);
    EXPECT_EQ(sameName->Release(), 0u);
    otherName->Release();
    rot->Release();
    CoUninitialize();
}
