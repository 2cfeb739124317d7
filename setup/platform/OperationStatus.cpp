/*
 * Stores an operation's result code with its own copy of the details.
 */
#include "setup/platform/OperationStatus.h"

OperationStatus::OperationStatus(int code, const std::map<std::string, std::string>& details)
    : code_(code), details_(details)
{
}
