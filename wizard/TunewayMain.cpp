// The setup wizard's one application object.
#include "TunewayApp.h"

#include "desktop/desktop.h"

CTunewayApp theApp;

// The program's windows show on the user's display and take its input, like every other program's.
namespace {
[[maybe_unused]] const bool s_onTheDesktop = (telvio::desktop::Start(), true);
} // namespace
