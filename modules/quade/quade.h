// Shared math module stand-in: the parts of libquade the engine calls.
#pragma once
