// SPDX-License-Identifier: GPL-3.0-or-later
// The engine facade: its lifecycle over the core, and what a program's own loop drives:
// the tick, its deadline and descriptor, the SIP port and the keep-alive ping.
#include "engine/sip_engine_impl.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "common/log.h"
#include "common/settings.h"
#include "core/call.h"
#include "core/call_ice.h"
#include "core/net_probe.h"
#include "core/ua_core.h"
#include "engine/observer_bridge.h"
#include "media/media_engine.h"
#include "media/tone_player.h"
#include "media/wav_player.h"

namespace orvale {
namespace {

// The port search starts at kFirstSipPort. The keep-alive interval is in seconds, since
// NextIterateMs and KeepAlive multiply it by 1000.
constexpr int kFirstSipPort = 8090;
constexpr int kFacadeRingTimeout = 15;
constexpr int kKeepAliveInterval = 15;

// This bounds the bind attempts, so a long run of taken ports ends the search instead of looping
// on.
constexpr int kPortAttempts = 50;

// The count is atomic so that concurrent creation and destruction keep it right.
std::atomic<int> g_live_engines{0};

// Listens on UDP on the first free port from kFirstSipPort. A port found free can be taken by
// another program before the bind (several clients starting together): the search then goes on
// after it. The port, or 0 when none could be bound.
int ListenOnFirstFreePort(UaCore* core)
{
    // Each failed bind moves the start past the port just tried. For example, if 8090 is found
    // free but taken before the bind, the next search starts at 8091. When the probe finds
    // nothing, or after 50 failures, all SIP ports are set to 0 and 0 is returned.
    int start = kFirstSipPort;
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        const int port = find_free_udp_port(start);
        if (port <= 0) {
            break;
        }
        if (ua_core_set_sip_ports(core, port, 0, 0, 0) == 0) {
            return port;
        }
        start = port + 1;
    }
    ua_core_set_sip_ports(core, 0, 0, 0, 0);
    return 0;
}

}  // namespace

SipEngine* CreateSipEngine()
{
    // With nothrow new, a failed allocation gives null instead of throwing, and the count rises
    // only for an engine that exists.
    auto* engine = new (std::nothrow) SipEngineImpl();
    if (engine != nullptr) {
        ++g_live_engines;
    }
    return engine;
}

bool DestroySipEngine(SipEngine** engine)
{
    // SipEngine's destructor is virtual, so delete runs SipEngineImpl's destructor, which releases
    // an initialised engine. The caller's pointer is cleared so that it cannot be destroyed twice.
    if (engine == nullptr || *engine == nullptr) {
        return false;
    }
    delete *engine;
    --g_live_engines;
    *engine = nullptr;
    return true;
}

int LiveSipEngineCount()
{
    return g_live_engines.load();
}

EngineLoop* EngineLoopOf(SipEngine* engine)
{
    // Gives null when the engine is null or is not a SipEngineImpl.
    return dynamic_cast<SipEngineImpl*>(engine);
}

SipEngineImpl::SipEngineImpl() = default;

SipEngineImpl::~SipEngineImpl()
{
    // Release runs only after a successful Init, so destroying an engine that was never
    // initialised touches no core.
    if (initialised_) {
        Release();
    }
}

int SipEngineImpl::Init()
{
    // The observer hears Starting first, then Failed or Ready. A second Init on a live engine
    // reports Failed and returns -1 without touching the running core, and a core that cannot be
    // created gives -2.
    SetLogMask(kLogMaskAfterInit);
    if (SipEngineStateObserver* observer = ActiveObserver()) {
        observer->OnEngineState(kEngineStarting);
    }
    if (initialised_) {
        if (SipEngineStateObserver* observer = ActiveObserver()) {
            observer->OnEngineState(kEngineFailed);
        }
        return -1;
    }
    const CoreCallbacks callbacks = FacadeCallbacks();
    auto core = std::make_unique<UaCore>();
    // The core is moved into core_ only after it was created, so a failed create leaves core_
    // empty.
    if (ua_core_create(core.get(), &callbacks, this) != 0) {
        if (SipEngineStateObserver* observer = ActiveObserver()) {
            observer->OnEngineState(kEngineFailed);
        }
        return -2;
    }
    core_ = std::move(core);
    // The bound port is not kept here; SipPort reads it back from the core.
    ListenOnFirstFreePort(core_.get());
    ua_core_clear_auth_infos(core_.get());
    core_->ring_timeout = kFacadeRingTimeout;
    core_->media_timeout = GetSecondsSetting(Setting::MediaTimeout, kDefaultMediaTimeout);
    wav_player_ = core_->media->CreateWavPlayer();
    tone_player_ = core_->media->CreateTonePlayer();
    // Ready is reported before initialised_ is set, so an observer that calls back into the engine
    // during this report still finds it uninitialised.
    if (SipEngineStateObserver* observer = ActiveObserver()) {
        observer->OnEngineState(kEngineReady);
    }
    keepalive_interval_ = kKeepAliveInterval;
    keepalive_sent_ = false;
    initialised_ = true;
    return 0;
}

int SipEngineImpl::Release()
{
    if (!initialised_) {
        return -1;
    }
    // Calls are hung up before the players and the core go. held_call_ is cleared later because
    // the call it pointed to goes with the core.
    if (CurrentCall() != nullptr) {
        HangupAll();
    }
    LogMessage("kavelo_core_destroy");
    if (wav_player_) {
        wav_player_->StopAllSounds();
    }
    wav_player_.reset();
    tone_player_.reset();
    ua_core_destroy(core_.get());
    core_.reset();
    held_call_ = nullptr;
    if (SipEngineStateObserver* observer = ActiveObserver()) {
        observer->OnEngineState(kEngineReleased);
    }
    initialised_ = false;
    return 0;
}

bool SipEngineImpl::IsInitialized()
{
    return initialised_;
}

void SipEngineImpl::SetObserver(SipEngineStateObserver* observer)
{
    observer_ = observer;
}

void SipEngineImpl::ClearObserver()
{
    observer_ = nullptr;
}

int SipEngineImpl::Iterate()
{
    // Returns -1 before Init and -2 when initialised without a core.
    if (!initialised_) {
        return -1;
    }
    if (!core_) {
        return -2;
    }
    ua_core_iterate(core_.get());
    return 0;
}

int SipEngineImpl::EventFd() const
{
    return initialised_ && core_ ? ua_core_event_fd(core_.get()) : -1;
}

int SipEngineImpl::NextIterateMs()
{
    if (!initialised_ || !core_) {
        return -1;
    }
    // A negative core deadline means none. The ping is due at 0 (now) before the first ping,
    // otherwise after the time left in the interval, clamped at 0. For example, with the last ping
    // at 10000 ms, a 15 s interval and now at 20000, the ping is due in 5000, so a core deadline
    // of 8000 becomes 5000.
    long long next = ua_core_next_tick_ms(core_.get());
    // The keep-alive ping is due every interval while an account exists and no call runs.
    if (ua_core_get_default_proxy(core_.get()) != nullptr && !HasCall()) {
        const long long now = ua_core_tick_ms();
        const long long ping =
            keepalive_sent_ ? std::max(0LL, last_keepalive_ms_ + keepalive_interval_ * 1000LL - now)
                            : 0;
        next = next < 0 ? ping : std::min(next, ping);
    }
    // Clamping to the int maximum keeps a far deadline from wrapping negative, which would read as
    // no deadline.
    return static_cast<int>(std::min<long long>(next, std::numeric_limits<int>::max()));
}

int SipEngineImpl::SipPort() const
{
    return initialised_ && core_ ? ua_core_sip_port(core_.get()) : 0;
}

int SipEngineImpl::SetSipPort(int port)
{
    if (!core_) {
        return -1;
    }
    // A port of 0 is replaced by kAnySipPort, so 0 never reaches the core as the UDP port from
    // here.
    return ua_core_set_sip_ports(core_.get(), port == 0 ? kAnySipPort : port, 0, 0, 0);
}

void SipEngineImpl::SetSessionTimers(int expires_s, int min_se_s)
{
    if (core_) {
        ua_core_set_session_timers(core_.get(), expires_s, min_se_s);
    }
}

int SipEngineImpl::RebindSipPort(int transport)
{
    if (!core_) {
        return 0;
    }
    // Transport 0 redoes the UDP search. Transport 1 puts the first free port found from
    // kFirstSipPort in the second port slot, with the first slot at 0. Any other value sets every
    // slot to 0. The result is always 0, even without a core.
    if (transport == 0) {
        ListenOnFirstFreePort(core_.get());
    } else if (transport == 1) {
        const int port = find_free_udp_port(kFirstSipPort);
        ua_core_set_sip_ports(core_.get(), 0, port > 0 ? port : 0, 0, 0);
    } else {
        ua_core_set_sip_ports(core_.get(), 0, 0, 0, 0);
    }
    return 0;
}

int SipEngineImpl::KeepAlive()
{
    if (!core_ || ua_core_get_default_proxy(core_.get()) == nullptr) {
        return 0;
    }
    const long long now = ua_core_tick_ms();
    // The ping is rate-limited: nothing is sent within the interval after the last ping. The first
    // call after Init always pings, because keepalive_sent_ starts false, and nothing is sent
    // without a default account.
    if (keepalive_sent_ && now - last_keepalive_ms_ < keepalive_interval_ * 1000LL) {
        return 0;
    }
    ua_core_send_quality_ping(core_.get());
    last_keepalive_ms_ = now;
    keepalive_sent_ = true;
    return 0;
}

std::vector<std::string> SipEngineImpl::IceStreamStates() const
{
    std::vector<std::string> states;
    if (const Call* call = CurrentCall()) {
        // The buffer holds kMaxIceBindings entries, and call_ice_states fills it and gives the
        // count. With no current call the list is empty.
        IceState found[kMaxIceBindings];
        const int count = call_ice_states(call, found);
        for (int i = 0; i < count; ++i) {
            states.emplace_back(IceStateName(found[i]));
        }
    }
    return states;
}

bool SipEngineImpl::NetworkUp() const
{
    return initialised_ && core_ && core_->network_reachable;
}

std::string SipEngineImpl::LocalAddress() const
{
    if (!initialised_ || !core_) {
        return {};
    }
    const ProxyConfig* config = ua_core_get_default_proxy(core_.get());
    // Empty when the engine is not initialised or has no default account.
    return config != nullptr ? config->contact_address : std::string();
}

void SipEngineImpl::SetKnownServers(const std::vector<std::string>& servers)
{
    if (core_) {
        ua_core_set_known_servers(core_.get(), servers);
    }
}

}  // namespace orvale
