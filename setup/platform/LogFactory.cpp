#include "setup/platform/LogFactory.h"

#include <boost/thread/exceptions.hpp>

#include <mutex>

namespace {

// Loggers are looked up from the worker threads too.
std::mutex& RegistryMutex()
{
    static std::mutex mutex;
    return mutex;
}

}  // namespace

LogFactory::LoggerInstance::LoggerInstance(const std::string& instanceName) : name(instanceName)
{
    int result = pthread_mutex_init(&mutex, nullptr);
    if (result != 0)
        throw boost::thread_resource_error(result, "LogFactory: cannot create the logger's mutex");
    try {
        logger = std::make_shared<Logger>(instanceName, &mutex);
    } catch (...) {
        pthread_mutex_destroy(&mutex);
        throw;
    }
}

LogFactory::LoggerInstance::~LoggerInstance()
{
    // The logger goes first: it closes and archives its file, and nothing
    // may lock the mutex after that.
    logger.reset();
    pthread_mutex_destroy(&mutex);
}

LogFactory::InstanceList& LogFactory::GetInstanceList()
{
    static InstanceList list;
    return list;
}

Logger* LogFactory::GetLogger(InstanceList& list, const std::string& name)
{
    if (name.empty())
        return nullptr;
    try {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        for (const auto& instance : list) {
            if (instance && instance->name == name)
                return instance->logger.get();
        }
        auto instance = std::make_shared<LoggerInstance>(name);
        list.push_back(instance);
        return instance->logger.get();
    } catch (...) {
        return nullptr;
    }
}
