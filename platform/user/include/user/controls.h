// Placeholder, filled in by the window-system work on controls.
#pragma once
