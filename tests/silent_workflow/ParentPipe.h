#pragma once
// The parent installer's end of the deploy FIFO pair, opened as the parent
// opens it, reading Setup's packets with the wire layout written out here
// (not through Setup's own struct).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "setup/engine/IpcPipes.h"

namespace silent_workflow_test {

struct WirePacket {
    uint32_t id = 0;
    uint16_t errorCode = 0;
    uint32_t param = 0;
    uint32_t status = 0;
    std::string text;
};

class ParentPipe {
public:
    ParentPipe()
    {
        for (const char* p : {kDeployWritePath, kDeployReadPath})
            unlink(p);
        opened_ = Open_IPC_Channel(2);
        fd_ = open(kDeployWritePath, O_RDONLY | O_NONBLOCK);
    }
    ~ParentPipe()
    {
        if (fd_ >= 0)
            close(fd_);
        Close_IPC_Channel();
        for (const char* p : {kDeployWritePath, kDeployReadPath})
            unlink(p);
    }
    bool Ready() const { return opened_ && fd_ >= 0; }

    // One whole packet, waiting up to a second for it; false when none came.
    bool Read(WirePacket& out)
    {
        unsigned char raw[4128];
        size_t got = 0;
        for (int i = 0; i < 200 && got < sizeof raw; ++i) {
            const ssize_t n = read(fd_, raw + got, sizeof raw - got);
            if (n > 0)
                got += static_cast<size_t>(n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (got != sizeof raw)
            return false;
        std::memcpy(&out.id, raw, 4);
        std::memcpy(&out.errorCode, raw + 4, 2);
        std::memcpy(&out.param, raw + 8, 4);
        std::memcpy(&out.status, raw + 12, 4);
        out.text.assign(reinterpret_cast<const char*>(raw + 32),
                        strnlen(reinterpret_cast<const char*>(raw + 32), 4096));
        return true;
    }
    // Nothing more is waiting in the pipe.
    bool Empty()
    {
        unsigned char byte;
        return read(fd_, &byte, 1) <= 0;
    }

private:
    bool opened_ = false;
    int fd_ = -1;
};

}  // namespace silent_workflow_test
