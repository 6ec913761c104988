// SPDX-License-Identifier: GPL-3.0-or-later
// SIP addresses over libosip2's name-addr parser.
#include "signalling/signalling_address.h"

#include <sys/time.h>

#include <ctime>

#include <osipparser2/osip_parser.h>

namespace orvale {

struct SignallingAddress::Impl {
    osip_from_t* addr = nullptr;
    ~Impl() { osip_from_free(addr); }
};

namespace {

std::string Text(const char* value)
{
    return value != nullptr ? value : "";
}

// Frees the old field and stores a heap copy of `value`, or null when `value` is empty, so an
// empty string clears the field instead of storing "".
void Replace(char** field, const std::string& value)
{
    osip_free(*field);
    *field = value.empty() ? nullptr : osip_strdup(value.c_str());
}

// Strips one pair of surrounding double quotes: "\"Bob\"" becomes "Bob", while a lone quote (size
// 1) is kept as is.
std::string Unquoted(const char* name)
{
    std::string text = Text(name);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
    }
    return text;
}

}  // namespace

SignallingAddress::SignallingAddress(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SignallingAddress::~SignallingAddress() = default;

std::unique_ptr<SignallingAddress> SignallingAddress::Parse(const std::string& text)
{
    auto impl = std::make_unique<Impl>();
    // On these early returns `impl` is dropped, and its destructor frees whatever was initialised.
    if (text.empty() || osip_from_init(&impl->addr) != 0)
        return nullptr;
    // An address without a URL is refused, because the URL accessors below read `url` without
    // checking it.
    if (osip_from_parse(impl->addr, text.c_str()) != 0 || impl->addr->url == nullptr) {
        return nullptr;
    }
    // Keep the display name unquoted; rendering quotes it again.
    if (impl->addr->displayname != nullptr) {
        Replace(&impl->addr->displayname, Unquoted(impl->addr->displayname));
    }
    return std::unique_ptr<SignallingAddress>(new SignallingAddress(std::move(impl)));
}

std::string SignallingAddress::DisplayName() const
{
    return Text(impl_->addr->displayname);
}

std::string SignallingAddress::Scheme() const
{
    return Text(impl_->addr->url->scheme);
}

std::string SignallingAddress::Username() const
{
    return Text(impl_->addr->url->username);
}

std::string SignallingAddress::Host() const
{
    return Text(impl_->addr->url->host);
}

int SignallingAddress::Port() const
{
    // Non-numeric port text gives 0 through atoi, the same as an absent port.
    return impl_->addr->url->port != nullptr ? std::atoi(impl_->addr->url->port) : 0;
}

void SignallingAddress::SetDisplayName(const std::string& name)
{
    Replace(&impl_->addr->displayname, name);
}

void SignallingAddress::SetUsername(const std::string& username)
{
    Replace(&impl_->addr->url->username, username);
}

void SignallingAddress::SetHost(const std::string& host)
{
    Replace(&impl_->addr->url->host, host);
}

void SignallingAddress::SetPort(int port)
{
    // 5060 and any value of 0 or less clear the port: SetPort(5060) renders "sip:a@h" with no
    // ":5060".
    Replace(&impl_->addr->url->port, port == 5060 || port <= 0 ? "" : std::to_string(port));
}

void SignallingAddress::SetTransportTcp()
{
    osip_uri_uparam_add(impl_->addr->url, osip_strdup("transport"), osip_strdup("tcp"));
}

std::string SignallingAddress::ToString() const
{
    // The stored display name is kept unquoted. For rendering, a quoted copy is swapped in, and
    // afterwards that copy is freed and the original pointer restored, so the address is left as
    // Parse made it.
    char* name = impl_->addr->displayname;
    std::string quoted;
    if (name != nullptr) {
        quoted = "\"" + std::string(name) + "\"";
        impl_->addr->displayname = osip_strdup(quoted.c_str());
    }
    char* text = nullptr;
    std::string out;
    if (osip_from_to_str(impl_->addr, &text) == 0 && text != nullptr)
        out = text;
    osip_free(text);
    if (name != nullptr) {
        osip_free(impl_->addr->displayname);
        impl_->addr->displayname = name;
    }
    return out;
}

}  // namespace orvale
