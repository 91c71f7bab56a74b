/*
 * Lays out a build folder holding just a link to the test server, runs the setup tool on it, then
 * creates the server's class through COM and calls its add method by dispatch. The tool has to
 * succeed first, because creation relies on what it registered.
 */
#include "TestServer.h"
#include "testing/RunTool.h"

#include "com/dispatch.h"
#include "com/objbase.h"
#include "testing/Prefix.h"
#include "win32/module.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

class ComInstallTest : public telvio::testing::PrefixTest {};

// The install step registers the servers it links through their DllRegisterServer; the class is then created
// from the registry like any of the system's servers.
TEST_F(ComInstallTest, ServerRegisteredByTheInstallStepIsCreated) {
    std::string build = HostPath("build");
    fs::create_directories(build + "/bin");
    fs::create_directories(build + "/lib");
    // The link gives the test server a library name that the setup tool installs.
    fs::create_symlink(COM_TEST_SERVER_PATH, build + "/lib/libIntaka.so");
    telvio::testing::ToolResult setup = telvio::testing::RunTool(TELVIO_SETUP_PATH, {"--build", build});
    ASSERT_EQ(setup.exitCode, 0) << setup.out << setup.err;

    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IDispatch* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    VARIANT result;
    VariantInit(&result);
    VARIANT args[2];
    args[0].vt = args[1].vt = VT_I4;
    args[0].lVal = 2;
    args[1].lVal = 3;
    EXPECT_EQ(telvio::com::InvokeDispatch(object, kDispAdd, DISPATCH_METHOD, &result, args, 2), S_OK);
    EXPECT_EQ(result.lVal, 5);
    // The server must have been loaded as the installed module, not from the build folder.
    EXPECT_NE(GetModuleHandleA("C:\\Program Files\\Vorkel\\Telvio\\Intaka.ax"), nullptr);
    object->Release();
    CoUninitialize();
}
