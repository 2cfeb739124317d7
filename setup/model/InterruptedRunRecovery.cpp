#include "setup/model/InterruptedRunRecovery.h"

#include "setup/model/MediaDB.h"
#include "setup/model/PCD.h"
#include "setup/model/PDB.h"
#include "setup/model/PreservedFile.h"
#include "setup/model/SqlDatabase.h"
#include "setup/platform/LogAppender.h"

std::vector<std::string> SetupDatabaseFiles()
{
    std::string data;
    if (!GetInstallerDataFolder(data))
        return {};
    std::vector<std::string> files;
    auto add = [&](std::initializer_list<const char*> parts) {
        std::string path = data;
        for (const char* part : parts)
            if (!JoinDbPath(path, part, path))
                return;
        files.push_back(path);
    };
    add({kPDBFolder, kPDBFileName});
    add({kMediaDBLocalFolder, kMediaDBFileName});
    add({kPCDFolder, kPCDFileName});
    // Not the cache: Setup never keeps a copy of it (every user writes it,
    // so a copy there would be anyone's), and its journal is SQLite's to
    // settle at the next open, whoever's writer left it.
    return files;
}

bool SettleDatabaseFiles(const std::vector<std::string>& files, LogAppender* log)
{
    bool settled = true;
    for (const std::string& file : files) {
        switch (PreservedFile::SettleLeftovers(FileSystemPath(file))) {
            case PreservedFile::Leftover::kRestored:
                if (log != nullptr)
                    log->Log(LogLevel::Warn, "Restored " + file + " from the copy an interrupted run left");
                break;
            case PreservedFile::Leftover::kRestoreFailed:
                if (log != nullptr)
                    log->LogWithCode(LogLevel::Error, "DB001",
                                     "Unable to restore " + file + " from the copy an interrupted run left");
                settled = false;
                continue;  // its journal belongs to the state the copy replaces
            case PreservedFile::Leftover::kNone:
                break;
        }
        // A copy put back took its journals away; what is left belongs to a
        // transaction of a finished step's database that never committed.
        const SqlResult journal = SqlSettleJournal(file);
        if (journal != kSqlOk && log != nullptr)
            log->Logf(LogLevel::Warn, "Unable to settle the journal of %s (%d)", file.c_str(),
                      static_cast<int>(journal));
    }
    return settled;
}

bool SettleInterruptedRun(LogAppender* log)
{
    return SettleDatabaseFiles(SetupDatabaseFiles(), log);
}
