// SPDX-License-Identifier: GPL-3.0-or-later
// SIP addresses as the core handles them: a name-addr or a URI, parsed, edited and rendered.
#pragma once

#include <memory>
#include <string>

namespace orvale {

class SignallingAddress {
public:
    // Parses a name-addr or URI; a display name in double quotes is unquoted. Null when the text
    // does not parse.
    static std::unique_ptr<SignallingAddress> Parse(const std::string& text);
    ~SignallingAddress();
    SignallingAddress(const SignallingAddress&) = delete;
    SignallingAddress& operator=(const SignallingAddress&) = delete;

    std::string DisplayName() const;
    std::string Scheme() const;
    std::string Username() const;
    std::string Host() const;
    int Port() const;  // 0 when absent

    void SetDisplayName(const std::string& name);
    void SetUsername(const std::string& username);
    void SetHost(const std::string& host);
    // Port 5060 (the default) removes the port from the URI.
    void SetPort(int port);
    // Adds the URI parameter transport=tcp.
    void SetTransportTcp();

    // Renders the address; a display name is put in double quotes.
    std::string ToString() const;

private:
    struct Impl;
    explicit SignallingAddress(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvale
