// Test seam of the HTTPS client: sends every request to a loopback port, trusts one extra CA
// file and uses no proxy. Only tests call it; no setting of the program reaches it.
#pragma once

// Routes every following HTTP_Get (in any thread) to 127.0.0.1:port, verifying the server
// against ca_file. port 0 restores the normal path. Call while no request runs.
void HTTP_TestRoute(int port, const char *ca_file);
