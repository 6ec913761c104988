// SPDX-License-Identifier: GPL-3.0-or-later
// orvale-service: a local stand-in for the ORVALE service on one machine. The web scripts are
// served over HTTP; SIP goes through scrambling relays to kamailio, which runs as a child.
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "accounts.h"
#include "common/settings.h"
#include "kamailio_child.h"
#include "relay.h"
#include "service_options.h"
#include "web_side.h"

namespace {

using namespace orvale;
using namespace orvale::service_tool;

int Fail(const std::string& text)
{
    std::fprintf(stderr, "orvale-service: %s\n", text.c_str());
    return 1;
}

// The demo accounts installed beside the program (<prefix>/share/orvale from <prefix>/bin), else
// the copy in the source tree the program was built from.
std::string DemoAccountsPath()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path installed =
            self.parent_path() / ORVALE_SERVICE_DATA_FROM_BIN / "accounts.txt";
        if (std::filesystem::is_regular_file(installed, error)) {
            return installed.lexically_normal().string();
        }
    }
    return ORVALE_SERVICE_DEMO_ACCOUNTS;
}

int Run(const ServiceOptions& options)
{
    if (auto error = LoadProvisioning(options.provision)) {
        return Fail(*error);
    }
    const AccountsResult accounts =
        LoadAccounts(options.accounts.empty() ? DemoAccountsPath() : options.accounts);
    if (accounts.error) {
        return Fail(*accounts.error);
    }
    const std::string key = GetSetting(Setting::ServiceKey);

    // Relays first: their ports (chosen now when 0) go into the server list and kamailio's aliases.
    std::vector<std::unique_ptr<ScramblingRelay>> relays;
    WebContent content;
    content.accounts = accounts.accounts;
    content.relay_host = options.host;
    for (const Relay& wanted : options.relays) {
        std::unique_ptr<ScramblingRelay> relay;
        if (auto error = ScramblingRelay::Create(options.host, wanted.port, key, relay)) {
            return Fail(*error);
        }
        content.relays.push_back(Relay{relay->port(), wanted.priority});
        relays.push_back(std::move(relay));
    }
    content.advertisement = options.advertisement
                                ? *options.advertisement
                                : "ORVALE local service#OK|Close#" + GetSetting(Setting::WebSite);
    std::string relayList;
    for (const Relay& relay : content.relays) {
        relayList += (relayList.empty() ? "" : ",") + std::to_string(relay.port);
    }

    WebSide web(content);
    if (auto error = web.Start(options.host, options.http_port)) {
        return Fail(*error);
    }
    // One kamailio socket per relay, the first on --sip-port when given.
    std::vector<ProxySocket> sockets;
    for (size_t i = 0; i < relays.size(); ++i) {
        const int port = i == 0 && options.sip_port != 0 ? options.sip_port : FreeLoopbackUdpPort();
        sockets.push_back(ProxySocket{port, relays[i]->port(), options.host});
    }
    KamailioChild kamailio;
    if (auto error = kamailio.Start(sockets, accounts.accounts, options.max_expires)) {
        return Fail(*error);
    }
    for (size_t i = 0; i < relays.size(); ++i) {
        relays[i]->Start(sockets[i].port);
    }
    std::printf("ready http=%d relay=%s\n", web.port(), relayList.c_str());
    std::fflush(stdout);

    // SIGINT and SIGTERM are blocked in every thread and taken here.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    const timespec step{0, 200L * 1000 * 1000};
    for (;;) {
        const int sig = sigtimedwait(&stop, nullptr, &step);
        if (sig == SIGINT || sig == SIGTERM) {
            break;
        }
        if (!kamailio.Running()) {
            return Fail("kamailio ended unexpectedly");
        }
    }
    // Destructors end kamailio, the relays and the web side.
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Blocked before any thread starts, so every thread inherits the mask.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const ServiceParse parsed =
        ParseServiceOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.error) {
        std::fprintf(stderr, "orvale-service: %s\n%s", parsed.error->c_str(), ServiceUsage());
        return 2;
    }
    if (parsed.options.help) {
        std::printf("%s", ServiceUsage());
        return 0;
    }
    return Run(parsed.options);
}
