// SPDX-License-Identifier: GPL-3.0-or-later
// Entry point of the desktop client: reads the command line, the provisioning and the log file,
// then reports the program's version and its settings of the implementation.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/log.h"
#include "common/settings.h"
#include "common/version.h"

namespace {

void PrintUsage(const char* program)
{
    std::printf(
        "usage: %s [--provision FILE] [--log FILE] [--version] [--help]\n"
        "  --provision FILE  settings of the implementation (key=value lines); also ORVALE_PROVISION\n"
        "  --log FILE        write the engine log to FILE as well; also ORVALE_LOG\n"
        "  --version         print the version and the settings, then exit\n",
        program);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string provision;
    std::string logFile;
    if (const char* fromEnvironment = std::getenv("ORVALE_LOG")) {
        logFile = fromEnvironment;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--provision" || arg == "--log") && i + 1 < argc) {
            (arg == "--provision" ? provision : logFile) = argv[++i];
        } else if (arg == "--version") {
            // the version and settings are printed below in any case
        } else if (arg == "--help" || arg == "-h") {
            PrintUsage(argv[0]);
            return 0;
        } else {
            std::fprintf(stderr, "%s: unknown or incomplete option '%s'\n", argv[0], arg.c_str());
            PrintUsage(argv[0]);
            return 2;
        }
    }
    if (!logFile.empty() && !orvale::SetLogFile(logFile)) {
        std::fprintf(stderr, "%s: cannot open log file '%s': %s\n", argv[0], logFile.c_str(),
                     std::strerror(errno));
        return 2;
    }
    if (auto error = orvale::LoadProvisioning(provision)) {
        std::fprintf(stderr, "%s: error: %s\n", argv[0], error->c_str());
        return 2;
    }
    std::printf("%s %s\n", orvale::GetSetting(orvale::Setting::AppName).c_str(), orvale::kVersion);
    std::printf("%s", orvale::DescribeSettings().c_str());
    return 0;
}
