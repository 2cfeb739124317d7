#pragma once

#include <map>
#include <string>

// The outcome of a payload operation: a code (0 succeeded, 1 cancelled,
// 2 failed, 5 succeeded with a restart needed, 6 repair source missing,
// 7 succeeded with a message) and text details.
class OperationStatus {
public:
    OperationStatus() = default;
    OperationStatus(int code, const std::map<std::string, std::string>& details);

    int GetCode() const { return code_; }
    const std::map<std::string, std::string>& GetDetails() const { return details_; }

private:
    int code_ = 0;
    std::map<std::string, std::string> details_;
};
