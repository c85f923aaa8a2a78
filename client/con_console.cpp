// Console output, least form: without the drawn console, player-facing lines have nowhere
// to go; the standard-error copy that every caller writes is the record.
#include "client/client.h"

void CON_printf(const char *, ...) {}
