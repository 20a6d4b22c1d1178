// The directories the store creates, renames and removes files in, made
// durable together: a file's name survives a power failure only once its
// directory is synced, whatever was synced of the file itself.
#pragma once

#include <cstdint>
#include <string>

// Syncs the real-time directory, the directories of the day-line, one-minute
// and n-minute files, of the CDP file and the name table, and, when given, the
// day's backup directory. Each directory once; one that does not exist is no
// failure (nothing was created in it). Returns the directories that could not
// be synced (each logged).
int32_t SyncDataDirectories(const std::string& backupDirectory);
