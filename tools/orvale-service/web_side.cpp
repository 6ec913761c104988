// SPDX-License-Identifier: GPL-3.0-or-later
// Web scripts and pages of the stand-in service.
#include "web_side.h"

#include <sys/socket.h>

#include <chrono>

#include "common/settings.h"
#include "service/web_requests.h"

namespace orvale::service_tool {
namespace {

std::string Html(const std::string& title, const std::string& body)
{
    // Title and body go in as given, so callers escape any query value before passing it.
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head><body><h1>" + title + "</h1>" + body + "</body></html>\n";
}

// Text for an HTML page: markup characters of a query value are shown, never run.
std::string Escape(const std::string& text)
{
    // These are the five characters HTML treats specially in text and in quoted attributes.
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

std::string ServerListText(const WebContent& content)
{
    std::string text;
    for (const Relay& relay : content.relays) {
        if (!text.empty()) {
            text += ';';
        }
        text += content.relay_host + "," + std::to_string(relay.port) + "," +
                std::to_string(relay.priority) + ",0";
    }
    return text;
}

std::string UrlPath(const std::string& url)
{
    const size_t scheme = url.find("://");
    const size_t start = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (start == std::string::npos) {
        return "/";
    }
    const size_t end = url.find_first_of("?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

WebSide::WebSide(WebContent content) : content_(std::move(content))
{
    // Address reuse only (quick restarts), never port sharing: a second service on a busy port
    // must fail instead of splitting the requests with the first.
    server_.set_socket_options([](int sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Routes are registered here, before Start binds, so every handler is in place when serving
    // begins.
    Routes();
}

WebSide::~WebSide()
{
    Stop();
}

void WebSide::Routes()
{
    const std::string site = UrlPath(GetSetting(Setting::WebSite));
    // UrlPath always returns text starting with '/', so back() has a character to read. "/orvale"
    // becomes "/orvale/".
    const std::string base = site.back() == '/' ? site : site + "/";
    // The list is built once and copied into the handler; the relays in content_ are not changed
    // after construction.
    const std::string list = ServerListText(content_);
    server_.Get(base + "get_srv_list.php", [list](const httplib::Request&, httplib::Response& res) {
        res.set_content(list, "text/plain");
    });
    // Handlers run on server threads and read content_ without a lock. They rely on content_ never
    // being written after construction.
    server_.Get(base + "get_ad_info.php", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(content_.advertisement, "text/plain");
    });
    // The balance for a known user whose password digest matches; "0" for anything else.
    server_.Get(UrlPath(GetSetting(Setting::BalanceScript)), [this](const httplib::Request& req,
                                                                    httplib::Response& res) {
        const auto it = content_.accounts.find(req.get_param_value("username"));
        // The request carries a digest of the password, not the password itself, so the stored
        // password is digested before comparing.
        const bool ok = it != content_.accounts.end() &&
                        req.get_param_value("password") == PasswordDigest(it->second.password);
        // Unknown users and wrong passwords both get "0", so the answer does not tell which one it
        // was.
        res.set_content(ok ? it->second.balance : "0", "text/plain");
    });
    server_.Get(UrlPath(GetSetting(Setting::AccountPage)), [this](const httplib::Request& req,
                                                                  httplib::Response& res) {
        const std::string user = req.get_param_value("username");
        const auto it = content_.accounts.find(user);
        const bool ok = it != content_.accounts.end() &&
                        req.get_param_value("password") == PasswordDigest(it->second.password);
        // it is dereferenced only when ok is true, which also means it is a valid entry.
        res.set_content(ok ? Html("Account " + Escape(user),
                                  "<p>Balance: " + Escape(it->second.balance) + "</p>")
                           : Html("Account", "<p>Unknown account or wrong password.</p>"),
                        "text/html; charset=utf-8");
    });
    server_.Get(UrlPath(GetSetting(Setting::RechargePage)), [](const httplib::Request& req,
                                                               httplib::Response& res) {
        res.set_content(
            Html("Recharge", "<p>Recharge for account " + Escape(req.get_param_value("username")) +
                                 ": the local service takes no payments.</p>"),
            "text/html; charset=utf-8");
    });
    server_.Get(UrlPath(GetSetting(Setting::PasswordPage)),
                [](const httplib::Request& req, httplib::Response& res) {
                    res.set_content(Html("Password recovery",
                                         "<p>Account: " + Escape(req.get_param_value("username")) +
                                             "</p><p>The local service keeps its passwords in "
                                             "its accounts file.</p>"),
                                    "text/html; charset=utf-8");
                });
    server_.Get(UrlPath(GetSetting(Setting::RegisterPage)),
                [](const httplib::Request&, httplib::Response& res) {
                    res.set_content(Html("New account",
                                         "<p>Add a line user:password:balance to "
                                         "the accounts file and restart the "
                                         "service.</p>"),
                                    "text/html; charset=utf-8");
                });
    // Serves the site's base path itself, for example "/orvale/".
    server_.Get(base, [](const httplib::Request&, httplib::Response& res) {
        res.set_content(Html("ORVALE local service", "<p>A stand-in for the calling service.</p>"),
                        "text/html; charset=utf-8");
    });
}

std::optional<std::string> WebSide::Start(const std::string& host, int port)
{
    if (port == 0) {
        // bind_to_any_port returns the chosen port, or -1 when it cannot bind.
        port_ = server_.bind_to_any_port(host);
    } else {
        // Failure maps to -1 here too, so the single check below covers both ways of binding.
        port_ = server_.bind_to_port(host, port) ? port : -1;
    }
    if (port_ <= 0) {
        // The message names the requested port, which is 0 when a free port was asked for.
        return "HTTP port " + host + ":" + std::to_string(port) +
               ": cannot listen (address already in use?)";
    }
    // Listening runs on its own thread, so Start returns while the server keeps serving.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only ends a loop that runs: wait for it.
    for (int i = 0; i < 2000 && !server_.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

void WebSide::Stop()
{
    // Stop runs from the destructor too; join waits for listen_after_bind to return after stop().
    server_.stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace orvale::service_tool
