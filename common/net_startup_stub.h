// Network start and stop as start-up and quit call them.
// Least form until the transport lands in net.cpp: no socket is ever opened.
#pragma once

void NET_Init();
void NET_Shutdown();
