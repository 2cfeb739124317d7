#include "setup/engine/IpcPipes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "compat/ConsoleUser.h"
#include "compat/FolderFiles.h"
#include "setup/engine/SetupApp.h"
#include "setup/platform/Logger.h"

const char* const kDeployWritePath = "/tmp/ovurd_deploywr";
const char* const kDeployReadPath = "/tmp/ovuwr_deployrd";
const char* const kUpdaterWritePath = "/tmp/ovurd_updaterwr";
const char* const kUpdaterReadPath = "/tmp/ovuwr_updaterrd";

namespace {

// How long a packet that arrives or leaves in pieces may take to complete.
constexpr int kFrameWaitMs = 2000;

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A FIFO we talk through must be ours: created by root, by this process's
// users, or by the console user who started the run.
bool TrustedFifo(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return false;
    if (st.st_uid == 0 || st.st_uid == getuid() || st.st_uid == geteuid())
        return true;
    auto console = compat::ConsoleUser();
    return console && console->uid == st.st_uid;
}

// Creates the FIFO when nothing is at the path. False when something that is
// not a FIFO sits there.
bool EnsureFifo(const char* path)
{
    struct stat st {};
    if (lstat(path, &st) == 0)
        return S_ISFIFO(st.st_mode);
    // The peer needs 0666 whatever our umask is. The umask is shared by every
    // thread, so set the mode on the new FIFO instead of clearing the mask.
    if (mkfifo(path, 0600) != 0) {
        if (errno != EEXIST)
            throw PXRD::BasicException("Pipe creation failed");
    } else {
        // /tmp is everyone's: the mode goes to the FIFO just made, through a
        // descriptor of it, never through whatever the name leads to.
        const int fd = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat made {};
        const bool ours = fd >= 0 && fstat(fd, &made) == 0 && S_ISFIFO(made.st_mode) && made.st_uid == geteuid();
        const bool changed = ours && compat::ChangeMode(fd, 0666);
        if (fd >= 0)
            close(fd);
        if (!changed)
            throw PXRD::BasicException("Pipe creation failed");
    }
    return lstat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

int OpenEnd(const char* path, int flags)
{
    int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && !TrustedFifo(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

// One mutex per direction, so that a packet arriving in pieces (which may
// hold its reader for kFrameWaitMs) never holds up a send. Opening and
// closing the channel take both; the instance mutex only guards the pointer
// itself.
std::mutex gSendMutex;
std::mutex gReadMutex;
std::mutex gInstanceMutex;
std::unique_ptr<MsgPipes> gInstance;

MsgPipes& Instance()
{
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    if (!gInstance)
        gInstance = std::make_unique<MsgPipes>();
    return *gInstance;
}

}  // namespace

Packet MakePacket(PACKET_ID id, const char* text)
{
    Packet p;
    std::memset(&p, 0, sizeof p);
    p.id = id;
    if (text)
        SetPacketText(p, text);
    return p;
}

void SetPacketText(Packet& packet, const char* text)
{
    std::memset(packet.text, 0, sizeof packet.text);
    std::snprintf(packet.text, sizeof packet.text, "%s", text ? text : "");
}

PXRD::BasicException::BasicException(const char* text)
{
    std::snprintf(text_, sizeof text_, "%s", text ? text : "");
}

MsgPipeException::MsgPipeException(MsgPipe& pipe, const char* text) : PXRD::BasicException(text)
{
    pipe.Close();
}

bool MsgPipe::Close()
{
    if (fd < 0)
        return true;
    int rc = close(fd);
    fd = -1;
    return rc == 0;
}

bool MsgPipe::Write(const void* buffer, size_t length)
{
    if (fd < 0)
        return false;
    // Start a packet only when the pipe can surely take all of it: a full pipe
    // loses the packet, never a part of it. A write of one page and a bit
    // takes at most two of the pipe's page slots, and whatever is queued takes
    // at most two slots per packet, so count slots, not bytes.
    int capacity = fcntl(fd, F_GETPIPE_SZ);
    int queued = 0;
    long page = sysconf(_SC_PAGESIZE);
    if (capacity > 0 && page > 0 && ioctl(fd, FIONREAD, &queued) == 0) {
        long slots = capacity / page;
        long perPacket = static_cast<long>((length + page - 1) / page) + 1;
        long queuedPackets = (queued + static_cast<long>(length) - 1) / static_cast<long>(length);
        if (slots - queuedPackets * perPacket < perPacket)
            return false;
    }
    const char* p = static_cast<const char*>(buffer);
    size_t left = length;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFrameWaitMs);
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        int wait = MillisecondsLeft(deadline);
        if (wait == 0)
            return false;
        pollfd pfd{fd, POLLOUT, 0};
        poll(&pfd, 1, wait);
    }
    return true;
}

long MsgPipe::Read(void* buffer, size_t length)
{
    if (fd < 0)
        return -1;
    ssize_t n;
    do {
        n = read(fd, buffer, length);
    } while (n < 0 && errno == EINTR);
    return n;
}

PACKET_ID ReadPacket(MsgPipe& end, Packet& packet)
{
    std::memset(&packet, 0, sizeof packet);
    Packet local;
    std::memset(&local, 0, sizeof local);
    char* raw = reinterpret_cast<char*>(&local);
    long n = end.Read(raw, sizeof local);
    if (n <= 0)
        return PKT_None;
    size_t got = static_cast<size_t>(n);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFrameWaitMs);
    while (got < sizeof local) {
        int wait = MillisecondsLeft(deadline);
        if (wait == 0)
            return PKT_None;  // a broken frame is dropped, never half-used
        pollfd pfd{end.fd, POLLIN, 0};
        if (poll(&pfd, 1, wait) < 0 && errno != EINTR)
            return PKT_None;
        long more = end.Read(raw + got, sizeof local - got);
        if (more > 0)
            got += static_cast<size_t>(more);
        else if (more == 0)
            return PKT_None;  // writer gone mid-packet
        else if (errno != EAGAIN)
            return PKT_None;
    }
    local.text[kPacketTextSize - 1] = '\0';
    std::memcpy(&packet, &local, sizeof packet);
    return packet.id;
}

MsgPipes::~MsgPipes()
{
    writeEnd.Close();
    readEnd.Close();
}

bool MsgPipes::Init(int newMode)
{
    mode = newMode;
    initialised = true;
    const char* setupWrites = nullptr;
    const char* setupReads = nullptr;
    if (newMode == 0 || newMode == 2) {
        setupWrites = kDeployWritePath;
        setupReads = kDeployReadPath;
    } else if (newMode == 3 || newMode == 4) {
        setupWrites = kUpdaterWritePath;
        setupReads = kUpdaterReadPath;
    } else {
        throw PXRD::BasicException("Pipe Initialization failed");
    }
    bool usable = EnsureFifo(setupWrites);
    usable = EnsureFifo(setupReads) && usable;
    int readFd = -1, writeFd = -1;
    if (usable) {
        const bool parentSide = newMode == 0 || newMode == 3;
        if (parentSide) {
            readFd = OpenEnd(setupWrites, O_RDONLY);
            writeFd = OpenEnd(setupReads, O_RDWR | O_NONBLOCK);
        } else {
            readFd = OpenEnd(setupReads, O_RDONLY | O_NONBLOCK);
            writeFd = OpenEnd(setupWrites, O_RDWR | O_NONBLOCK);
        }
    }
    if (readFd < 0 || writeFd < 0) {
        if (readFd >= 0)
            close(readFd);
        if (writeFd >= 0)
            close(writeFd);
        throw PXRD::BasicException("Pipe Initialization failed");
    }
    // Room for a good backlog of packets while nobody reads (best effort).
    if (newMode == 2 || newMode == 4)
        fcntl(writeFd, F_SETPIPE_SZ, 1 << 20);
    readEnd.Close();
    writeEnd.Close();
    readEnd.fd = readFd;
    writeEnd.fd = writeFd;
    return true;
}

PACKET_ID MsgPipes::Read(Packet& packet)
{
    return ReadPacket(readEnd, packet);
}

void MsgPipes::ReadExpected(PACKET_ID expected)
{
    Packet packet;
    if (Read(packet) != expected)
        throw MsgPipeException(readEnd, "Unexpected msg id");
}

MsgPipes& IPCImpl::Get_IPC_Instance()
{
    return Instance();
}

void IPCImpl::Terminate_IPC_Channel()
{
    std::scoped_lock lock(gSendMutex, gReadMutex, gInstanceMutex);
    if (!gInstance)
        return;
    gInstance->readEnd.Close();
    gInstance->writeEnd.Close();
    gInstance.reset();
}

bool Open_IPC_Channel(int mode)
{
    std::scoped_lock lock(gSendMutex, gReadMutex);
    return Instance().Init(mode);
}

void Close_IPC_Channel()
{
    IPCImpl::Terminate_IPC_Channel();
}

void Send_IPC_Packet(Packet packet)
{
    bool sent = false;
    bool open = false;
    {
        std::lock_guard<std::mutex> lock(gSendMutex);
        MsgPipe& end = Instance().writeEnd;
        open = end.fd >= 0;
        sent = end.Write(&packet, sizeof packet);
    }
    if (sent)
        return;
    // The parent never learns of a lost packet (a lost exit code above all):
    // the run's log is the only trace. Without a run there is no log.
    if (SetupApp::Instance() == nullptr)
        return;
    if (Logger* logger = GetRunErrorLogger()) {
        packet.text[kPacketTextSize - 1] = '\0';
        logger->Logf(LogLevel::Error, "Send_IPC_Packet: packet %u (status %u, text \"%.64s\") was not sent: %s",
                     static_cast<unsigned>(packet.id), static_cast<unsigned>(packet.status), packet.text,
                     open ? "the parent's pipe is full or broken" : "no channel to the parent is open");
    }
}

PACKET_ID Read_IPC_Packet(Packet& packet)
{
    std::lock_guard<std::mutex> lock(gReadMutex);
    return Instance().Read(packet);
}
