// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the facade's parts: the core's callback table that reports to the facade's
// observer, and the copies into the interface's fixed-size records.
#pragma once

#include <cstddef>
#include <string>

#include "core/ua_core.h"
#include "engine/sip_engine.h"

namespace orvale {

// The callback table a facade's core is created with (user data: the SipEngineImpl).
CoreCallbacks FacadeCallbacks();

// Copies `text` into the fixed buffer, cut to `size` - 1 bytes and always terminated.
void CopyText(char* out, size_t size, const std::string& text);
// Fills `info` from entry `index` of `codecs` (`kind`: 0 audio, 1 video). Returns 0, or -1 for
// a null `info` or an index outside the list.
int FillCodecInfo(const CodecList& codecs, int index, int kind, CodecInfo* info);

}  // namespace orvale
