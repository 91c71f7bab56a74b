// Test controls of the GDI module.
#pragma once

#include <string>

namespace telvio::gdi {

// The page of the printer DCs: size in device pixels at the given resolution, and the unprintable offset.
struct PrinterPageSetup {
    int dpiX = 300;
    int dpiY = 300;
    int physicalWidth = 2550;  // Letter, 8.5 in
    int physicalHeight = 3300; // 11 in
    int offsetX = 0;
    int offsetY = 0;
};

void SetPrinterPageSetupForTesting(const PrinterPageSetup& setup);
PrinterPageSetup GetPrinterPageSetupForTesting();

// Host folder where printed pages land: prefix/printer.
std::string PrinterOutputFolder();

// Fonts of this face name (case-insensitive) cannot be created, as on a machine without them, until the hook
// is cleared with an empty name.
void FailFontCreationForTesting(const std::string& faceName);

} // namespace telvio::gdi
