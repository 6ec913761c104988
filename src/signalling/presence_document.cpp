// SPDX-License-Identifier: GPL-3.0-or-later
// Presence document families and the reading of NOTIFY bodies.
#include "signalling/presence_document.h"

#include <atomic>

#include "common/settings.h"

namespace orvale {
namespace {

// Chooses and writes the presence document this side publishes and reads a peer's state from a
// NOTIFY body. One process-wide atomic, g_format, holds the family in use. It starts as PIDF;
// presence_learn_format switches it to XPIDF or the vendor family when a received body names their
// document type, and presence_document_format_reset returns it to PIDF. presence_document
// dispatches on the family to AtomDocument, with texts from XpidfValues or VendorValues, or to
// PidfDocument, and presence_content_type names the matching MIME type.
std::atomic<PresenceFormat> g_format{PresenceFormat::pidf};

// Matched as a substring of a received body, so any body carrying this identifier switches the
// family to XPIDF.
constexpr std::string_view kXpidfIdentifier = "//IETF//DTD RFCxxxx XPIDF 1.0//EN";

struct StatusValues {
    const char* status;
    const char* substatus;
};

// Busy and on-the-phone publish "inuse"; any status without a case publishes "closed" with
// substatus "away".
StatusValues XpidfValues(int status)
{
    switch (status) {
        case presence_online:
            return {"open", "online"};
        case presence_busy:
        case presence_busy_alt:
            return {"inuse", "busy"};
        case presence_berightback:
            return {"open", "berightback"};
        case presence_away:
        case presence_away_alt:
            return {"open", "away"};
        case presence_onthephone:
            return {"inuse", "onthephone"};
        case presence_outtolunch:
            return {"open", "outtolunch"};
        default:
            return {"closed", "away"};
    }
}

// Differs from XpidfValues in using "inactive" for the away-like states and its own substatus
// texts: presence_away gives inactive and idle, a status without a case gives closed and offline.
StatusValues VendorValues(int status)
{
    switch (status) {
        case presence_online:
            return {"open", "online"};
        case presence_busy:
        case presence_busy_alt:
            return {"inuse", "busy"};
        case presence_berightback:
            return {"inactive", "berightback"};
        case presence_away:
        case presence_away_alt:
            return {"inactive", "idle"};
        case presence_onthephone:
            return {"inuse", "onthephone"};
        case presence_outtolunch:
            return {"inactive", "outtolunch"};
        default:
            return {"closed", "offline"};
    }
}

// XPIDF and the vendor family differ in the DOCTYPE line and the address element.
std::string AtomDocument(const std::string& doctype, const std::string& entity, bool priority,
                         StatusValues values)
{
    // The entity appears twice, once in presentity with ";method=SUBSCRIBE" appended and once in
    // address; only the XPIDF family adds the priority attribute.
    std::string text = "<?xml version=\"1.0\"?>\n" + doctype + "\n<presence>\n<presentity uri=\"" +
                       entity + ";method=SUBSCRIBE\" />\n<atom id=\"1000\">\n<address uri=\"" +
                       entity + (priority ? "\" priority=\"0.800000\">\n" : "\">\n");
    text += std::string("<status status=\"") + values.status + "\" />\n<msnsubstatus substatus=\"" +
            values.substatus + "\" />\n</address>\n</atom>\n</presence>";
    return text;
}

// Online publishes an open tuple with no person element, a status with an activity adds an rpid
// person element, and a status without a case publishes a closed tuple.
std::string PidfDocument(int status, const std::string& entity)
{
    const char* activity = nullptr;
    bool lunch = false;
    switch (status) {
        case presence_online:
            break;
        case presence_busy:
        case presence_busy_alt:
            activity = "rpid:busy";
            break;
        case presence_berightback:
            activity = "rpid:in-transit";
            break;
        case presence_away:
        case presence_away_alt:
            activity = "rpid:away";
            break;
        case presence_onthephone:
            activity = "rpid:on-the-phone";
            break;
        case presence_outtolunch:
            activity = "rpid:meal";
            lunch = true;
            break;
        default:
            return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<presence "
                   "xmlns=\"urn:ietf:params:xml:ns:pidf\" "
                   "xmlns:dm=\"urn:ietf:params:xml:ns:pidf:data-model\" "
                   "xmlns:rpid=\"urn:ietf:params:xml:ns:pidf:rpid\" entity=\"" +
                   entity +
                   "\">\n<tuple id=\"sg89ae\">\n<status><basic>closed</basic></status>\n"
                   "<contact priority=\"0.8\">" +
                   entity + "</contact>\n</tuple>\n</presence>\n";
    }
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<presence "
        "xmlns=\"urn:ietf:params:xml:ns:pidf\" "
        "xmlns:dm=\"urn:ietf:params:xml:ns:pidf:data-model\" "
        "xmlns:rpid=\"urn:ietf:params:xml:ns:pidf:rpid\" entity=\"" +
        entity + "\">\n<tuple id=\"" + (lunch ? "7777" : "sg89ae") +
        "\">\n<status><basic>open</basic></status>\n<contact priority=\"0.8\">" + entity +
        "</contact>\n</tuple>\n";
    if (activity != nullptr) {
        // Out to lunch uses its own tuple and person ids and adds a note; every other activity
        // shares the default ids.
        text += std::string("<dm:person id=\"") + (lunch ? "78787878" : "sg89aep") +
                "\">\n<rpid:activities><" + activity + "/></rpid:activities>\n";
        if (lunch) {
            text += "<rpid:note>Out to lunch</rpid:note> \n";
        }
        text += "</dm:person>\n";
    }
    return text + "</presence>";
}

bool Contains(std::string_view body, std::string_view word)
{
    return body.find(word) != std::string_view::npos;
}

}  // namespace

PresenceFormat presence_document_format()
{
    // Relaxed order is enough because only this one value is shared through the atomic; nothing
    // else is published along with it.
    return g_format.load(std::memory_order_relaxed);
}

void presence_learn_format(std::string_view notify_body)
{
    // XPIDF is tested first, so a body naming both identifiers selects XPIDF, and a body naming
    // neither leaves the family as it was.
    if (Contains(notify_body, kXpidfIdentifier)) {
        g_format.store(PresenceFormat::xpidf, std::memory_order_relaxed);
    } else if (Contains(notify_body, GetSetting(Setting::PresenceDtd))) {
        g_format.store(PresenceFormat::vendor, std::memory_order_relaxed);
    }
}

void presence_document_format_reset()
{
    g_format.store(PresenceFormat::pidf, std::memory_order_relaxed);
}

const char* presence_content_type()
{
    // Both atom families go out as application/xpidf+xml; only PIDF has its own type.
    return presence_document_format() == PresenceFormat::pidf ? "application/pidf+xml"
                                                              : "application/xpidf+xml";
}

std::string presence_document(int status, const std::string& entity)
{
    return presence_document(presence_document_format(), status, entity);
}

std::string presence_document(PresenceFormat format, int status, const std::string& entity)
{
    switch (format) {
        case PresenceFormat::xpidf:
            return AtomDocument(
                "<!DOCTYPE presence PUBLIC \"-//IETF//DTD RFCxxxx XPIDF 1.0//EN\" \"xpidf.dtd\">",
                entity, true, XpidfValues(status));
        case PresenceFormat::vendor:
            return AtomDocument(
                "<!DOCTYPE presence SYSTEM \"" + GetSetting(Setting::PresenceDtd) + "\">", entity,
                false, VendorValues(status));
        case PresenceFormat::pidf:
            break;
    }
    return PidfDocument(status, entity);
}

PresenceStatus presence_status_from_body(std::string_view body)
{
    // The order of the tests settles overlaps: "pending" beats everything, a PIDF body with "open"
    // and "rpid:busy" reads as busy, and an XPIDF body with status "closed" and substatus "away"
    // reads as away, not offline.
    if (Contains(body, "pending"))
        return presence_offline;
    if (Contains(body, "busy"))
        return presence_busy;
    if (Contains(body, "berightback") || Contains(body, "in-transit"))
        return presence_berightback;
    if (Contains(body, "away") || Contains(body, "idle"))
        return presence_away;
    if (Contains(body, "onthephone") || Contains(body, "on-the-phone"))
        return presence_onthephone;
    if (Contains(body, "outtolunch") || Contains(body, "meal"))
        return presence_outtolunch;
    if (Contains(body, "closed"))
        return presence_offline;
    if (Contains(body, "online") || Contains(body, "open"))
        return presence_online;
    // A body with none of the words reads as offline.
    return presence_offline;
}

}  // namespace orvale
