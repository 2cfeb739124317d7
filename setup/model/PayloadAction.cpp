/*
 * Converts actions to words and back through one table, where a word's index is its enum value.
 */
#include "setup/model/PayloadAction.h"

#include <strings.h>

namespace {
// Order must follow PayloadAction: "remove" sits at index 2, which is kPayloadActionRemove.
const char* const kActionNames[] = {"install", "repair", "remove", "donotinstall", "none", "configdbonly"};
}

int PayloadActionFromText(const char* word)
{
    if (!word)
        return kPayloadActionNone;
    for (int i = 0; i < 6; ++i)
        if (strcasecmp(word, kActionNames[i]) == 0)
            return i;
    return kPayloadActionNone;
}

const char* GetActionName(int action)
{
    if (action < 0 || action > 5)
        return kActionNames[0];
    return kActionNames[action];
}
