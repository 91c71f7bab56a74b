// Placeholder, filled in by the window-system work on menus.
#pragma once
