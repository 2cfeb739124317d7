#pragma once
// The outcome of a payload operation: a code (0 succeeded, 1 cancelled,
// 2 failed, 5 succeeded with a restart needed, 6 repair source missing,
// 7 succeeded with a message) and text details. A worker's published status
// is -1 until its operation sets one.

#include <map>
#include <string>

inline constexpr int kOperationStatusUnset = -1;

class OperationStatus {
public:
    OperationStatus() = default;
    OperationStatus(int code, const std::map<std::string, std::string>& details);

    int GetCode() const { return code_; }
    // 0, 5 and 7.
    bool IsSuccess() const { return code_ == 0 || code_ == 5 || code_ == 7; }
    const std::map<std::string, std::string>& GetDetails() const { return details_; }

private:
    int code_ = 0;
    std::map<std::string, std::string> details_;
};
