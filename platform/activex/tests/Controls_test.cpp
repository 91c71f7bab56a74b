// The five controls as the install step registers them: each created from the registry by its class
// identifier and driven through IDispatch by DISPID, with the types and effects its hosts rely on.
#include "activex/ActiveXIds.h"

#include "com/dispatch.h"
#include "com/objbase.h"
#include "com/oleauto.h"
#include "com/oleidl.h"
#include "testing/Prefix.h"
#include "testing/RunTool.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using telvio::com::InvokeDispatch;

namespace {

// Runs the setup tool on a build tree of linked control modules, then checks what it registered
// and drives the controls through IDispatch. The fixture repeats the installation for each test,
// and Make creates a control whose single reference the test releases itself, before TearDown
// frees the libraries. Arguments and results travel in Var, which clears itself. RegString reads a
// key's default value and answers "<missing>" when the query fails, so an existing key with an
// empty value can be told from an absent one.
std::string RegString(const std::string& key) {
    char value[512] = "";
    LONG size = sizeof value;
    if (RegQueryValueA(HKEY_CLASSES_ROOT, key.c_str(), value, &size) != ERROR_SUCCESS)
        return "<missing>";
    return value;
}

// Being a VARIANT itself, it can be passed by address to the dispatch calls. Copying is deleted
// because two copies would hold the same BSTR or interface pointer and each would free it.
struct Var : VARIANT {
    Var() { VariantInit(this); }
    ~Var() { VariantClear(this); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
};

class Controls : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        // The setup tool gets this directory as its build tree, so the links in it must exist
        // before the tool runs.
        const std::string build = HostPath("build");
        fs::create_directories(build + "/bin");
        fs::create_directories(build + "/lib");
        for (const char* name : {"Quorvel", "Fendra", "Lumeth", "Brisko", "Sarvil"})
            fs::create_symlink(std::string(ACTIVEX_MODULE_DIR) + "/" + name + ".so", build + "/lib/" + name + ".so");
        telvio::testing::ToolResult setup = telvio::testing::RunTool(ACTIVEX_SETUP_PATH, {"--build", build});
        ASSERT_EQ(setup.exitCode, 0) << setup.out << setup.err;
        // CoInitialize answers S_FALSE on a thread that is already initialised, so an
        // initialisation left over from an earlier test fails here.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    void TearDown() override {
        // Unused servers are unloaded while COM is still initialised, and both steps come before
        // the prefix is torn down.
        CoFreeUnusedLibraries();
        CoUninitialize();
        PrefixTest::TearDown();
    }

    IDispatch* Make(REFCLSID clsid) {
        IDispatch* control = nullptr;
        // A fatal gtest assertion cannot be used in a function that returns a value, so a failed
        // creation is recorded here and the callers stop on the null pointer.
        EXPECT_EQ(
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&control)),
            S_OK);
        return control;
    }
    static void Put(IDispatch* d, DISPID id, const VARIANT& value) {
        EXPECT_EQ(InvokeDispatch(d, id, DISPATCH_PROPERTYPUT, nullptr, &value, 1), S_OK) << id;
    }
    // Returns the result code instead of checking it, so the caller can stop before reading a
    // VARIANT that was not filled.
    static HRESULT Get(IDispatch* d, DISPID id, VARIANT* out) {
        return InvokeDispatch(d, id, DISPATCH_PROPERTYGET, out);
    }
};

} // namespace

TEST_F(Controls, TheInstallStepRegistersEachControlWithItsTypeName) {
    // The identifiers are written out rather than taken from ActiveXIds.h, so a changed constant
    // there does not change what is expected here.
    const struct {
        const char* clsid;
        const char* name;
        const char* file;
    } cases[] = {
        {"{55B0CBC3-7548-11D1-84EC-444553540000}", "Picture buttons control", "Quorvel.ocx"},
        {"{D26E46B0-C3BE-11D1-9376-00A024D24AFC}", "Edit field control", "Fendra.ocx"},
        {"{5C5C3E6C-DDC5-11D1-9376-00A024D24AFC}", "Text label control", "Lumeth.ocx"},
        {"{1337DC65-80AA-11D3-AD51-006008AB36B5}", "Level bar control", "Brisko.ocx"},
        {"{615EFA85-535F-11D4-AFEA-00A024EE3867}", "Time-shift bar control", "Sarvil.ocx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string key = std::string("CLSID\\") + c.clsid;
        EXPECT_EQ(RegString(key), c.name);
        // Proves that the Control subkey exists: an absent one would read "<missing>", not an
        // empty string.
        EXPECT_EQ(RegString(key + "\\Control"), "");
        const std::string server = RegString(key + "\\InprocServer32");
        // Searches for the file name only, as the registered value may carry a path before it.
        EXPECT_NE(server.find(c.file), std::string::npos) << server;
    }
}

TEST_F(Controls, PropertiesKeepTheirTypesAndValues) {
    IDispatch* button = Make(activex::CLSID_Quorvel);
    ASSERT_NE(button, nullptr);
    Var type;
    type.vt = VT_I2;
    type.iVal = 4;
    Put(button, activex::kQuorvelButtonType, type);
    Var read;
    ASSERT_EQ(Get(button, activex::kQuorvelButtonType, &read), S_OK);
    EXPECT_EQ(read.vt, VT_I2);
    EXPECT_EQ(read.iVal, 4);
    Var caption;
    ASSERT_EQ(Get(button, DISPID_CAPTION, &caption), S_OK);
    // Only the type is checked, since the test has set no caption whose text it could expect.
    EXPECT_EQ(caption.vt, VT_BSTR);
    // Methods: the check state set and read back, Enable answering the state before.
    Var on;
    on.vt = VT_BOOL;
    on.boolVal = VARIANT_TRUE;
    EXPECT_EQ(InvokeDispatch(button, activex::kQuorvelSetCheck, DISPATCH_METHOD, nullptr, &on, 1), S_OK);
    Var check;
    ASSERT_EQ(InvokeDispatch(button, activex::kQuorvelGetCheck, DISPATCH_METHOD, &check), S_OK);
    EXPECT_EQ(check.vt, VT_BOOL);
    // Compared with VARIANT_FALSE because VARIANT_TRUE is -1, not 1.
    EXPECT_NE(check.boolVal, VARIANT_FALSE);
    Var off;
    off.vt = VT_BOOL;
    off.boolVal = VARIANT_FALSE;
    Var before;
    ASSERT_EQ(InvokeDispatch(button, activex::kQuorvelEnable, DISPATCH_METHOD, &before, &off, 1), S_OK);
    // Enable answers the earlier state, so a true result to the call that disables the button
    // shows that a new button starts enabled.
    EXPECT_NE(before.boolVal, VARIANT_FALSE);
    button->Release();

    IDispatch* level = Make(activex::CLSID_Brisko);
    ASSERT_NE(level, nullptr);
    Var value;
    value.vt = VT_R4;
    // 42.5 has an exact float form, so the round trip through VT_R4 loses nothing.
    value.fltVal = 42.5f;
    Put(level, activex::kBriskoValue, value);
    Var got;
    ASSERT_EQ(Get(level, activex::kBriskoValue, &got), S_OK);
    EXPECT_EQ(got.vt, VT_R4);
    EXPECT_FLOAT_EQ(got.fltVal, 42.5f);
    level->Release();

    IDispatch* edit = Make(activex::CLSID_Fendra);
    ASSERT_NE(edit, nullptr);
    Var limit;
    limit.vt = VT_I4;
    limit.lVal = 10;
    Put(edit, activex::kFendraMaxLengthDispid, limit);
    Var limitRead;
    ASSERT_EQ(Get(edit, activex::kFendraMaxLengthDispid, &limitRead), S_OK);
    EXPECT_EQ(limitRead.lVal, 10);
    edit->Release();
}

TEST_F(Controls, TheTimeShiftBarRefusesPositionsOffItsScale) {
    IDispatch* bar = Make(activex::CLSID_Sarvil);
    ASSERT_NE(bar, nullptr);
    // A refusal comes back as a false result while the call itself still succeeds with S_OK, so
    // the two are checked apart. A result that is not VT_BOOL counts as false.
    auto call = [&](DISPID id, LONG value) {
        Var arg;
        arg.vt = VT_I4;
        arg.lVal = value;
        Var result;
        EXPECT_EQ(InvokeDispatch(bar, id, DISPATCH_METHOD, &result, &arg, 1), S_OK);
        return result.vt == VT_BOOL && result.boolVal != VARIANT_FALSE;
    };
    EXPECT_FALSE(call(activex::kSarvilSetMaxTime, 0));
    // Has to come before the positions: a new bar's scale ends at 1, and 100 would be refused.
    EXPECT_TRUE(call(activex::kSarvilSetMaxTime, 100));
    // The end of the scale is itself a valid position; 101 below is the first one past it.
    EXPECT_TRUE(call(activex::kSarvilSetPlayPosition, 100));
    EXPECT_FALSE(call(activex::kSarvilSetPlayPosition, 101));
    EXPECT_FALSE(call(activex::kSarvilSetLivePosition, -5));
    // Without a window there is no position under the mouse.
    Var at;
    ASSERT_EQ(InvokeDispatch(bar, activex::kSarvilGetPositionAtCursor, DISPATCH_METHOD, &at), S_OK);
    EXPECT_EQ(at.lVal, -1);
    bar->Release();
}
