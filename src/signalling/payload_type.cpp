// SPDX-License-Identifier: GPL-3.0-or-later
// Payload descriptors and the payload profile.
#include "signalling/payload_type.h"

#include <strings.h>

namespace orvale {

// Keeps payload descriptors in a fixed table of 128 optional slots indexed by RTP payload number:
// Set stores the given value in its slot, Get returns a pointer into the table, and Clear empties
// every slot. A later Set or Clear of a slot changes or destroys what an earlier Get pointer for
// it refers to.
bool PayloadType::IsTelephoneEvent() const
{
    return strcasecmp(mime_type.c_str(), "telephone-event") == 0;
}

const PayloadType* PayloadProfile::Get(int number) const
{
    if (number < 0 || number >= kPayloadProfileSize) {
        return nullptr;
    }
    const std::optional<PayloadType>& slot = slots_[static_cast<size_t>(number)];
    return slot ? &*slot : nullptr;
}

void PayloadProfile::Set(int number, PayloadType type)
{
    if (number < 0 || number >= kPayloadProfileSize) {
        return;
    }
    slots_[static_cast<size_t>(number)] = std::move(type);
}

void PayloadProfile::Clear()
{
    for (auto& slot : slots_) {
        slot.reset();
    }
}

}  // namespace orvale
