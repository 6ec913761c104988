// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop application reaches the engine only through its facade: no source file under
// src/app includes the facade's implementation or a header of the layers below it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace orvale::test {
namespace {

namespace fs = std::filesystem;

// Headers of the engine's inside: everything under these folders, and the facade's own
// implementation.
bool IsEngineInside(const std::string& header)
{
    static const char* const kFolders[] = {"sipstack/", "signalling/", "core/",    "voice/",
                                           "media/",    "ice/",        "scramble/"};
    for (const char* folder : kFolders) {
        if (header.rfind(folder, 0) == 0) {
            return true;
        }
    }
    if (header.rfind("engine/", 0) == 0) {
        return header != "engine/sip_engine.h" && header != "engine/engine_loop.h" &&
               header != "engine/engine_registration.h";
    }
    return false;
}

// "file:line: header" for every include of an engine inside among the sources under `root`.
std::vector<std::string> InsideIncludes(const fs::path& root)
{
    static const std::regex kInclude(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) {
            continue;
        }
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch match;
            if (std::regex_search(line, match, kInclude) && IsEngineInside(match[1].str())) {
                found.push_back(fs::relative(entry.path(), root).string() + ":" +
                                std::to_string(number) + ": " + match[1].str());
            }
        }
    }
    return found;
}

TEST(AppLayering, SourcesIncludeOnlyTheEngineFacade)
{
    const fs::path app = fs::path(ORVALE_SOURCE_DIR) / "src" / "app";
    ASSERT_TRUE(fs::is_directory(app)) << app;
    EXPECT_EQ(InsideIncludes(app), std::vector<std::string>{});
}

TEST(AppLayering, TheRuleSeesAnIncludeOfTheInside)
{
    // The scan itself: a file that includes the implementation or a stack header is reported.
    const fs::path dir = fs::temp_directory_path() / ("app-layering-" + std::to_string(getpid()));
    fs::create_directories(dir / "main");
    std::ofstream(dir / "main" / "window.cpp") << "#include \"engine/sip_engine.h\"\n"
                                                  "#include \"engine/sip_engine_impl.h\"\n"
                                                  "  #  include <sipstack/sip_uri.h>\n"
                                                  "#include \"core/ua_core.h\"\n"
                                                  "#include \"data/user_store.h\"\n";
    const std::vector<std::string> found = InsideIncludes(dir);
    fs::remove_all(dir);
    EXPECT_EQ(found, (std::vector<std::string>{"main/window.cpp:2: engine/sip_engine_impl.h",
                                               "main/window.cpp:3: sipstack/sip_uri.h",
                                               "main/window.cpp:4: core/ua_core.h"}));
}

}  // namespace
}  // namespace orvale::test
