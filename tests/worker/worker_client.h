// The local client's readiness for the worker, set and undone by the worker tests.
#pragma once

#include <cstdint>

namespace wktest {

enum class client_unready_t { not_active, no_precache, not_prepped, no_frame, loading_wait, ui_state };

void MakeClientReady();  // as the client stands once its first frame has arrived
void MakeClientUnready(client_unready_t how);
bool ClientActive();

}  // namespace wktest
