// Watch of the process that started this one.
// On POSIX an orphan is re-parented, so "gone" is a changed parent id: no handle, no race.
#pragma once

void Sys_ParentRemember();
bool Sys_ParentWatchable();   // a parent was found that can be watched
bool Sys_ParentKnownGone();   // the parent had already ended when it was remembered
bool Sys_ParentEnded();       // the remembered parent has ended since
