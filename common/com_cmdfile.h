// The command file: a file named by `com_cmdfile` that an outside controller drops in place;
// each poll runs it once and deletes it.
#pragma once

bool Com_RunCommandFile();  // true when a file was run
