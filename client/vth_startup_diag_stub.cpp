// Start-up diagnostics of the installation, least form until the executable-version report
// lands beside the installation probe (delete this file then): nothing is reported.
#include "client/vth_data.h"

void Game_StartupDiagnostics() {}
