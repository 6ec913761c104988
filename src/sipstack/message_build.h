// SPDX-License-Identifier: GPL-3.0-or-later
// Building requests (outside and inside dialogs), answers and CANCELs, with the Via, Contact and
// User-Agent of this endpoint. Never included outside src/sipstack.
#pragma once

#include <string>

#include "sipstack/dialog.h"
#include "sipstack/osip_ptr.h"

namespace orvale::sip {

// What the messages we build say about where they come from; the transport answers.
class LocalEndpoint {
public:
    virtual ~LocalEndpoint() = default;
    // The address this host sends from towards `destination` (the forced one when set).
    virtual std::string LocalAddressFor(const std::string& destination) = 0;
    // The port the transport listens on.
    virtual int LocalPort() const = 0;
    // The transport's name in a Via ("UDP").
    virtual std::string ViaProtocol() const = 0;
};

class MessageBuilder {
public:
    explicit MessageBuilder(LocalEndpoint& local) : local_(local) {}
    MessageBuilder(const MessageBuilder&) = delete;
    MessageBuilder& operator=(const MessageBuilder&) = delete;

    void SetUserAgent(std::string user_agent) { user_agent_ = std::move(user_agent); }

    // A request outside any dialog: new Call-ID, From tag and branch; `route` may be empty.
    int BuildRequest(OsipMessagePtr* out, const std::string& method, const std::string& to,
                     const std::string& from, const std::string& route);
    // A request inside dialog `d` (next CSeq, route set, remote target).
    int BuildRequestInDialog(OsipMessagePtr* out, Dialog* d, const std::string& method);
    // The answer `status` to `request`, with `to_tag` when the request has none.
    int BuildAnswer(OsipMessagePtr* out, osip_message_t* request, int status,
                    const std::string& to_tag);
    // The CANCEL of `invite` (RFC 3261 9.1).
    int BuildCancel(osip_message_t* invite, OsipMessagePtr* out);

    // A Via of this endpoint with a new branch, on top of the request's.
    void AddVia(osip_message_t* request, const std::string& local_host);
    // A fresh branch in the top Via of a request about to be sent again.
    static void NewBranch(osip_message_t* request);
    // Our Contact for a request: the From user at our address towards its next hop.
    std::string DefaultContact(osip_message_t* request);
    // Our address towards the next hop of `request`.
    std::string LocalHostFor(osip_message_t* request);

private:
    LocalEndpoint& local_;
    std::string user_agent_ = "orvale";
};

}  // namespace orvale::sip
