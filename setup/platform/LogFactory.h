#pragma once
// Process-wide registry of named loggers. Entries live until process exit,
// when each logger closes and archives its file.

#include <pthread.h>

#include <list>
#include <memory>
#include <string>

#include "setup/platform/Logger.h"

class LogFactory {
public:
    class LoggerInstance {
    public:
        // The logger's file path starts as the name itself.
        explicit LoggerInstance(const std::string& name);
        ~LoggerInstance();
        LoggerInstance(const LoggerInstance&) = delete;
        LoggerInstance& operator=(const LoggerInstance&) = delete;

        std::string name;
        std::shared_ptr<Logger> logger;
        pthread_mutex_t mutex;
    };

    using InstanceList = std::list<std::shared_ptr<LoggerInstance>>;

    static InstanceList& GetInstanceList();

    // The logger registered under `name` (exact match), created on first
    // use. Null for an empty name or when creation fails.
    static Logger* GetLogger(InstanceList& list, const std::string& name);
};
