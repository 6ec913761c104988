// SPDX-License-Identifier: GPL-3.0-or-later
// A newcomer's first session, under a real X server: scripts/run (the README's command) starts
// the local service and the client; the client logs in with a demo account, calls an orvale-cli
// that answers by itself, a tone is heard each way, the call is hung up and found in the history,
// the caller is saved as a contact, a setting is changed, the client quits and is started again
// and still knows the account, the contact and the setting. The client is the real program: the
// controls are worked by object name through journey_driver, loaded into it with LD_PRELOAD.
//
// A picture of each step is kept under build/<dir>/artifacts/journey/. With ORVALE_SCREENSHOTS
// set to a folder, the pictures the user guide shows are written there as well.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "app/cli_stats.h"
#include "sipstack/peer_process.h"
#include "tools/cli_process.h"
#include "tools/tone_util.h"

namespace orvale::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kClientTone = 700.0;
constexpr double kCliTone = 1300.0;
// The built-in addresses of the client, which scripts/run's service serves.
constexpr int kServiceHttpPort = 8080;
constexpr int kServiceRelayPort = 65061;
// scripts/run builds what changed before it starts the client; in a built tree it starts at once.
constexpr int kStartMs = 300000;

bool WaitUntil(const std::function<bool()>& done, int milliseconds)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Whether nothing listens on the port yet (TCP for the web side, UDP for the relay).
bool PortFree(int type, int port)
{
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

// scripts/run in its own process group, its output in a file; stopped with its group at the end.
class RunScript {
public:
    RunScript(const std::map<std::string, std::string>& env, const std::string& log) : log_(log)
    {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            for (const auto& [name, value] : env) {
                setenv(name.c_str(), value.c_str(), 1);
            }
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            const std::string script = std::string(ORVALE_SOURCE_DIR) + "/scripts/run";
            execl(script.c_str(), script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~RunScript()
    {
        if (pid_ > 0 && !exited_) {
            kill(-pid_, SIGTERM);
            if (!WaitExit(5000)) {
                kill(-pid_, SIGKILL);
                WaitExit(5000);
            }
        }
    }
    RunScript(const RunScript&) = delete;
    RunScript& operator=(const RunScript&) = delete;

    bool WaitExit(int milliseconds)
    {
        return WaitUntil(
            [this] {
                exited_ = exited_ || waitpid(pid_, &status_, WNOHANG) == pid_;
                return exited_;
            },
            milliseconds);
    }
    int ExitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
    bool Running() { return !exited_ && waitpid(pid_, &status_, WNOHANG) == 0; }
    std::string Output() const
    {
        std::ifstream in(log_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string log_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
};

// The control line of journey_driver inside the client.
class Driver {
public:
    // Connects once the client listens; false when `script` ended first or the time ran out.
    bool Connect(const std::string& path, RunScript& script, int milliseconds)
    {
        return WaitUntil(
                   [&] {
                       if (!script.Running()) {
                           return true;
                       }
                       fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                       sockaddr_un address{};
                       address.sun_family = AF_UNIX;
                       std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
                       if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
                           0) {
                           return true;
                       }
                       close(fd_);
                       fd_ = -1;
                       return false;
                   },
                   milliseconds) &&
               fd_ >= 0;
    }
    ~Driver()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }

    // The answer line without "ok ", or "error ..." ("error gone" once the client has ended).
    std::string Ask(const std::string& command)
    {
        const std::string line = command + "\n";
        if (fd_ < 0 || send(fd_, line.data(), line.size(), MSG_NOSIGNAL) < 0) {
            return "error gone";
        }
        std::string answer;
        char c = 0;
        while (recv(fd_, &c, 1, 0) == 1) {
            if (c == '\n') {
                return answer.rfind("ok", 0) == 0 ? answer.substr(answer.size() > 2 ? 3 : 2)
                                                  : answer;
            }
            answer += c;
        }
        return "error gone";
    }
    bool Is(const std::string& command, const std::string& expected, int milliseconds = 15000)
    {
        return WaitUntil([&] { return Ask(command) == expected; }, milliseconds);
    }
    bool Ok(const std::string& command) { return Ask(command).rfind("error", 0) != 0; }

private:
    int fd_ = -1;
};

// Opens the settings dialog from the main menu and shows its basic page.
bool OpenBasicSettings(Driver& driver)
{
    return driver.Ok("click menubtn") && driver.Is("visible main_menu", "yes") &&
           driver.Ok("trigger main_menu 设置") && driver.Is("visible basic_set", "yes") &&
           driver.Ok("click basic_set") && driver.Is("visible popup_balloon", "yes");
}

class JourneyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = sip::test::TempDir("journey");
        for (const char* sub : {"home", "run", "config"}) {
            fs::create_directories(dir_ / sub);
        }
        fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        artifacts_ = fs::path(ORVALE_BINARY_DIR) / "artifacts" / "journey";
        fs::create_directories(artifacts_);
        if (const char* docs = std::getenv("ORVALE_SCREENSHOTS")) {
            docs_ = docs;
            fs::create_directories(docs_);
        }
    }
    void TearDown() override
    {
        if (!HasFailure()) {
            std::error_code ec;
            fs::remove_all(dir_, ec);
        } else {
            std::printf("kept test files in %s\n", dir_.c_str());
        }
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // What the newcomer's session sees: a private home, file audio, and the driver.
    std::map<std::string, std::string> Environment(const std::string& audioOut) const
    {
        return {{"ORVALE_HOME", Path("home")},
                {"XDG_RUNTIME_DIR", Path("run")},
                {"XDG_CONFIG_HOME", Path("config")},
                {"ORVALE_AUDIO", "file"},
                {"ORVALE_AUDIO_IN", Path("client_in.wav")},
                {"ORVALE_AUDIO_OUT", Path(audioOut)},
                {"ORVALE_CRASH_ANSWER", "no"},
                {"ORVALE_BUILD_DIR", ORVALE_BINARY_DIR},
                {"ORVALE_DRIVER_SOCKET", Path("driver.sock")},
                {"LD_PRELOAD", ORVALE_JOURNEY_DRIVER}};
    }

    // A picture of the window holding `control`; `guide` names it for the user guide as well.
    void Shot(Driver& driver, const std::string& step, const std::string& control,
              const std::string& guide = {})
    {
        const std::string file = (artifacts_ / (step + ".png")).string();
        EXPECT_EQ(driver.Ask("grab " + control + " " + file), "") << step;
        if (!docs_.empty() && !guide.empty()) {
            fs::copy_file(file, docs_ / (guide + ".png"), fs::copy_options::overwrite_existing);
        }
    }

    fs::path dir_;
    fs::path artifacts_;
    fs::path docs_;
};

TEST_F(JourneyTest, RunLogInCallHangUpFindTheCallChangeASettingQuitAndStartAgain)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    ASSERT_TRUE(PortFree(SOCK_STREAM, kServiceHttpPort) && PortFree(SOCK_DGRAM, kServiceRelayPort))
        << "127.0.0.1:" << kServiceHttpPort << " or :" << kServiceRelayPort
        << " is taken (another orvale-service?): scripts/run needs them for its service";
    WriteToneWav(Path("client_in.wav"), kClientTone, 20.0);
    WriteToneWav(Path("cli_in.wav"), kCliTone, 20.0);

    // First start: the login window of the real program.
    auto run = std::make_unique<RunScript>(Environment("client_out.wav"), Path("run1.log"));
    auto driver = std::make_unique<Driver>();
    ASSERT_TRUE(driver->Connect(Path("driver.sock"), *run, kStartMs)) << run->Output();
    ASSERT_TRUE(driver->Is("visible login_btn", "yes")) << run->Output();
    EXPECT_NE(run->Output().find("run: local service ready http=8080 relay=65061"),
              std::string::npos)
        << run->Output();
    Shot(*driver, "01-login", "login_btn", "login");

    // Log in with a demo account and keep the password.
    ASSERT_TRUE(driver->Ok("set account 1001"));
    ASSERT_TRUE(driver->Ok("set password pw1001"));
    if (driver->Ask("checked remember_password") != "yes") {
        ASSERT_TRUE(driver->Ok("click remember_password"));
    }
    ASSERT_TRUE(driver->Is("checked remember_password", "yes"));
    ASSERT_TRUE(driver->Ok("click login_btn"));
    ASSERT_TRUE(driver->Is("text account_info_lable", "1001 [在线]", 30000))
        << driver->Ask("windows") << "\n"
        << run->Output();
    EXPECT_TRUE(driver->Is("visible login_btn", "no"));
    Shot(*driver, "02-main", "account_info_lable");

    // The second client: 1002 through the same relay, answering by itself.
    CliProcess cli({"--server", "127.0.0.1:" + std::to_string(kServiceRelayPort), "--scramble",
                    "on", "--user", "1002", "--password", "pw1002", "--auto-answer", "--port",
                    std::to_string(sip::test::FreeUdpPort()), "--audio",
                    "file:" + Path("cli_in.wav") + "," + Path("cli_out.wav")},
                   Path("cli.log"));
    ASSERT_GT(cli.WaitListening(), 0) << cli.Output();
    cli.Send("register");
    ASSERT_FALSE(cli.WaitLine("registration 2 200").empty()) << cli.Output();

    // Dial, talk, hang up.
    ASSERT_TRUE(driver->Ok("set phone_num 1002"));
    ASSERT_TRUE(driver->Ok("click dial_btn"));
    ASSERT_FALSE(cli.WaitLine("call-connected", 20000).empty()) << cli.Output();
    ASSERT_TRUE(driver->Is("text calling_info_lable", "呼叫接通"));
    // Talk until three seconds of the client's sound (fifty packets a second) have reached the
    // other end (the sound each way is checked in the files at the end).
    EXPECT_TRUE(WaitUntil([&] { return PacketsReceived(cli) >= 150; }, 15000)) << cli.Output();
    Shot(*driver, "03-call", "calling_info_lable", "call");
    ASSERT_TRUE(driver->Ok("click hangup_btn"));
    EXPECT_FALSE(cli.WaitLine("call-ended").empty()) << cli.Output();
    EXPECT_TRUE(driver->Is("text calling_info_lable", "通话结束"));
    EXPECT_EQ(cli.Quit(), 0);

    // The call is the one row of the history page.
    ASSERT_TRUE(driver->Ok("click callhistory"));
    ASSERT_TRUE(driver->Is("visible history_list", "yes"));
    ASSERT_TRUE(WaitUntil(
        [&] { return driver->Ask("items history_list").find("1002") != std::string::npos; }, 10000))
        << driver->Ask("items history_list");
    EXPECT_EQ(driver->Ask("items history_list").find(" | "), std::string::npos)
        << "one call, one row: " << driver->Ask("items history_list");
    Shot(*driver, "04-history", "history_list", "history");

    // The caller saved as a contact from its history row, and found on the contacts page.
    ASSERT_TRUE(driver->Ok("click history_list/add_user_button"));
    ASSERT_TRUE(driver->Is("visible user_add/name", "yes")) << driver->Ask("windows");
    EXPECT_EQ(driver->Ask("text user_add/cellphone"), "1002");
    ASSERT_TRUE(driver->Ok("set user_add/name Bob"));
    ASSERT_TRUE(driver->Ok("click user_add/btn_ok"));
    ASSERT_TRUE(driver->Is("visible user_add/name", "no"));
    ASSERT_TRUE(driver->Ok("click contact"));
    EXPECT_TRUE(driver->Is("visible contacter_list", "yes"));
    EXPECT_TRUE(WaitUntil(
        [&] { return driver->Ask("items contacter_list").find("Bob") != std::string::npos; }, 5000))
        << driver->Ask("items contacter_list");
    Shot(*driver, "05-contacts", "contacter_list", "main");

    // A setting changed in the settings dialog (main menu, "设置"): the incoming-call popup on the
    // basic page.
    ASSERT_TRUE(OpenBasicSettings(*driver)) << driver->Ask("windows");
    const bool popup = driver->Ask("checked popup_balloon") == "yes";
    Shot(*driver, "06-settings", "popup_balloon", "settings");
    ASSERT_TRUE(driver->Ok("click popup_balloon"));
    ASSERT_TRUE(driver->Is("checked popup_balloon", popup ? "no" : "yes"));
    ASSERT_TRUE(driver->Ok("click btn_ok"));
    EXPECT_TRUE(driver->Is("visible popup_balloon", "no"));

    // Quit as the window manager's close button does; scripts/run stops its service and ends.
    ASSERT_TRUE(driver->Ok("close account_info_lable"));
    ASSERT_TRUE(run->WaitExit(30000)) << run->Output();
    EXPECT_EQ(run->ExitCode(), 0) << run->Output();
    EXPECT_TRUE(PortFree(SOCK_STREAM, kServiceHttpPort) && PortFree(SOCK_DGRAM, kServiceRelayPort))
        << "the service outlived scripts/run";
    driver.reset();
    run.reset();

    // Each side heard the other's tone and not its own.
    EXPECT_GT(ToneShare(Path("client_out.wav"), kCliTone), 0.5);
    EXPECT_LT(ToneShare(Path("client_out.wav"), kClientTone), 0.1);
    EXPECT_GT(ToneShare(Path("cli_out.wav"), kClientTone), 0.5);
    EXPECT_LT(ToneShare(Path("cli_out.wav"), kCliTone), 0.1);

    // Second start: the saved login is offered.
    run = std::make_unique<RunScript>(Environment("client_out2.wav"), Path("run2.log"));
    driver = std::make_unique<Driver>();
    ASSERT_TRUE(driver->Connect(Path("driver.sock"), *run, kStartMs)) << run->Output();
    ASSERT_TRUE(driver->Is("visible login_btn", "yes")) << run->Output();
    EXPECT_EQ(driver->Ask("text account"), "1001");
    EXPECT_EQ(driver->Ask("text password"), "pw1001");
    EXPECT_EQ(driver->Ask("checked remember_password"), "yes");
    Shot(*driver, "07-start-again", "login_btn");

    // Logged in with the saved password, the contact and the setting are as they were left.
    ASSERT_TRUE(driver->Ok("click login_btn"));
    ASSERT_TRUE(driver->Is("text account_info_lable", "1001 [在线]", 30000)) << run->Output();
    ASSERT_TRUE(driver->Ok("click contact"));
    EXPECT_TRUE(WaitUntil(
        [&] { return driver->Ask("items contacter_list").find("Bob") != std::string::npos; }, 5000))
        << driver->Ask("items contacter_list");
    ASSERT_TRUE(OpenBasicSettings(*driver));
    EXPECT_TRUE(driver->Is("checked popup_balloon", popup ? "no" : "yes", 5000));
    Shot(*driver, "08-setting-kept", "popup_balloon");
    ASSERT_TRUE(driver->Ok("click btn_ok"));

    ASSERT_TRUE(driver->Ok("close account_info_lable"));
    ASSERT_TRUE(run->WaitExit(30000)) << run->Output();
    EXPECT_EQ(run->ExitCode(), 0) << run->Output();
}

}  // namespace
}  // namespace orvale::test
