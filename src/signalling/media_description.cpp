// SPDX-License-Identifier: GPL-3.0-or-later
// Media descriptions: reference counting and direction queries.
#include "signalling/media_description.h"

namespace orvale {

// Names stream directions as SDP attributes, keeps the manual reference count of MediaDescription,
// and answers direction questions over its first nstreams streams. media_description_new hands out
// a count of one, media_description_ref adds a holder, and media_description_unref deletes the
// description when the last holder lets go; both accept nullptr.
const char* stream_direction_name(StreamDirection direction)
{
    switch (direction) {
        case StreamDirection::send_recv:
            return "sendrecv";
        case StreamDirection::send_only:
            return "sendonly";
        case StreamDirection::recv_only:
            return "recvonly";
        case StreamDirection::inactive:
            return "inactive";
    }
    // Reached only for a value outside the four enumerators, which is written as sendrecv.
    return "sendrecv";
}

MediaDescription* media_description_new()
{
    return new MediaDescription();
}

MediaDescription* media_description_ref(MediaDescription* md)
{
    if (md != nullptr) {
        ++md->refcount;
    }
    return md;
}

void media_description_unref(MediaDescription* md)
{
    // The count is a plain int, so one description must not be ref'd and unref'd on two threads at
    // once.
    if (md != nullptr && --md->refcount == 0) {
        delete md;
    }
}

bool media_description_has_dir(const MediaDescription* md, StreamDirection dir)
{
    // A description with no streams has no direction, so it matches none.
    if (md->nstreams == 0) {
        return false;
    }
    for (int i = 0; i < md->nstreams; ++i) {
        if (md->streams[i].dir != dir) {
            return false;
        }
    }
    return true;
}

bool media_description_is_on_hold(const MediaDescription* md)
{
    bool anySendOnly = false;
    for (int i = 0; i < md->nstreams; ++i) {
        const StreamDirection dir = md->streams[i].dir;
        if (dir == StreamDirection::send_only) {
            anySendOnly = true;
        } else if (dir != StreamDirection::inactive) {
            return false;
        }
    }
    return anySendOnly;
}

}  // namespace orvale
