// SPDX-License-Identifier: GPL-3.0-or-later
// The install of this build tree works from its prefix (orvale-service reads the accounts
// installed beside it), and the Debian package CPack makes of it holds the programs, the desktop
// files and the manual pages and nothing of the tests, takes its dependencies from the linked
// libraries, and passes desktop-file-validate, appstreamcli and lintian without an error.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "sipstack/peer_process.h"
#include "tools/cli_process.h"
#include "tools/scratch_dir.h"
#include "tools/service_process.h"

namespace orvale::test {
namespace {

namespace fs = std::filesystem;

const char kAppId[] = "net.orvale.Orvale";

struct Result {
    int status = -1;
    std::string output;  // standard output and error
};

// Runs a shell command line (made of paths this test chose).
Result Shell(const std::string& command)
{
    Result result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, n);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string Quote(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// The installed files every layout must have, relative to the prefix.
std::vector<std::string> ExpectedFiles()
{
    std::vector<std::string> files = {
        "bin/orvale",
        "bin/orvale-cli",
        "bin/orvale-service",
        "share/orvale/accounts.txt",
        std::string("share/applications/") + kAppId + ".desktop",
        std::string("share/metainfo/") + kAppId + ".metainfo.xml",
        std::string("share/icons/hicolor/scalable/apps/") + kAppId + ".svg",
        "share/man/man1/orvale.1.gz",
        "share/man/man1/orvale-cli.1.gz",
        "share/man/man1/orvale-service.1.gz",
        "share/doc/orvale/copyright",
        "share/doc/orvale/changelog.gz",
    };
    for (const char* size : {"16", "24", "32", "48", "64", "128", "256"}) {
        files.push_back(std::string("share/icons/hicolor/") + size + "x" + size + "/apps/" +
                        kAppId + ".png");
    }
    return files;
}

class PackagingTest : public ::testing::Test {
protected:
    ScratchDir scratch_{"packaging"};
    const fs::path dir_ = scratch_.path();
};

TEST_F(PackagingTest, InstalledTreeRunsFromItsPrefix)
{
    const fs::path prefix = dir_ / "prefix";
    const Result install = Shell(std::string(ORVALE_CMAKE) + " --install " +
                               Quote(ORVALE_BINARY_DIR) + " --prefix " + Quote(prefix));
    ASSERT_EQ(install.status, 0) << install.output;
    for (const std::string& file : ExpectedFiles()) {
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    }
    // The three programs and nothing else: no tests, benchmarks, libraries or headers.
    std::set<std::string> programs;
    for (const auto& entry : fs::directory_iterator(prefix / "bin")) {
        programs.insert(entry.path().filename().string());
    }
    EXPECT_EQ(programs, (std::set<std::string>{"orvale", "orvale-cli", "orvale-service"}));
    EXPECT_FALSE(fs::exists(prefix / "lib"));
    EXPECT_FALSE(fs::exists(prefix / "include"));

    for (const char* program : {"orvale", "orvale-cli", "orvale-service"}) {
        const Result help = Shell(Quote(prefix / "bin" / program) + " --help");
        EXPECT_EQ(help.status, 0) << program << ": " << help.output;
        EXPECT_NE(help.output.find("usage: "), std::string::npos) << help.output;
    }

    // The installed service takes its accounts from <prefix>/share/orvale: an account that only
    // the installed file holds logs in.
    std::ofstream(prefix / "share/orvale/accounts.txt") << "4242:pw4242:3.00\n";
    ServiceProcess service({"--http-port", "0", "--relay-port", "0"}, {},
                           (prefix / "bin/orvale-service").string());
    ASSERT_TRUE(service.ready()) << service.Errors();
    CliProcess cli({"--web", service.web(), "--server",
                    "127.0.0.1:" + std::to_string(service.relay_ports()[0]), "--user", "4242",
                    "--password", "pw4242", "--port", std::to_string(sip::test::FreeUdpPort())},
                   (dir_ / "cli.log").string());
    ASSERT_FALSE(cli.WaitLine("listening [0-9]+").empty()) << cli.Output();
    cli.Send("register");
    EXPECT_FALSE(cli.WaitLine("registration 2 200").empty()) << cli.Output();
    EXPECT_EQ(cli.Quit(), 0);
}

TEST_F(PackagingTest, DebianPackageIsCompleteAndPassesTheCheckers)
{
    const Result cpack = Shell("cd " + Quote(dir_) + " && " + ORVALE_CPACK + " -G DEB --config " +
                             Quote(fs::path(ORVALE_BINARY_DIR) / "CPackConfig.cmake") + " -B " +
                             Quote(dir_ / "out"));
    ASSERT_EQ(cpack.status, 0) << cpack.output;
    fs::path deb;
    for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
        if (entry.path().extension() == ".deb") {
            deb = entry.path();
        }
    }
    ASSERT_FALSE(deb.empty()) << cpack.output;
    EXPECT_EQ(deb.filename().string().rfind("orvale_", 0), 0u) << deb;

    // The file list: everything under /usr, the expected files, nothing of the tests.
    const Result list = Shell("dpkg-deb -c " + Quote(deb));
    ASSERT_EQ(list.status, 0) << list.output;
    for (const std::string& file : ExpectedFiles()) {
        EXPECT_NE(list.output.find(" ./usr/" + file + "\n"), std::string::npos) << file;
    }
    for (const char* foreign : {"_test", "bench", "/include/", ".a\n", "render_icon", "/lib/"}) {
        EXPECT_EQ(list.output.find(foreign), std::string::npos) << foreign << "\n" << list.output;
    }

    // The control fields: dependencies found from the linked libraries, kamailio recommended.
    const Result info = Shell("dpkg-deb -I " + Quote(deb));
    ASSERT_EQ(info.status, 0) << info.output;
    const Result depends = Shell("dpkg-deb -f " + Quote(deb) + " Depends");
    for (const char* library : {"libc6", "libqt6widgets6", "libqt6svg6", "libosip2",
                                "libsqlite3", "libpulse0"}) {
        EXPECT_NE(depends.output.find(library), std::string::npos) << library << "\n"
                                                                   << info.output;
    }
    EXPECT_EQ(Shell("dpkg-deb -f " + Quote(deb) + " Recommends").output, "kamailio\n");
    EXPECT_EQ(Shell("dpkg-deb -f " + Quote(deb) + " Section").output, "comm\n");
    EXPECT_NE(Shell("dpkg-deb -f " + Quote(deb) + " Maintainer").output.find('@'),
              std::string::npos);

    // The desktop entry and the metainfo as installed.
    const fs::path root = dir_ / "root";
    ASSERT_EQ(Shell("dpkg-deb -x " + Quote(deb) + " " + Quote(root)).status, 0);
    const fs::path desktop = root / "usr/share/applications" / (std::string(kAppId) + ".desktop");
    const Result validate = Shell("desktop-file-validate " + Quote(desktop));
    EXPECT_EQ(validate.status, 0) << validate.output;
    EXPECT_EQ(validate.output, "");
    const std::string entry = sip::test::ReadFile(desktop);
    EXPECT_NE(entry.find("\nExec=orvale %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/sip;x-scheme-handler/tel;\n"),
              std::string::npos)
        << entry;
    EXPECT_NE(entry.find(std::string("\nIcon=") + kAppId + "\n"), std::string::npos) << entry;
    const Result metainfo = Shell("appstreamcli validate --no-net " +
                                Quote(root / "usr/share/metainfo" /
                                      (std::string(kAppId) + ".metainfo.xml")));
    EXPECT_EQ(metainfo.status, 0) << metainfo.output;
    const Result png = Shell("file -b " + Quote(root / "usr/share/icons/hicolor/48x48/apps" /
                                             (std::string(kAppId) + ".png")));
    EXPECT_EQ(png.output.rfind("PNG image data, 48 x 48", 0), 0u) << png.output;

    // lintian: warnings are allowed (printed), errors are not.
    const Result lintian = Shell("lintian --tag-display-limit 0 " + Quote(deb));
    std::printf("lintian:\n%s", lintian.output.c_str());
    std::istringstream lines(lintian.output);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    }
    EXPECT_NE(lintian.status, 127) << "lintian is not installed";
}

}  // namespace
}  // namespace orvale::test
