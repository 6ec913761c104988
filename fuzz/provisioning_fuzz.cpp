// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary provisioning text: parsed, applied when valid, read back; never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!orvale::ApplyProvisioning(text, "fuzz")) {
        (void)orvale::DescribeSettings();
        orvale::ResetSettingsToBuiltIn();
    }
    return 0;
}
