// Placeholder, filled in by the window-system work on dialogs.
#pragma once
