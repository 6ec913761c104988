// SPDX-License-Identifier: GPL-3.0-or-later
// Payload descriptors and the process-wide payload profile.
#include "signalling/payload_type.h"

#include <strings.h>

#include <array>

namespace orvale {
namespace {

std::array<std::unique_ptr<PayloadType>, kPayloadProfileSize>& Profile()
{
    static std::array<std::unique_ptr<PayloadType>, kPayloadProfileSize> profile;
    return profile;
}

}  // namespace

bool PayloadType::IsTelephoneEvent() const
{
    return strcasecmp(mime_type.c_str(), "telephone-event") == 0;
}

const PayloadType* payload_profile_get(int number)
{
    if (number < 0 || number >= kPayloadProfileSize) {
        return nullptr;
    }
    return Profile()[static_cast<size_t>(number)].get();
}

void payload_profile_set(int number, std::unique_ptr<PayloadType> type)
{
    if (number < 0 || number >= kPayloadProfileSize) {
        return;
    }
    Profile()[static_cast<size_t>(number)] = std::move(type);
}

void payload_profile_clear()
{
    for (auto& slot : Profile()) {
        slot.reset();
    }
}

}  // namespace orvale
