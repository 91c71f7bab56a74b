// The resource compiler: any resource text compiles or fails with a message, never with a fault.
#include "MemoryTemp.h"

#include "../rc/Compiler.h"
#include "../rc/Lexer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string g_folder;

void RemoveFolder() {
    std::error_code ec;
    std::filesystem::remove_all(g_folder, ec);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::TemporaryFilesInMemory();
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/telvio-fuzz-rc-XXXXXX";
    if (!::mkdtemp(templ.data()))
        std::abort();
    g_folder = templ;
    std::atexit(&RemoveFolder);
    // Something for the text to include or embed.
    if (std::FILE* f = std::fopen((g_folder + "/ids.h").c_str(), "wb")) {
        std::fputs("#define IDS_ONE 1\n#define IDD_MAIN 100\n", f);
        std::fclose(f);
    }
    // An icon file of one 1 x 1 image at 1 bit: header, colours, XOR row, AND row.
    static const unsigned char icon[] = {0, 0, 1,  0, 1, 0, 1,   1,   2,   0, 1,    0, 1, 0, 56, 0, 0, 0, 22, 0,
                                         0, 0, 40, 0, 0, 0, 1,   0,   0,   0, 2,    0, 0, 0, 1,  0, 1, 0, 0,  0,
                                         0, 0, 0,  0, 0, 0, 0,   0,   0,   0, 0,    0, 0, 0, 0,  0, 0, 0, 0,  0,
                                         0, 0, 0,  0, 0, 0, 255, 255, 255, 0, 0x80, 0, 0, 0, 0,  0, 0, 0};
    if (std::FILE* f = std::fopen((g_folder + "/icon.ico").c_str(), "wb")) {
        std::fwrite(icon, 1, sizeof icon, f);
        std::fclose(f);
    }
    if (std::FILE* f = std::fopen((g_folder + "/data.bin").c_str(), "wb")) {
        std::fputs("abc", f);
        std::fclose(f);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = g_folder + "/input.rc";
    if (std::FILE* f = std::fopen(input.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    try {
        rc::Lexer lexer({g_folder});
        lexer.Load(input);
        rc::Compiler compiler(lexer);
        compiler.Compile();
    } catch (const rc::CompileError&) {
        // a refused text: what the compiler reports and exits 1 on
    } catch (const std::exception&) {
        // the compiler's main reports these the same way
    }
    return 0;
}
