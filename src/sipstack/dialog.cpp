// SPDX-License-Identifier: GPL-3.0-or-later
// Dialogs: creation as caller or callee, remote target refresh, next hop of a request.
#include "sipstack/dialog.h"

#include "sipstack/sipstack.h"

namespace orvale::sip {

// Frees the osip dialog state that NewDialogAsUac or NewDialogAsUas stored in `od`, so the Dialog
// owns that pointer from creation until it is destroyed.
Dialog::~Dialog()
{
    if (od != nullptr)
        osip_dialog_free(od);
}

// Applies the loose-routing rule. When the first Route carries an `lr` parameter, the request goes
// to that Route's URI. Otherwise, with no Route or a Route without `lr`, it goes to the
// Request-URI. The pointer returned points into `request` and lives only as long as the message.
osip_uri_t* NextHopUri(osip_message_t* request)
{
    auto* route = static_cast<osip_route_t*>(osip_list_get(&request->routes, 0));
    if (route != nullptr && route->url != nullptr) {
        osip_uri_param_t* lr = nullptr;
        osip_uri_uparam_get_byname(route->url, const_cast<char*>("lr"), &lr);
        if (lr != nullptr)
            return route->url;
    }
    return request->req_uri;
}

HostPort NextHop(osip_message_t* request)
{
    osip_uri_t* uri = NextHopUri(request);
    HostPort hop;
    hop.host = uri != nullptr && uri->host != nullptr ? uri->host : "";
    hop.port = uri != nullptr && uri->port != nullptr ? std::atoi(uri->port) : 5060;
    osip_uri_param_t* maddr = nullptr;
    if (uri != nullptr)
        osip_uri_uparam_get_byname(uri, const_cast<char*>("maddr"), &maddr);
    if (maddr != nullptr && maddr->gvalue != nullptr)
        hop.host = maddr->gvalue;
    return hop;
}

std::unique_ptr<Dialog> NewDialogAsUac(TransactionLayer& layer, osip_message_t* answer)
{
    osip_dialog_t* od = nullptr;
    // osip builds the dialog state from the answer.
    if (osip_dialog_init_as_uac(&od, answer) != 0 || od == nullptr)
        return nullptr;
    auto d = std::make_unique<Dialog>();
    d->did = layer.NewId();
    d->od = od;
    // An answer copies the CSeq of the request, so this records our request's number as the INVITE
    // CSeq of the dialog.
    if (answer->cseq != nullptr && answer->cseq->number != nullptr)
        d->invite_cseq = std::atoi(answer->cseq->number);
    return d;
}

std::unique_ptr<Dialog> NewDialogAsUas(TransactionLayer& layer, osip_message_t* request,
                                       const std::string& local_tag)
{
    OsipMessagePtr model;
    // osip_dialog_init_as_uas reads the local tag from an answer. A throwaway 101 answer carrying
    // `local_tag` as its To tag supplies it, and is freed when `model` goes out of scope.
    if (layer.BuildAnswer(&model, request, 101, local_tag) != kSipOk)
        return nullptr;
    osip_dialog_t* od = nullptr;
    const int rc = osip_dialog_init_as_uas(&od, request, model.get());
    if (rc != 0 || od == nullptr)
        return nullptr;
    auto d = std::make_unique<Dialog>();
    d->did = layer.NewId();
    d->od = od;
    return d;
}

void RememberLocal(Dialog* d, osip_message_t* message, bool contact)
{
    if (d == nullptr || message == nullptr)
        return;
    // Only the first body is kept. A message without a body leaves the earlier local_sdp and its
    // type unchanged. The type falls back to application/sdp when there is no Content-Type or it
    // cannot be written out.
    auto* body = static_cast<osip_body_t*>(osip_list_get(&message->bodies, 0));
    if (body != nullptr && body->body != nullptr && body->length > 0) {
        d->local_sdp.assign(body->body, body->length);
        d->local_sdp_type = "application/sdp";
        char* type = nullptr;
        if (message->content_type != nullptr &&
            osip_content_type_to_str(message->content_type, &type) == 0 && type != nullptr) {
            d->local_sdp_type = type;
        }
        osip_free(type);
    }
    auto* first = static_cast<osip_contact_t*>(osip_list_get(&message->contacts, 0));
    char* text = nullptr;
    // Only the first Contact is kept, and only when `contact` is true. Otherwise local_contact
    // keeps its earlier value.
    if (contact && first != nullptr && osip_contact_to_str(first, &text) == 0 && text != nullptr)
        d->local_contact = text;
    osip_free(text);
}

void RefreshTarget(Dialog* d, osip_message_t* message)
{
    auto* contact = static_cast<osip_contact_t*>(osip_list_get(&message->contacts, 0));
    if (d == nullptr || d->od == nullptr || contact == nullptr || contact->url == nullptr)
        return;
    osip_contact_t* copy = nullptr;
    // If there is no usable Contact or the clone fails, the old remote target stays in place.
    if (osip_contact_clone(contact, &copy) != 0)
        return;
    // ReplaceOsipPart installs a clone, so the dialog never shares the Contact with `message`.
    ReplaceOsipPart<osip_contact_t, &osip_contact_free>(&d->od->remote_contact_uri, copy);
}

}  // namespace orvale::sip
