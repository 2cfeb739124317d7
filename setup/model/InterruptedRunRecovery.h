// What a run of Setup that died part-way (killed, or cut off by a power loss)
// left beside its databases, settled once at the start of the next run,
// before anything reads them: the copies the install loop and the media
// synchronisation keep of a database while a step may change it are put
// back (the step never finished), the temporaries of copies that were being
// made are removed, and SQLite rolls back the journals of transactions that
// never committed. The session of the new run is then built from the state
// the last finished step left, which is also the state its operations work
// on.
#pragma once

#include <string>
#include <vector>

class LogAppender;

// The database files the settling covers, below the installer data folder:
// the payload database, the local media database and the
// product-configuration database (not its cache, which Setup never copies).
// Empty when the installer data folder is unknown.
std::vector<std::string> SetupDatabaseFiles();

// Settles every file of SetupDatabaseFiles. Logs one line per database put
// back from a leftover copy. False when a leftover copy could not be put
// back (it stays, logged, for a later run): the databases do not hold a
// state any step finished, and nothing should be built on them.
bool SettleInterruptedRun(LogAppender* log);
// The same for the given files.
bool SettleDatabaseFiles(const std::vector<std::string>& files, LogAppender* log);
