#pragma once
// Logging a list of payload records as one block: "BEGIN <title>", one line
// per record (its description, and what an appender adds for it), then
// "END <title>"; an empty list gives the single line "EMPTY SET <title>".
// The install operations queue and session creation log their orders this
// way.
#include <string>
#include <vector>

class LogAppender;
class SessionPayload;

// What a dump adds after a record's description.
class LogPayloadSetAppend {
public:
    virtual ~LogPayloadSetAppend() = default;
    virtual std::string Append(SessionPayload* record) = 0;
};

// Level 4 when verbose, else 5. Nothing without a logger; the appender may
// be null.
void DumpPayloadSet(LogAppender* logger, const std::string& title, const std::vector<SessionPayload*>& records,
                    LogPayloadSetAppend* appender, bool verbose);
