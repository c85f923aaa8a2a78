// Sheet module stand-in: the parts of libzomer the engine calls.
#pragma once
