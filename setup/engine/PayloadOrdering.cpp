#include "setup/engine/PayloadOrdering.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "setup/engine/SessionPayload.h"
#include "setup/model/InstallerPayload.h"

namespace {

// Extension parents are compared in place of their children; a chain of
// parents that comes back on itself is cut here.
constexpr int kMaxParentDepth = 64;

int MediaVolume(const SessionPayload* record)
{
    const InstallerPayload* data = record->GetSessionData();
    if (data == nullptr || data->mediaSource == nullptr)
        return 0;
    return data->mediaSource->GetMediaVolumeIndex();
}

bool DependsOnCode(const SessionPayload* record, const std::string& code)
{
    for (const SessionPayload* other : record->GetDependsOn())
        if (other->GetCode() == code)
            return true;
    return false;
}

int Compare(const SessionPayload* a, const SessionPayload* b, int parentDepth)
{
    // 1. Upgraded payloads first.
    const bool obsoleteA = a->obsoleted.load(), obsoleteB = b->obsoleted.load();
    if (obsoleteA != obsoleteB)
        return obsoleteA ? -1 : 1;

    // 2. Plain payloads before extensions; extensions of different parents
    // follow their parents.
    const bool extensionA = a->IsExtension(), extensionB = b->IsExtension();
    if (extensionA != extensionB)
        return extensionA ? 1 : -1;
    if (extensionA) {
        const SessionPayload* parentA = a->GetExtensionParent();
        const SessionPayload* parentB = b->GetExtensionParent();
        if (parentA != parentB) {
            if (parentA != nullptr && parentB != nullptr && parentA->GetSessionData() != nullptr &&
                parentB->GetSessionData() != nullptr && parentDepth < kMaxParentDepth)
                return Compare(parentA, parentB, parentDepth + 1);
        } else {
            const bool patchA = a->IsPatch(), patchB = b->IsPatch();
            if (patchA != patchB)
                return patchA ? -1 : 1;
        }
    }

    // 3. The longer chain of dependents above goes first.
    if (int d = b->GetDepth() - a->GetDepth(); d != 0)
        return d;

    // 4. Critical dependencies first, unless the other depends on it.
    const int criticalA = a->GetCriticality(), criticalB = b->GetCriticality();
    if (criticalA == 4 && criticalB != 4 && !DependsOnCode(a, b->GetCode()))
        return -1;
    if (criticalA != 4 && criticalB == 4 && !DependsOnCode(b, a->GetCode()))
        return 1;

    // 5. The more referenced first.
    if (int d = b->GetReferenceCount() - a->GetReferenceCount(); d != 0)
        return d;

    // 6. Fewer requirements first.
    const int requirementsA = static_cast<int>(a->GetDependencyRecords().size());
    const int requirementsB = static_cast<int>(b->GetDependencyRecords().size());
    if (int d = requirementsA - requirementsB; d != 0)
        return d;

    // 7. Payloads of the first volume first.
    if (int d = MediaVolume(a) - MediaVolume(b); d != 0)
        return d;

    // 8. Two extensions: by install time, and nothing else.
    if (extensionA && extensionB) {
        const std::int32_t timeA = a->GetSessionData()->installTime;
        const std::int32_t timeB = b->GetSessionData()->installTime;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(timeA) - static_cast<std::uint32_t>(timeB));
    }

    // 9. Product names, then 10. codes.
    if (int c = a->GetProductName().compare(b->GetProductName()); c != 0)
        return c < 0 ? -1 : 1;
    if (a->GetCode() == b->GetCode())
        return 0;
    return a->GetCode() < b->GetCode() ? -1 : 1;
}

// --- the sort ------------------------------------------------------------------
// An introsort of the usual kind (median-of-three partitions down to runs of
// 16, heap sort past a depth of twice the base-2 logarithm, one insertion
// sort at the end), with every scan bounded by the range: a comparison that
// contradicts itself can misplace records but never run a scan off the list.

using Records = std::vector<SessionPayload*>;
constexpr std::ptrdiff_t kRunThreshold = 16;

bool Less(const SessionPayload* a, const SessionPayload* b)
{
    return ComparePayloads(a, b) < 0;
}

void SiftDown(Records& v, std::ptrdiff_t first, std::ptrdiff_t hole, std::ptrdiff_t length)
{
    SessionPayload* value = v[first + hole];
    const std::ptrdiff_t top = hole;
    std::ptrdiff_t child = hole;
    while (child < (length - 1) / 2) {
        child = 2 * (child + 1);
        if (Less(v[first + child], v[first + child - 1]))
            --child;
        v[first + hole] = v[first + child];
        hole = child;
    }
    if ((length & 1) == 0 && child == (length - 2) / 2) {
        child = 2 * (child + 1);
        v[first + hole] = v[first + child - 1];
        hole = child - 1;
    }
    // Push the value back up towards `top`.
    std::ptrdiff_t parent = (hole - 1) / 2;
    while (hole > top && Less(v[first + parent], value)) {
        v[first + hole] = v[first + parent];
        hole = parent;
        parent = (hole - 1) / 2;
    }
    v[first + hole] = value;
}

void HeapSort(Records& v, std::ptrdiff_t first, std::ptrdiff_t last)
{
    const std::ptrdiff_t length = last - first;
    if (length < 2)
        return;
    for (std::ptrdiff_t parent = (length - 2) / 2; parent >= 0; --parent)
        SiftDown(v, first, parent, length);
    for (std::ptrdiff_t end = length - 1; end > 0; --end) {
        std::swap(v[first], v[first + end]);
        SiftDown(v, first, 0, end);
    }
}

void MoveMedianToFirst(Records& v, std::ptrdiff_t result, std::ptrdiff_t a, std::ptrdiff_t b, std::ptrdiff_t c)
{
    if (Less(v[a], v[b])) {
        if (Less(v[b], v[c]))
            std::swap(v[result], v[b]);
        else if (Less(v[a], v[c]))
            std::swap(v[result], v[c]);
        else
            std::swap(v[result], v[a]);
    } else if (Less(v[a], v[c])) {
        std::swap(v[result], v[a]);
    } else if (Less(v[b], v[c])) {
        std::swap(v[result], v[c]);
    } else {
        std::swap(v[result], v[b]);
    }
}

// Partitions [first + 1, last) around the pivot at `first`; the answer lies
// in [first + 1, last].
std::ptrdiff_t Partition(Records& v, std::ptrdiff_t first, std::ptrdiff_t last)
{
    const std::ptrdiff_t pivot = first;
    std::ptrdiff_t left = first + 1;
    std::ptrdiff_t right = last;
    while (true) {
        while (left < last && Less(v[left], v[pivot]))
            ++left;
        --right;
        while (right > pivot && Less(v[pivot], v[right]))
            --right;
        if (!(left < right))
            return left;
        std::swap(v[left], v[right]);
        ++left;
    }
}

void IntroLoop(Records& v, std::ptrdiff_t first, std::ptrdiff_t last, int depthLimit)
{
    // Every turn spends one unit of the depth limit, so the loop ends even
    // when a partition makes no progress.
    while (last - first > kRunThreshold) {
        if (depthLimit == 0) {
            HeapSort(v, first, last);
            return;
        }
        --depthLimit;
        const std::ptrdiff_t middle = first + (last - first) / 2;
        MoveMedianToFirst(v, first, first + 1, middle, last - 1);
        const std::ptrdiff_t cut = Partition(v, first, last);
        IntroLoop(v, cut, last, depthLimit);
        last = cut;
    }
}

void InsertionSort(Records& v)
{
    for (std::size_t i = 1; i < v.size(); ++i) {
        SessionPayload* value = v[i];
        std::size_t j = i;
        while (j > 0 && Less(value, v[j - 1])) {
            v[j] = v[j - 1];
            --j;
        }
        v[j] = value;
    }
}

void SortRecords(Records& v)
{
    if (v.size() < 2)
        return;
    int log2 = 0;
    for (std::size_t n = v.size(); n > 1; n >>= 1)
        ++log2;
    IntroLoop(v, 0, static_cast<std::ptrdiff_t>(v.size()), 2 * log2);
    InsertionSort(v);
}

std::ptrdiff_t IndexOf(const Records& output, const SessionPayload* record)
{
    auto found = std::find(output.begin(), output.end(), record);
    return found == output.end() ? -1 : found - output.begin();
}

// Takes the record out of the output (when there) and puts it at `at`, or at
// the end when `at` lies outside the list.
void Place(Records& output, SessionPayload* record, std::ptrdiff_t at)
{
    auto found = std::find(output.begin(), output.end(), record);
    if (found != output.end())
        output.erase(found);
    if (at >= 0 && at < static_cast<std::ptrdiff_t>(output.size()))
        output.insert(output.begin() + at, record);
    else
        output.push_back(record);
}

}  // namespace

int ComparePayloads(const SessionPayload* a, const SessionPayload* b)
{
    if (a == b)
        return 0;
    return Compare(a, b, 0);
}

void OrderPayloadList(const std::vector<SessionPayload*>& input, std::vector<SessionPayload*>& output, bool reverseAll)
{
    output.clear();
    Records sorted(input);
    SortRecords(sorted);

    for (SessionPayload* payload : sorted) {
        Records removals, others;
        for (SessionPayload* child : sorted) {
            if (child == payload || !child->IsExtension() || child->GetExtensionParent() == nullptr ||
                child->GetExtensionParent()->GetCode() != payload->GetCode())
                continue;
            (child->patchRemoval.load() ? removals : others).push_back(child);
        }
        // Each position is taken after the child left its old place, so the
        // children land next to the payload wherever they stood before.
        for (SessionPayload* child : removals) {
            output.erase(std::remove(output.begin(), output.end(), child), output.end());
            Place(output, child, IndexOf(output, payload));
        }
        if (IndexOf(output, payload) < 0)
            output.push_back(payload);
        std::ptrdiff_t after = 0;
        for (SessionPayload* child : others) {
            output.erase(std::remove(output.begin(), output.end(), child), output.end());
            Place(output, child, IndexOf(output, payload) + 1 + after++);
        }
    }

    if (reverseAll) {
        std::reverse(output.begin(), output.end());
    } else {
        auto run = std::find_if(output.begin(), output.end(),
                                [](const SessionPayload* record) { return !record->obsoleted.load(); });
        std::reverse(output.begin(), run);
    }
}
