// The layering check over this tree: clean as it stands, and failing on each kind of arrow it exists to stop,
// each added through a changed copy of one real source (the tree itself is never written).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Paths {
    std::string python, script, source, build;
};

Paths ReadPaths() {
    std::ifstream in(LAYERING_PATHS);
    Paths p;
    std::getline(in, p.python);
    std::getline(in, p.script);
    std::getline(in, p.source);
    std::getline(in, p.build);
    return p;
}

std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Result {
    int status = -1;
    std::string output;
};

class LayeringCheck : public ::testing::Test {
protected:
    void SetUp() override {
        paths_ = ReadPaths();
        ASSERT_FALSE(paths_.script.empty());
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("layering-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                std::to_string(::getpid())); // two trees' runs at once must not share it
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A copy of the tree's file with one line added after its first include; handed to the check in its place.
    std::vector<std::string> Overlay(const std::string& treePath, const std::string& line) {
        std::ifstream in(std::filesystem::path(paths_.source) / treePath);
        std::stringstream text;
        text << in.rdbuf();
        std::string s = text.str();
        size_t at = s.find("#include");
        at = s.find('\n', at) + 1;
        s.insert(at, line + "\n");
        auto copy = dir_ / std::filesystem::path(treePath).filename();
        std::ofstream(copy) << s;
        return {"--overlay", treePath, copy.string()};
    }

    // A target graph of a few libraries in CMake's --graphviz form.
    std::vector<std::string> Graph(const std::vector<std::pair<std::string, std::string>>& links) {
        std::vector<std::string> names;
        auto node = [&](const std::string& n) {
            for (size_t i = 0; i < names.size(); ++i)
                if (names[i] == n)
                    return "node" + std::to_string(i);
            names.push_back(n);
            return "node" + std::to_string(names.size() - 1);
        };
        std::string edges;
        for (auto& [from, to] : links)
            edges += "    \"" + node(from) + "\" -> \"" + node(to) + "\" [ style = solid ];\n";
        auto dot = dir_ / "targets.dot";
        std::ofstream out(dot);
        out << "digraph \"Telvio\" {\n";
        for (size_t i = 0; i < names.size(); ++i)
            out << "    \"node" << i << "\" [ label = \"" << names[i] << "\", shape = octagon ];\n";
        out << edges << "}\n";
        return {"--graph", dot.string()};
    }

    Result Run(std::vector<std::string> args) {
        if (std::find(args.begin(), args.end(), "--graph") == args.end()) {
            auto graph = Graph({{"telvio_framework", "telvio_framework_base"}});
            args.insert(args.end(), graph.begin(), graph.end());
        }
        std::string command = Quote(paths_.python) + " " + Quote(paths_.script) + " --source " + Quote(paths_.source) +
                              " --build " + Quote(paths_.build);
        for (auto& a : args)
            command += " " + Quote(a);
        command += " 2>&1";
        Result r;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return r;
        std::array<char, 4096> buffer{};
        size_t n;
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            r.output.append(buffer.data(), n);
        int status = pclose(pipe);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }

    Paths paths_;
    std::filesystem::path dir_;
};

TEST_F(LayeringCheck, TheIncludesOfTheTreeAsItStandsAreClean) {
    Result r = Run({});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("layering: clean"), std::string::npos) << r.output;
}

TEST_F(LayeringCheck, EachArrowAgainstTheLayersFailsAndIsNamed) {
    struct Case {
        const char* what;
        const char* file;
        const char* line;
        const char* expected;
    };
    const Case cases[] = {
        {"the UI kit reaching up for the recording's play list", "framework/uikit/AboutBox.cpp",
         "#include \"recording/PlayList.h\"", "framework/uikit may not use recording"},
        {"the UI kit including a recording header by its own folder's path", "framework/uikit/Tiler.cpp",
         "#include \"../../recording/RecordSettings.h\"", "framework/uikit may not use recording"},
        {"the program including a plug-in's internals", "controller/CommandTV.cpp",
         "#include \"../filters/scaler/src/ScalerFilter.h\"", "inside filters/scaler/src/"},
        {"the channel model using its own windows: against the list and a cycle", "tv/channels/Channel.cpp",
         "#include \"channelui/ChannelsEditor.h\"", "tv/channels may not use tv/channelui"},
    };
    Result cycle; // the last case's run also closes a cycle; each run reads the whole tree, so it is not run twice
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = Run(Overlay(c.file, c.line));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.file), std::string::npos) << r.output;
        cycle = r;
    }
    EXPECT_NE(cycle.output.find("folders use each other in a cycle: "), std::string::npos) << cycle.output;
    EXPECT_NE(cycle.output.find("tv/channels -> tv/channelui: tv/channels/Channel.cpp includes"), std::string::npos)
        << cycle.output;
}

TEST_F(LayeringCheck, WhatTheCheckCannotPlaceFails) {
    // A header of the ground floor reaching three floors up through another module's include path, an include
    // nothing holds, and a source in a folder the list does not name: each was once passed over in silence.
    Result up = Run(Overlay("platform/win32/include/win32/win32.h", "#include \"user/winuser.h\""));
    EXPECT_EQ(up.status, 1) << up.output;
    EXPECT_NE(up.output.find("platform/win32/include/win32/win32.h: includes \"user/winuser.h\": platform/win32 may "
                             "not use platform/user"),
              std::string::npos)
        << up.output;

    Result nowhere = Run(Overlay("framework/uikit/AboutBox.cpp", "#include \"nowhere/NoSuchHeader.h\""));
    EXPECT_EQ(nowhere.status, 1) << nowhere.output;
    EXPECT_NE(nowhere.output.find("framework/uikit/AboutBox.cpp: includes \"nowhere/NoSuchHeader.h\", which no "
                                  "folder of the tree or the build holds"),
              std::string::npos)
        << nowhere.output;

    auto stray = dir_ / "Gadget.cpp";
    std::ofstream(stray) << "#include \"windows.h\"\n";
    Result unlisted = Run({"--overlay", "gadgets/Gadget.cpp", stray.string()});
    EXPECT_EQ(unlisted.status, 1) << unlisted.output;
    EXPECT_NE(unlisted.output.find("gadgets/Gadget.cpp: in no folder of layers.txt"), std::string::npos)
        << unlisted.output;
}

TEST_F(LayeringCheck, ALinkUpwardsOrInACycleFails) {
    Result r = Run(Graph({{"telvio_framework", "telvio_framework_base"},
                          {"telvio_framework", "telvio_recording"},
                          {"telvio_recording", "telvio_framework"}}));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("libraries link in a cycle: telvio_framework -> telvio_recording"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("telvio_framework (framework/uikit) links telvio_recording (recording): framework/uikit "
                            "may not use recording"),
              std::string::npos)
        << r.output;
}

TEST_F(LayeringCheck, AListThatLetsAFolderUseOneAboveItIsRefused) {
    // The list is kept top down, so the arrows it allows cannot close a cycle: letting the channel model use its
    // own windows, listed above it, is refused.
    auto layers = std::filesystem::path(paths_.script).parent_path() / "layers.txt";
    std::ifstream in(layers);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    const std::string line = "\ntv/channels:           ";
    const size_t at = s.find(line);
    ASSERT_NE(at, std::string::npos);
    s.insert(at + line.size(), "tv/channelui ");
    auto changed = dir_ / "layers.txt";
    std::ofstream(changed) << s;

    Result r = Run({"--layers", changed.string()});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("layers.txt: tv/channels may use tv/channelui, which is listed above it"),
              std::string::npos)
        << r.output;
}

} // namespace
