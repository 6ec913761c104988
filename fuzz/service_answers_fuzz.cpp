// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary service answers: the server-list text split and read as entries, the advertisement
// and the balance; never a crash, and every piece stays inside the text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/server_list_text.h"
#include "service/web_requests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto pieces = orvale::SplitGbk(text, ';');
    if (pieces.size() > size + 1) {
        __builtin_trap();
    }
    for (const std::string_view piece : pieces) {
        if (!piece.empty() && (piece.data() < text.data() ||
                               piece.data() + piece.size() > text.data() + text.size())) {
            __builtin_trap();
        }
        if (const auto fields = orvale::ParseServerPiece(piece)) {
            if (fields->host.size() > orvale::kServerHostMax) {
                __builtin_trap();
            }
        }
    }

    if (const auto ad = orvale::ParseAdvertisement(text)) {
        if (ad->title.size() + ad->buttons.size() + ad->url.size() + 2 > size) {
            __builtin_trap();
        }
    }
    const double balance = orvale::ParseBalance(text);
    if (!std::isfinite(balance)) {
        __builtin_trap();
    }
    (void)orvale::FormatBalance(balance);
    return 0;
}
