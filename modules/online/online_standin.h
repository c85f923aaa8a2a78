// Stand-in online platform (libqlm_online): implements server/online_sdk.h against a hub, either
// one a unit test owns in this process or tools/online_hub on this machine.
//
// Knobs: QLM_ONLINE_HUB=127.0.0.1:<port> names the hub process (loopback addresses only); without
// it and without an in-process hub, platform creation fails. Lobby and peer calls go to the hub;
// accepting, closing and sending peer packets are sent without waiting for an answer.
#pragma once

#include <cstdint>

#include "modules/online/online_wire.h"
#include "server/online_sdk.h"

class OnlineHub;

inline constexpr int32_t ONLINE_STANDIN_UNSUPPORTED = 1;

// Platforms created from now on talk to this hub (null: QLM_ONLINE_HUB again). Connection ids of
// in-process platforms count up from 1.
void OnlineStandIn_UseHub(OnlineHub *hub);
// Notification registrations still present when the last platform was released.
int OnlineStandIn_LeftoverNotifications();
bool OnlineStandIn_Initialized();
// A details handle over a lobby record, as a search result would give it (tests and fuzzing of
// the row builder); OnlineSdk_DetailsRelease frees it.
sdk_lobby_details *OnlineStandIn_MakeDetails(const hub_lobby_t &lobby);
