// Online service, least form until it lands: no platform is ever created, so the pump and the
// shutdown have nothing to do.
#include "server/server.h"

#include "common/cmd.h"

#include <cstdio>

namespace {
void Online_Fixture_f() { fprintf(stderr, "online_fixture: the online service is not available yet\n"); }
}  // namespace

void Online_Frame(int) {}
void Online_Shutdown() {}
void Online_RegisterFixtureCommand() { Cmd_AddCommand("online_fixture", Online_Fixture_f); }
