// The display driver's interrupt interface: registration by mask, enable and disable, deregistration by the
// callback whatever the mask, the arguments the callbacks get, and the chip's sources it switches.
#include "sim/display/InterruptHook.h"

#include "win32/token32.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace telvio::sim {
namespace {

using win32::Token32;

struct Call {
    std::uint32_t flags, status;
};
std::vector<Call> g_fieldCalls;
std::vector<Call> g_engineCalls;
InterruptHook* g_hook = nullptr;
std::uint32_t g_selfToken = 0;

void FieldCallback(std::uint32_t flags, std::uint32_t status, std::uint32_t, std::uint32_t) {
    g_fieldCalls.push_back({flags, status});
}
void EngineCallback(std::uint32_t flags, std::uint32_t status, std::uint32_t, std::uint32_t) {
    g_engineCalls.push_back({flags, status});
}
void SelfDisabling(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
    std::uint32_t request[4] = {0, g_selfToken, 0, 0};
    g_hook->Service(InterruptHook::kDisable, request);
    g_hook->Service(InterruptHook::kUnregister, request);
}

std::uint32_t TokenOf(InterruptHook::Callback fn) {
    return Token32::Register(reinterpret_cast<void*>(fn));
}

TEST(InterruptHook, CallbacksGetTheSourcesTheirMaskSelects) {
    g_fieldCalls.clear();
    g_engineCalls.clear();
    InterruptHook hook;
    // The chip's sources the hook switches: "+bits" on, "-bits" off.
    std::vector<std::string> switched;
    hook.SetSourceSwitch([&](std::uint32_t on, std::uint32_t off) {
        switched.push_back((on ? "+" + std::to_string(on) : "") + (off ? "-" + std::to_string(off) : ""));
    });
    auto takeSwitched = [&] { return std::exchange(switched, {}); };
    using Switches = std::vector<std::string>;
    std::uint32_t field = TokenOf(FieldCallback), engine = TokenOf(EngineCallback);
    std::uint32_t f[4] = {0x10000, field, 0, 0}, e[4] = {0xF0000, engine, 0, 0};
    ASSERT_EQ(hook.Service(InterruptHook::kRegister, f), 0u);
    ASSERT_EQ(hook.Service(InterruptHook::kRegister, e), 0u);
    EXPECT_EQ(hook.Dispatch(0x1, 1), 0); // registered, not yet enabled
    EXPECT_EQ(takeSwitched(), Switches{}) << "registered is not yet listening";
    ASSERT_EQ(hook.Service(InterruptHook::kEnable, f), 0u);
    ASSERT_EQ(hook.Service(InterruptHook::kEnable, e), 0u);
    ASSERT_EQ(hook.Service(InterruptHook::kEnable, e), 0u);
    EXPECT_EQ(takeSwitched(), (Switches{"+1", "+14"})) << "each source once, when its first listener comes";

    EXPECT_EQ(hook.Dispatch(0x1, 1), 2); // an even field
    EXPECT_EQ(hook.Dispatch(0x1, 0), 2); // an odd field
    EXPECT_EQ(hook.Dispatch(0x2, 0), 1); // code ready: the engine only
    EXPECT_EQ(hook.Dispatch(0x5, 1), 2); // field and threshold together
    ASSERT_EQ(g_fieldCalls.size(), 3u);
    EXPECT_EQ(g_fieldCalls[0].flags, 0x101u);
    EXPECT_EQ(g_fieldCalls[1].flags, 0x001u);
    EXPECT_EQ(g_fieldCalls[2].flags, 0x101u);
    EXPECT_EQ(g_fieldCalls[2].status, 0x5u);
    ASSERT_EQ(g_engineCalls.size(), 4u);
    EXPECT_EQ(g_engineCalls[2].flags, 0x002u);
    EXPECT_EQ(g_engineCalls[3].flags, 0x105u);

    // The engine deregisters with its own source bits (15), not the registered mask: found by the callback.
    std::uint32_t off[4] = {15, engine, 0, 0};
    EXPECT_EQ(hook.Service(InterruptHook::kDisable, off), 0u);
    EXPECT_EQ(hook.Dispatch(0x2, 0), 0);
    EXPECT_EQ(takeSwitched(), Switches{"-14"}) << "the field source keeps its listener";
    EXPECT_EQ(hook.Service(InterruptHook::kUnregister, off), 0u);
    EXPECT_EQ(hook.Service(InterruptHook::kEnable, off), InterruptHook::kNotFound);
    EXPECT_EQ(hook.RegistrationsForTesting().size(), 1u);
    // Unregistered while still enabled: its source goes off all the same.
    EXPECT_EQ(hook.Service(InterruptHook::kUnregister, f), 0u);
    EXPECT_EQ(takeSwitched(), Switches{"-1"});
    Token32::Release(field);
    Token32::Release(engine);
}

TEST(InterruptHook, RegistrationRulesAndSelfRemovalInsideADispatch) {
    InterruptHook hook;
    std::uint32_t field = TokenOf(FieldCallback);
    std::uint32_t r[4] = {0x10000, field, 7, 0};
    EXPECT_EQ(hook.Service(InterruptHook::kRegister, nullptr), InterruptHook::kInvalidParameter);
    std::uint32_t noSource[4] = {0x1, field, 0, 0};
    EXPECT_EQ(hook.Service(InterruptHook::kRegister, noSource), InterruptHook::kInvalidParameter);
    std::uint32_t bogus[4] = {0x10000, 0x12345, 0, 0};
    EXPECT_EQ(hook.Service(InterruptHook::kRegister, bogus), InterruptHook::kInvalidParameter);
    EXPECT_EQ(hook.Service(0x104, r), InterruptHook::kInvalidParameter);
    ASSERT_EQ(hook.Service(InterruptHook::kRegister, r), 0u);
    std::uint32_t more[4] = {0x20000, field, 0, 0};
    ASSERT_EQ(hook.Service(InterruptHook::kRegister, more), 0u); // the same callback: masks merge
    auto regs = hook.RegistrationsForTesting();
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_EQ(regs[0].mask, 0x30000u);
    EXPECT_EQ(regs[0].context, 7u);

    g_hook = &hook;
    g_selfToken = TokenOf(SelfDisabling);
    std::uint32_t self[4] = {0x10000, g_selfToken, 0, 0};
    ASSERT_EQ(hook.Service(InterruptHook::kRegister, self), 0u);
    ASSERT_EQ(hook.Service(InterruptHook::kEnable, self), 0u);
    EXPECT_EQ(hook.Dispatch(0x1, 0), 1);
    EXPECT_EQ(hook.Dispatch(0x1, 0), 0);
    EXPECT_EQ(hook.RegistrationsForTesting().size(), 1u);

    // A released token is never called.
    ASSERT_EQ(hook.Service(InterruptHook::kEnable, r), 0u);
    Token32::Release(field);
    EXPECT_EQ(hook.Dispatch(0x1, 0), 0);
    Token32::Release(g_selfToken);
}

} // namespace
} // namespace telvio::sim
