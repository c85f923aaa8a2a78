// Shared math module stand-in.
#include "quade.h"
