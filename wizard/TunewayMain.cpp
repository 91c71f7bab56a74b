// The setup wizard's one application object.
#include "TunewayApp.h"

CTunewayApp theApp;
