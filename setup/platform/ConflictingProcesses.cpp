/*
 * Finds running programs that stand in the way of a payload and reports them to the parent
 * installer. Entries from the host are filtered by mode and merged by name, matched as regular
 * expressions against the process list, and sorted into a blocking and a warning list. The lists
 * become one text that the host sends. A check that waits for the parent repeats matching and
 * reporting after each resume packet. The counter of warnings-only reports is shared by all checks
 * in the process.
 */
#include "setup/platform/ConflictingProcesses.h"

#include <algorithm>

#include <boost/regex.hpp>

#include "setup/platform/LogAppender.h"
#include "setup/platform/LogFactory.h"

namespace {

// The one packet id that starts a new check; the wait loop ignores other packets.
constexpr unsigned kResumePacket = 7;
// Longest text sent, in bytes; the caller's copy of the report is not cut.
constexpr std::size_t kReportLimit = 4095;

// Warnings-only reports after the first are held back until a blocking one
// is sent. Main thread only.
int gWarningReportCounter = 1;

LogAppender* RunLog(ConflictingProcessHost* host)
{
    if (host && host->GetLog())
        return host->GetLog();
    return LogFactory::GetLogger(LogFactory::GetInstanceList(), "Velmo Setup Error");
}

void SortUnique(std::vector<std::string>& list)
{
    // std::unique drops only neighbouring duplicates, so the list must be sorted first.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

}  // namespace

bool ConflictPassesMode(const ConflictingProcessFlags& flags, int mode)
{
    if (mode == kConflictModeVelmo)
        return !flags.nonVelmo;
    if (mode == kConflictModeNonVelmo)
        return flags.nonVelmo;
    return true;
}

// The flags are replaced as a whole, nonVelmo included. Between two entries that are both blocking
// or both warnings, the first one stays.
void MergeConflict(ConflictingProcessMap& merged, const std::string& name, const ConflictingProcessFlags& flags)
{
    auto it = merged.find(name);
    if (it == merged.end())
        merged.emplace(name, flags);
    else if (flags.blocking && !it->second.blocking)
        it->second = flags;
}

// Results are added to whatever the lists already hold, so callers that want only this run's
// matches clear them first. A process matched by both a blocking and a warning name appears in
// both lists.
bool MatchProcessList(const ConflictingProcessMap& conflicts, const std::vector<RunningProcess>& processes,
                      std::vector<std::string>& blocking, std::vector<std::string>& warning, LogAppender* log)
{
    ProcessDisplayNames names;
    for (const auto& [name, flags] : conflicts) {
        boost::regex expression;
        try {
            // regex_match must cover the whole name, and the added ".*" lets any ending follow:
            // "Foo" matches "FooHelper" but not "MyFoo".
            expression.assign(name + ".*", boost::regex::perl);
        } catch (const std::exception& e) {
            // One bad name in a payload description must not end the run.
            LogAppender* appender = log ? log : RunLog(nullptr);
            if (appender)
                appender->Logf(LogLevel::Warn,
                               "Conflicting process name \"%s\" is not a valid regular expression (%s); skipped.",
                               name.c_str(), e.what());
            continue;
        }
        for (const RunningProcess& process : processes) {
            bool matched = false;
            try {
                matched = boost::regex_match(process.executable, expression);
            } catch (const std::exception&) {
                // A pattern too complex to match this name is no match.
                matched = false;
            }
            if (!matched)
                continue;
            // Only a matched process is shown: only its bundle is read.
            (flags.blocking ? blocking : warning).push_back(ProcessDisplayText(process.executable, names.Of(process)));
        }
    }
    SortUnique(blocking);
    SortUnique(warning);
    return !blocking.empty() || !warning.empty();
}

bool MatchConflictingProcesses(const ConflictingProcessMap& conflicts, std::vector<std::string>& blocking,
                               std::vector<std::string>& warning, LogAppender* log)
{
    if (conflicts.empty())
        return false;
    std::vector<RunningProcess> processes;
    // A process list that cannot be read counts as no conflict.
    if (!ListRunningProcesses(processes))
        return false;
    return MatchProcessList(conflicts, processes, blocking, warning, log);
}

std::string FormatConflictReport(const std::vector<std::string>& blocking, const std::vector<std::string>& warning)
{
    std::string report;
    // The text is taken by value, so the caller's lists keep the names unchanged. Each replacement
    // makes it one character shorter, so the loop ends.
    auto add = [&](const char* kind, std::string text) {
        // Process names are chosen by whoever starts the process: one must not
        // be able to forge items of the report with the separator.
        for (std::size_t at; (at = text.find("{|}")) != std::string::npos;)
            text.replace(at, 3, "{}");
        if (!report.empty())
            report += "{|}";
        report += kind;
        report += text;
    };
    for (const std::string& text : blocking)
        add("block:", text);
    for (const std::string& text : warning)
        add("warn:", text);
    return report;
}

bool ReportConflictingProcesses(ConflictingProcessHost& host, const ConflictingProcessMap& conflicts,
                                std::vector<std::string>& blocking, std::vector<std::string>& warning,
                                std::string& report)
{
    // The wait loop passes the same lists and text again on each round, so old results must go
    // first.
    blocking.clear();
    warning.clear();
    report.clear();
    if (!MatchConflictingProcesses(conflicts, blocking, warning, RunLog(&host)))
        return false;
    report = FormatConflictReport(blocking, warning);
    if (blocking.empty()) {
        // The counter is 1 while a warnings-only report may be sent and 2 after one was. Later
        // ones then return false, with lists and report filled in, until a blocking report sets it
        // back to 1.
        if (gWarningReportCounter > 1)
            return false;
        ++gWarningReportCounter;
    } else {
        gWarningReportCounter = 1;
    }
    host.SendReport(report.substr(0, kReportLimit));
    return true;
}

bool FindPayloadConflictingProcesses(ConflictingProcessHost& host, const std::string& payloadCode,
                                     std::vector<std::string>& blocking, std::vector<std::string>& warning, int mode)
{
    if (host.SkipProcessChecks())
        return false;
    ConflictingProcessMap entries;
    if (!host.GetPayloadConflicts(payloadCode, entries) || entries.empty())
        return false;
    ConflictingProcessMap merged;
    for (const auto& [name, flags] : entries) {
        // Here the mode filters warnings as well as blocking entries, unlike in
        // CheckConflictingProcessesWithParent.
        if (ConflictPassesMode(flags, mode))
            MergeConflict(merged, name, flags);
    }
    if (merged.empty())
        return false;
    return MatchConflictingProcesses(merged, blocking, warning, RunLog(&host));
}

bool CheckConflictingProcessesWithParent(ConflictingProcessHost& host, const std::vector<std::string>& payloadCodes,
                                         std::string& report, bool waitForParent, int mode)
{
    if (host.SkipProcessChecks())
        return false;
    ConflictingProcessMap merged;
    for (const std::string& code : payloadCodes) {
        ConflictingProcessMap entries;
        // A payload whose entries cannot be read is skipped; the others are still checked.
        if (!host.GetPayloadConflicts(code, entries))
            continue;
        for (const auto& [name, flags] : entries) {
            // Only blocking entries are subject to the mode; warnings are always merged. The mark
            // is set before the mode is tested, so a payload is marked even when its entry is then
            // dropped.
            if (flags.blocking) {
                if (flags.nonVelmo)
                    host.MarkBlockingNonVelmo(code);
                if (!ConflictPassesMode(flags, mode))
                    continue;
            }
            MergeConflict(merged, name, flags);
        }
    }

    std::vector<std::string> blocking, warning;
    if (!ReportConflictingProcesses(host, merged, blocking, warning, report))
        return false;
    if (!waitForParent)
        return !blocking.empty();

    // The destructor ends the wait on each way out of the loop, exceptions included.
    struct WaitScope {
        ConflictingProcessHost& host;
        explicit WaitScope(ConflictingProcessHost& h) : host(h) { host.BeginParentWait(); }
        ~WaitScope() { host.EndParentWait(); }
    } scope(host);
    // Example: a blocking program is reported, the counter is 1. After a resume only a warning is
    // left: it is sent, the counter becomes 2 and the wait goes on. After the next resume the
    // warning is held back, so the result is false and the installation continues.
    for (;;) {
        unsigned packetId = 0;
        if (!host.WaitForParent(packetId))
            return true;
        if (packetId != kResumePacket)
            continue;
        if (!ReportConflictingProcesses(host, merged, blocking, warning, report))
            return false;
    }
}
