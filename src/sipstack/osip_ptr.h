// SPDX-License-Identifier: GPL-3.0-or-later
// Ownership of libosip2's objects: unique_ptr with the library's own free functions, and the few
// edits that replace a part of an osip structure. Never included outside src/sipstack.
#pragma once

#include <memory>
#include <string>

#include "sipstack/osip_includes.h"
#include "sipstack/sip_message.h"

namespace orvale::sip {

using OsipMessagePtr = std::unique_ptr<osip_message_t, OsipMessageDeleter>;

template <typename T, void (*Free)(T*)>
struct OsipFree {
    void operator()(T* object) const { Free(object); }
};

using OsipEventPtr = std::unique_ptr<osip_event_t, OsipFree<osip_event_t, &osip_event_free>>;
using OsipUriPtr = std::unique_ptr<osip_uri_t, OsipFree<osip_uri_t, &osip_uri_free>>;
using OsipHeaderPtr = std::unique_ptr<osip_header_t, OsipFree<osip_header_t, &osip_header_free>>;
using OsipContactPtr =
    std::unique_ptr<osip_contact_t, OsipFree<osip_contact_t, &osip_contact_free>>;

// A string the library allocated (osip_free, a macro, is not a function to take the address of).
struct OsipStringFree {
    void operator()(char* text) const { osip_free(text); }
};
using OsipString = std::unique_ptr<char, OsipStringFree>;

// The text of `uri`; empty when it cannot be printed.
std::string UriText(const osip_uri_t* uri);
// Replaces the string `*field` of an osip structure with a copy of `value` (null: none).
void ReplaceOsipString(char** field, const char* value);
inline void ReplaceOsipString(char** field, const std::string& value)
{
    ReplaceOsipString(field, value.c_str());
}
// Replaces the structure `*field` with `value` (taken; may be null).
template <typename T, void (*Free)(T*)>
void ReplaceOsipPart(T** field, T* value)
{
    std::unique_ptr<T, OsipFree<T, Free>> old(*field);
    *field = value;
}
// Empties an osip list whose elements are freed with `Free`.
template <typename T, void (*Free)(T*)>
void ClearOsipList(osip_list_t* list)
{
    while (!osip_list_eol(list, 0)) {
        std::unique_ptr<T, OsipFree<T, Free>> element(static_cast<T*>(osip_list_get(list, 0)));
        osip_list_remove(list, 0);
    }
}
// Removes every header named `name` (case-insensitive) from `message`.
void RemoveHeaders(osip_message_t* message, const char* name);
// Gives the CSeq of `message` the number `number` (the method stays).
void SetCSeqNumber(osip_message_t* message, int number);
// Adds one to the CSeq number of `message` (nothing when it has none).
void BumpCSeqNumber(osip_message_t* message);
// Removes the Authorization and Proxy-Authorization headers of `message`.
void RemoveCredentials(osip_message_t* message);

}  // namespace orvale::sip
