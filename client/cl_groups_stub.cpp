// Control-group files, least form until selection and control groups land: a save's groups are
// never written, so every commit reports its failure line rather than claiming success.
#include "client/client.h"

bool CL_ControlGroupsSave(const char *) { return false; }
