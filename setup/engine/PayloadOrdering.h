#pragma once
// The one order of every payload list the session processes in sequence:
// upgraded payloads first, plain payloads before extensions, deeper
// dependencies before what depends on them; then each payload's extension
// children moved next to it (patches being removed just before it, the
// others just after); then the leading run of upgraded payloads reversed, or
// the whole list for a removal.
//
// The comparison is not a strict weak order for every input (parents are
// compared for extensions, depends-on tests for criticality), so the sort is
// our own introsort whose loops are bounded by the list: whatever the
// comparison answers, ordering ends and yields every record exactly once.
#include <vector>

class SessionPayload;

// Negative when a goes before b, positive when after, 0 when the rules do
// not separate them.
int ComparePayloads(const SessionPayload* a, const SessionPayload* b);

// Clears `output` and fills it with the records of `input` in order.
void OrderPayloadList(const std::vector<SessionPayload*>& input, std::vector<SessionPayload*>& output, bool reverseAll);
