// telvio-rc: compiles a resource text (see resources/README.md) into a resource bundle.
//
//   telvio-rc [-I folder]... -o bundle [-d depfile] input.rc
#include "Compiler.h"
#include "Lexer.h"
#include "resources/bundle.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using telvio::resources::BundleEntry;
using telvio::resources::BundleHeader;

namespace {

// Lays the bundle out as header, entry table, names, then data. Room for the header and table is
// reserved first, so that an offset is simply out.size() at the moment of appending, counted from
// the start of the bundle; both are copied in at the end, once the offsets are known.
std::vector<std::uint8_t> Build(std::vector<rc::Resource> resources) {
    std::sort(resources.begin(), resources.end(), [](const rc::Resource& a, const rc::Resource& b) {
        if (!(a.type == b.type))
            return a.type < b.type;
        if (!(a.name == b.name))
            return a.name < b.name;
        // Resources equal in type, name and language end up in no defined order, because std::sort
        // is not stable.
        return a.language < b.language;
    });
    if (resources.size() > telvio::resources::kMaxEntries)
        throw rc::CompileError("too many resources");
    std::size_t tableEnd = sizeof(BundleHeader) + resources.size() * sizeof(BundleEntry);
    std::vector<std::uint8_t> out(tableEnd);
    std::map<std::string, std::uint32_t> names;
    // A numeric id is stored as it is; a named one becomes kNameFlag combined with the offset of
    // its zero-terminated text. The map makes a name used by several resources take space once.
    auto field = [&](const rc::Id& id) -> std::uint32_t {
        if (!id.isName)
            return id.number;
        auto it = names.find(id.name);
        if (it != names.end())
            return it->second;
        auto offset = static_cast<std::uint32_t>(out.size());
        out.insert(out.end(), id.name.begin(), id.name.end());
        out.push_back(0);
        return names[id.name] = telvio::resources::kNameFlag | offset;
    };
    std::vector<BundleEntry> entries;
    for (const auto& r : resources) {
        BundleEntry e{};
        e.type = field(r.type);
        e.name = field(r.name);
        e.language = r.language;
        entries.push_back(e);
    }
    for (std::size_t i = 0; i < resources.size(); ++i) {
        // Data starts on a multiple of four: after 61 bytes, three zeros follow and the offset is
        // 64. The padding is not part of the recorded size.
        while (out.size() % 4)
            out.push_back(0);
        entries[i].offset = static_cast<std::uint32_t>(out.size());
        entries[i].size = static_cast<std::uint32_t>(resources[i].data.size());
        out.insert(out.end(), resources[i].data.begin(), resources[i].data.end());
        if (out.size() > 0x7FFFFFFF)
            throw rc::CompileError("bundle too large");
    }
    BundleHeader header{};
    std::memcpy(header.magic, telvio::resources::kBundleMagic, sizeof header.magic);
    header.count = static_cast<std::uint32_t>(resources.size());
    std::memcpy(out.data(), &header, sizeof header);
    // With no entries, entries.data() may be null, which memcpy must not be given even for zero
    // bytes.
    if (!entries.empty())
        std::memcpy(out.data() + sizeof header, entries.data(), entries.size() * sizeof(BundleEntry));
    return out;
}

std::string Escape(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#' || c == '$')
            out += '\\';
        out += c;
    }
    return out;
}

int Usage() {
    std::fprintf(stderr, "usage: telvio-rc [-I folder]... -o bundle [-d depfile] input.rc\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> includes;
    std::string output, depfile, input;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option that comes last without its value fails this test, matches neither of the next
        // two and ends in Usage.
        if ((a == "-I" || a == "-o" || a == "-d") && i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "-I")
                includes.push_back(v);
            else if (a == "-o")
                output = v;
            else
                depfile = v;
        } else if (a.size() > 2 && a.compare(0, 2, "-I") == 0) {
            includes.push_back(a.substr(2));
        } else if (!a.empty() && a[0] != '-' && input.empty()) {
            // input.empty() admits one input file; a second one goes to Usage.
            input = a;
        } else {
            return Usage();
        }
    }
    if (input.empty() || output.empty())
        return Usage();
    try {
        rc::Lexer lexer(includes);
        lexer.Load(input);
        rc::Compiler compiler(lexer);
        std::vector<std::uint8_t> bundle = Build(compiler.Compile());
        // The bundle is written beside the output and then renamed over it, so an error thrown
        // before the rename leaves an earlier bundle in place. The inner block closes the stream,
        // and so flushes it, before the rename.
        std::string temp = output + ".tmp";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bundle.data()), static_cast<std::streamsize>(bundle.size()));
            if (!out)
                throw rc::CompileError(output + ": cannot be written");
        }
        fs::rename(temp, output);
        if (!depfile.empty()) {
            // This has to come after Compile, because files looked up while compiling also join
            // lexer.Files().
            std::ofstream dep(depfile, std::ios::trunc);
            dep << Escape(fs::absolute(output).lexically_normal().string()) << ":";
            for (const auto& f : lexer.Files())
                dep << " \\\n  " << Escape(f);
            dep << "\n";
        }
    } catch (const rc::CompileError& e) {
        std::fprintf(stderr, "telvio-rc: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "telvio-rc: %s: %s\n", input.c_str(), e.what());
        return 1;
    }
    return 0;
}
