// SPDX-License-Identifier: GPL-3.0-or-later
// The service's web side: the server-list, advertisement and balance scripts and small pages for
// the account, recharge, password and registration addresses, at the paths of the client's
// addresses.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accounts.h"

namespace orvale::service_tool {

struct Relay {
    int port = 0;
    int priority = 1;
};

struct WebContent {
    Accounts accounts;
    std::string relay_host;     // host named in the server list
    std::vector<Relay> relays;  // in the order the list names them
    std::string advertisement;  // "title#buttons#url"; empty: none
};

// The server-list text naming the relays: "host,port,priority,0" entries joined by ";".
std::string ServerListText(const WebContent& content);

// The path part of an address ("http://h:1/a/b.php" gives "/a/b.php"; none gives "/").
std::string UrlPath(const std::string& url);

class WebSide {
public:
    explicit WebSide(WebContent content);
    ~WebSide();
    WebSide(const WebSide&) = delete;
    WebSide& operator=(const WebSide&) = delete;

    // Binds 127.0.0.1:port (0: a free port) and serves on a thread; error text on failure.
    std::optional<std::string> Start(const std::string& host, int port);
    int port() const { return port_; }
    void Stop();

private:
    void Routes();

    WebContent content_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace orvale::service_tool
