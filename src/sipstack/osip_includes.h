// SPDX-License-Identifier: GPL-3.0-or-later
// The libosip2 headers, in the order g++ 12 needs them. Included only inside the stack.
#pragma once

#include <sys/time.h>
#include <ctime>

#include <osip2/osip.h>
#include <osip2/osip_dialog.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/osip_port.h>
