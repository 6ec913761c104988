// SPDX-License-Identifier: GPL-3.0-or-later
// Edits that replace a part of an osip structure, freeing the part they replace.
#include "sipstack/osip_ptr.h"

#include <cstdlib>

namespace orvale::sip {

// osip_uri_to_str allocates the text. OsipString frees it after it has been copied into the
// returned std::string.
std::string UriText(const osip_uri_t* uri)
{
    char* text = nullptr;
    if (uri == nullptr || osip_uri_to_str(uri, &text) != 0)
        return {};
    OsipString owned(text);
    return owned != nullptr ? owned.get() : "";
}

// The old string is freed only when `old` goes out of scope at the end, after osip_strdup has
// copied `value`.
void ReplaceOsipString(char** field, const char* value)
{
    OsipString old(*field);
    *field = value != nullptr ? osip_strdup(value) : nullptr;
}

void RemoveHeaders(osip_message_t* message, const char* name)
{
    osip_header_t* header = nullptr;
    int pos;
    // Each pass searches again from position 0 and removes the first match. The loop stops when
    // the lookup returns a negative position or no header.
    while ((pos = osip_message_header_get_byname(message, name, 0, &header)) >= 0 &&
           header != nullptr) {
        // The unique_ptr frees the header at the end of each pass, after it has been unlinked from
        // the list.
        OsipHeaderPtr gone(header);
        osip_list_remove(&message->headers, pos);
    }
}

void SetCSeqNumber(osip_message_t* message, int number)
{
    if (message->cseq == nullptr)
        return;
    // force_update makes osip print the message anew with the new number.
    ReplaceOsipString(&message->cseq->number, std::to_string(number));
    osip_message_force_update(message);
}

void BumpCSeqNumber(osip_message_t* message)
{
    if (message->cseq != nullptr && message->cseq->number != nullptr)
        SetCSeqNumber(message, std::atoi(message->cseq->number) + 1);
}

void RemoveCredentials(osip_message_t* message)
{
    ClearOsipList<osip_authorization_t, &osip_authorization_free>(&message->authorizations);
    ClearOsipList<osip_proxy_authorization_t, &osip_proxy_authorization_free>(
        &message->proxy_authorizations);
    osip_message_force_update(message);
}

}  // namespace orvale::sip
