// Interface sound kits from the game's UI sound sheet, least form until the kit loader lands:
// no kit is loaded, so no kit sound plays.
#include "client/snd_local.h"

void S_LoadUISoundsSlk() {}
