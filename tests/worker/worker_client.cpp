// The local client's side of the worker fixture, kept apart because the client's and the
// server's private headers cannot share one file.
#include "client/cl_state.h"
#include "client/client.h"
#include "worker_client.h"

namespace wktest {

void MakeClientReady() {
    cls.state = ca_active;
    cls.netchan.remote_address = netadr_t{};
    cl.precache = 1;
    cl.refresh_prepped = 1;
    cl.loading_wait = 0;
    cl.frame.valid = true;
    cl.frame.ps.client_ui_state = 0;
}

void MakeClientUnready(client_unready_t how) {
    switch (how) {
    case client_unready_t::not_active: cls.state = ca_connected; break;
    case client_unready_t::no_precache: cl.precache = 0; break;
    case client_unready_t::not_prepped: cl.refresh_prepped = 0; break;
    case client_unready_t::no_frame: cl.frame.valid = false; break;
    case client_unready_t::loading_wait: cl.loading_wait = 1; break;
    case client_unready_t::ui_state: cl.frame.ps.client_ui_state = 1; break;
    }
}

bool ClientActive() { return cls.state == ca_active; }

}  // namespace wktest
